#include "features/chat/TranscriptBuilder.h"

#include "services/RunManager.h"

#include "core/Coding.h"

#include <gtest/gtest.h>

namespace tarq::features::chat {
namespace {

using Kind = RunEvent::Kind;

RunEvent event(std::string id, Kind kind, std::string text = {}, JSONValue data = JSONValue::object()) {
    RunEvent made;
    made.id = std::move(id);
    made.runID = "run-1";
    made.kind = kind;
    made.text = std::move(text);
    made.data = std::move(data);
    return made;
}

JSONValue planData(const std::string& objective) {
    return encode(AgentPlan{.objective = objective, .steps = {}, .revision = 1});
}

std::vector<std::string> idsOf(const std::vector<ChatItem>& items) {
    std::vector<std::string> ids;
    for (const auto& item : items)
        ids.push_back(item.id());
    return ids;
}

TEST(ChatRecordsTest, StoredFormReadsAndRefusesAsSpecified) {
    ChatSessionRecord record;
    record.session = {.id = "S1", .title = "Tidy", .agentID = std::nullopt,
                      .model = {ProviderID::openai(), "gpt"}, .mode = ExecutionMode::review,
                      .workingDirectory = "/home/me/work", .createdAt = Date::fromReferenceSeconds(10),
                      .updatedAt = Date::fromReferenceSeconds(20), .modelVersion = 1};
    record.runIDs = {"r1", "r2"};
    record.agent = "general";
    record.access = WorkspaceAccess::readWrite;
    const JSONValue stored = encode(record);
    EXPECT_EQ(stored.serialized(),
              R"({"access":"readWrite","agent":"general","runIDs":["r1","r2"],"session":{"createdAt":10.0,)"
              R"("id":"S1","mode":"review","model":{"model":"gpt","provider":"openai"},"modelVersion":1,)"
              R"("title":"Tidy","updatedAt":20.0,"workingDirectory":"/home/me/work"}})");
    EXPECT_EQ(decode<ChatSessionRecord>(stored), record);

    struct Case {
        const char* label;
        std::function<void(JSONValue&)> change;
        bool decodes;
    };
    const Case cases[] = {
        {"an agent id is kept", [](JSONValue& v) { v.asObject()->at("session").set("agentID", "a1"); }, true},
        {"any provider id", [](JSONValue& v) { v.asObject()->at("session").asObject()->at("model").set("provider", "local"); }, true},
        {"no model version", [](JSONValue& v) { v.asObject()->at("session").remove("modelVersion"); }, false},
        {"unknown access", [](JSONValue& v) { v.set("access", "write"); }, false},
        {"unknown mode", [](JSONValue& v) { v.asObject()->at("session").set("mode", "fast"); }, false},
        {"no run list", [](JSONValue& v) { v.remove("runIDs"); }, false},
    };
    for (const Case& c : cases) {
        JSONValue changed = stored;
        c.change(changed);
        bool decoded = true;
        try {
            decode<ChatSessionRecord>(changed);
        } catch (const DecodingError&) {
            decoded = false;
        }
        EXPECT_EQ(decoded, c.decodes) << c.label;
    }
}

TEST(ChatRecordsTest, ItemIdsKeepToolsAndOutcomesApartFromEvents) {
    const ChatItem user{ChatItemCases::User{"x", "hi", {}}};
    const ChatItem tool{ChatItemCases::Tool{ToolActivity{.id = "x"}}};
    const ChatItem outcome{ChatItemCases::Outcome{RunOutcomeSummary{.runID = "x"}}};
    EXPECT_EQ(idsOf({user, tool, outcome}), (std::vector<std::string>{"x", "tool-x", "outcome-x"}));
    const RunOutcomeSummary timed{.runID = "x", .duration = 0.0};
    EXPECT_NE(outcome, (ChatItem{ChatItemCases::Outcome{timed}}));
}

TEST(TranscriptBuilderTest, ShowsOnlyTheLatestPlanAtItsLastPlace) {
    const auto items = transcriptItems(
        {event("p1", Kind::planUpdated, "", planData("one")), event("p2", Kind::planUpdated, "", planData("two")),
         event("u1", Kind::userMessage, "go on"), event("p3", Kind::planUpdated, "", planData("three")),
         event("p4", Kind::planUpdated, "", JSONValue::object({{"objective", 3}}))},
        {});
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"u1", "p3"}));
    EXPECT_EQ(items[1].as<ChatItemCases::Plan>()->plan.objective, "three");
}

TEST(TranscriptBuilderTest, ReadsFinishedToolsFieldByFieldWithFallbacks) {
    struct Case {
        const char* label;
        JSONValue data;
        ToolActivity expected;
    };
    const Case cases[] = {
        {"no fields", JSONValue::object(),
         {.id = "e1", .toolID = "tool", .arguments = JSONValue(), .status = ToolStatus::failed,
          .summary = "event text"}},
        {"all fields",
         JSONValue::object({{"callID", "c1"}, {"toolID", "filesystem.list"}, {"status", "denied"},
                            {"summary", "Denied."}, {"durationMs", 12.0}, {"tier", 2},
                            {"arguments", JSONValue::object({{"path", "~"}})}}),
         {.id = "c1", .toolID = "filesystem.list", .arguments = JSONValue::object({{"path", "~"}}),
          .status = ToolStatus::denied, .summary = "Denied.", .durationMs = 12,
          .tier = ApprovalTier::consequential}},
        {"unknown status, fractional duration, tier out of range",
         JSONValue::object({{"status", "exploded"}, {"durationMs", 12.5}, {"tier", 7}}),
         {.id = "e1", .toolID = "tool", .status = ToolStatus::failed, .summary = "event text"}},
        {"negative tier", JSONValue::object({{"tier", -1}, {"callID", 5}}),
         {.id = "e1", .toolID = "tool", .status = ToolStatus::failed, .summary = "event text"}},
    };
    for (const Case& c : cases) {
        const auto items = transcriptItems({event("e1", Kind::toolFinished, "event text", c.data)}, {});
        ASSERT_EQ(items.size(), 1u) << c.label;
        EXPECT_EQ(items[0].as<ChatItemCases::Tool>()->activity, c.expected) << c.label;
    }
}

