#include "core/RunRecord.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

RunRecord bareRecord() {
    return RunRecord{.id = "r1",
                     .kind = "agent",
                     .title = "Tidy",
                     .trigger = "manual",
                     .mode = ExecutionMode::guided,
                     .status = RunStatus::running,
                     .queuedAt = Date::fromReferenceSeconds(10.5)};
}

const char* const kBareJSON = R"({"id":"r1","kind":"agent","title":"Tidy","trigger":"manual",
    "mode":"guided","status":"RUNNING","queuedAt":10.5,"modelVersion":1,
    "usage":{"turns":0,"toolCalls":0,"costUSD":0,"costIsComplete":true,
             "tokens":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,"cacheWriteTokens":0}}})";

TEST(RunRecordTest, AbsentFieldsAreLeftOut) {
    EXPECT_EQ(storedForm(bareRecord()), JSONValue::parse(kBareJSON));
    EXPECT_EQ(decode<RunRecord>(JSONValue::parse(kBareJSON)), bareRecord());

    RunRecord full = bareRecord();
    full.sessionID = "s";
    full.workflowVersion = 3;
    full.model = ModelRef{ProviderID::openai(), "m"};
    full.startedAt = Date::fromReferenceSeconds(11.25);
    full.errorSummary = "stopped";
    full.usage.addTurn({.inputTokens = 7}, 0.25);
    EXPECT_EQ(decode<RunRecord>(encode(full)), full);
}

TEST(RunRecordTest, ReadingRequiresEveryNonOptionalMember) {
    JSONValue json = JSONValue::parse(kBareJSON);
    json.set("startedAt", JSONValue());
    json.set("unknown", JSONValue("x"));
    EXPECT_EQ(decode<RunRecord>(json), bareRecord());

    for (const char* key : {"modelVersion", "usage", "queuedAt"}) {
        JSONValue missing = JSONValue::parse(kBareJSON);
        missing.remove(key);
        EXPECT_THROW(decode<RunRecord>(missing), DecodingError) << key;
    }
    JSONValue badStatus = JSONValue::parse(kBareJSON);
    badStatus.set("status", JSONValue("running"));
    EXPECT_THROW(decode<RunRecord>(badStatus), DecodingError);
    EXPECT_EQ(decode<RunUsage>(JSONValue::parse(R"({"turns":0,"toolCalls":0,"costUSD":0,
        "costIsComplete":true,"tokens":{"inputTokens":0,"outputTokens":0,"cacheReadTokens":0,
        "cacheWriteTokens":0}})")),
              RunUsage{});
}

TEST(RunRecordTest, Duration) {
    RunRecord record = bareRecord();
    const Date now = Date::fromReferenceSeconds(100);
    EXPECT_EQ(record.durationSeconds(now), std::nullopt);
    record.startedAt = Date::fromReferenceSeconds(40);
    EXPECT_EQ(record.durationSeconds(now), 60.0);
    record.endedAt = Date::fromReferenceSeconds(30);
    EXPECT_EQ(record.durationSeconds(now), -10.0);
}

TEST(RunRecordTest, UsageAccumulates) {
    RunUsage usage;
    usage.addTurn({.inputTokens = 1000}, std::nullopt);
    EXPECT_EQ(usage.costUSD, 0.0);
    EXPECT_FALSE(usage.costIsComplete);
    usage.addTurn({.outputTokens = 10}, 0.5);
    usage.addToolCall();
    EXPECT_EQ(usage.costUSD, 0.5);
    EXPECT_FALSE(usage.costIsComplete) << "never returns to complete";
    EXPECT_EQ(usage.turns, 2);
    EXPECT_EQ(usage.tokens.totalTokens(), 1010);

    RunUsage emptyTurn;
    emptyTurn.addTurn({}, std::nullopt);
    EXPECT_TRUE(emptyTurn.costIsComplete) << "a turn without tokens leaves the cost complete";

    RunUsage step;
    step.addTurn({.inputTokens = 5}, 0.25);
    step.absorb(usage);
    EXPECT_EQ(step.turns, 3);
    EXPECT_EQ(step.toolCalls, 1);
    EXPECT_EQ(step.tokens.inputTokens, 1005);
    EXPECT_EQ(step.costUSD, 0.75);
    EXPECT_FALSE(step.costIsComplete);
}

TEST(RunRecordTest, ObservationForm) {
    const RunObservation observation{"o1",   Date::fromReferenceSeconds(2.5), "web",
                                     "page", JSONValue::object({{"a", 1}}),   true};
    EXPECT_EQ(storedForm(observation), JSONValue::parse(R"({"id":"o1","timestamp":2.5,
        "source":"web","summary":"page","data":{"a":1},"untrusted":true})"));
    EXPECT_EQ(decode<RunObservation>(encode(observation)), observation);
}

} // namespace
} // namespace tarq