TEST(TranscriptBuilderTest, ChoosesWhichEventsBecomeLines) {
    struct Case {
        const char* label;
        RunEvent event;
        std::optional<ChatItem> expected;
    };
    const Case cases[] = {
        {"a question", event("l1", Kind::log, "Question for the user: which folder?"),
         ChatItem{ChatItemCases::Notice{"l1", Kind::log, "Question for the user: which folder?"}}},
        {"a delegation", event("l2", Kind::log, "Delegating to writer: draft"),
         ChatItem{ChatItemCases::Notice{"l2", Kind::log, "Delegating to writer: draft"}}},
        {"another log", event("l3", Kind::log, "question for the user: lower case"), std::nullopt},
        {"an error", event("x1", Kind::error, "Boom"),
         ChatItem{ChatItemCases::Notice{"x1", Kind::error, "Boom"}}},
        {"an answered approval", event("a1", Kind::approvalResolved, "Approved"),
         ChatItem{ChatItemCases::Notice{"a1", Kind::approvalResolved, "Approved"}}},
        {"an approval allowed once", event("a3", Kind::approvalResolved, "approveOnce"),
         ChatItem{ChatItemCases::Notice{"a3", Kind::approvalResolved, "Allowed once"}}},
        {"an approval denied with a reason", event("a4", Kind::approvalResolved, "denied: not now"),
         ChatItem{ChatItemCases::Notice{"a4", Kind::approvalResolved, "Denied: not now"}}},
        {"a retry in the step badges' words",
         [] {
             RunEvent retry = event("r1", Kind::retry,
                                    "'fetch' attempt 1 of 3 failed (timedOut); retrying in 2 s");
             retry.stepID = "fetch";
             return retry;
         }(),
         ChatItem{ChatItemCases::Notice{
             "r1", Kind::retry, "'fetch' attempt 1 of 3 failed (Timed out); retrying in 2 s"}}},
        {"an approval request", event("a2", Kind::approvalRequested, "Asked"), std::nullopt},
        {"a tool request", event("t1", Kind::toolRequested, "Asked"), std::nullopt},
        {"passed flag wins over text",
         event("v1", Kind::verification, "PASS: x", JSONValue::object({{"passed", false}})),
         ChatItem{ChatItemCases::Verification{"v1", false, "PASS: x"}}},
        {"text decides without flag", event("v2", Kind::verification, "PASS: x"),
         ChatItem{ChatItemCases::Verification{"v2", true, "PASS: x"}}},
        {"lower-case pass fails", event("v3", Kind::verification, "pass: x"),
         ChatItem{ChatItemCases::Verification{"v3", false, "pass: x"}}},
    };
    for (const Case& c : cases) {
        const auto items = transcriptItems({c.event}, {});
        if (!c.expected) {
            EXPECT_TRUE(items.empty()) << c.label;
            continue;
        }
        ASSERT_EQ(items.size(), 1u) << c.label;
        EXPECT_EQ(items[0], *c.expected) << c.label;
    }
}

// A question the emergency stop took away says so, with the stop's symbol;
// one the person answered before keeps its words and its thumbs-up.
TEST(TranscriptBuilderTest, AnAnswerTheEmergencyStopTookAwayIsMarkedAsSuch) {
    const auto items =
        transcriptItems({event("a1", Kind::approvalResolved, "approveOnce"),
                         event("a2", Kind::approvalResolved, "unanswered"),
                         event("n1", Kind::log, services::RunManager::kEmergencyStopReason)},
                        {});
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0], (ChatItem{ChatItemCases::Notice{"a1", Kind::approvalResolved,
                                                        "Allowed once", false}}));
    EXPECT_EQ(items[1], (ChatItem{ChatItemCases::Notice{"a2", Kind::approvalResolved,
                                                        "Canceled by the emergency stop", true}}));
}

TEST(TranscriptBuilderTest, RunningCallsFollowTheEventsInCallOrderOnce) {
    std::map<std::string, ToolActivity> live{{"c2", {.id = "c2", .toolID = "b"}},
                                             {"c1", {.id = "c1", .toolID = "a"}},
                                             {"c3", {.id = "c3", .toolID = "c"}}};
    const auto items = transcriptItems(
        {event("u1", Kind::userMessage, "go"),
         event("f1", Kind::toolFinished, "", JSONValue::object({{"callID", "c1"}, {"status", "succeeded"}}))},
        live);
    EXPECT_EQ(idsOf(items), (std::vector<std::string>{"u1", "tool-c1", "tool-c2", "tool-c3"}));
    EXPECT_EQ(items[1].as<ChatItemCases::Tool>()->activity.status, ToolStatus::succeeded);
    EXPECT_TRUE(transcriptItems({}, {}).empty());
}

} // namespace
} // namespace tarq::features::chat
