#include "features/runs/ToolUsageRow.h"

#include "core/JSONValue.h"

#include <gtest/gtest.h>

namespace tarq::features::runs {
namespace {

RunEvent finished(std::string id, std::optional<std::string> dataJSON, std::string text = "done") {
    RunEvent event;
    event.id = std::move(id);
    event.runID = "run";
    event.kind = RunEvent::Kind::toolFinished;
    event.text = std::move(text);
    event.timestamp = Date::fromUnixSeconds(1'700'000'000);
    if (dataJSON)
        event.data = JSONValue::parse(*dataJSON);
    return event;
}

TEST(ToolUsageRowTest, RebuildsCallsFromFinishedEventsWithFallbacks) {
    RunEvent requested = finished("e0", R"({"toolID":"fs.read"})");
    requested.kind = RunEvent::Kind::toolRequested;
    const std::vector<RunEvent> events{
        requested,
        finished("e1", std::nullopt, "no data"),
        finished("e2", R"({"callID":"c2","toolID":"fs.read","status":"simulated",
                          "summary":"would read","durationMs":12.0,"tier":2,"arguments":{"p":"/x"}})"),
        finished("e3", R"({"callID":7,"toolID":"git.status","status":"Succeeded",
                          "durationMs":12.5,"tier":7})"),
        finished("e4", R"({"toolID":"fs.read","status":"denied","durationMs":3,"tier":-1})"),
    };
    const auto calls = ToolUsageRow::callsFrom(events);
    ASSERT_EQ(calls.size(), 4u);

    EXPECT_EQ(calls[0].id, "e1");
    EXPECT_EQ(calls[0].toolID, "?");
    EXPECT_EQ(calls[0].status, ToolStatus::failed);
    EXPECT_EQ(calls[0].summary, "no data");
    EXPECT_EQ(calls[0].durationMs, 0);
    EXPECT_EQ(calls[0].tier, std::nullopt);
    EXPECT_TRUE(calls[0].arguments.isNull());

    EXPECT_EQ(calls[1].id, "c2");
    EXPECT_EQ(calls[1].status, ToolStatus::simulated);
    EXPECT_EQ(calls[1].summary, "would read");
    EXPECT_EQ(calls[1].durationMs, 12) << "12.0 is integral";
    EXPECT_EQ(calls[1].tier, ApprovalTier::consequential);
    EXPECT_EQ(calls[1].arguments.serialized(), R"({"p":"/x"})");

    EXPECT_EQ(calls[2].id, "e3") << "a call id that is not a string falls back";
    EXPECT_EQ(calls[2].status, ToolStatus::failed) << "status names are case-sensitive";
    EXPECT_EQ(calls[2].durationMs, 0) << "12.5 is not integral";
    EXPECT_EQ(calls[2].tier, std::nullopt);
    EXPECT_EQ(calls[3].tier, std::nullopt);
    EXPECT_TRUE(ToolUsageRow::callsFrom({requested}).empty());
}

TEST(ToolUsageRowTest, SumsPerToolOrderedByTimeThenCallsThenId) {
    const auto call = [](std::string tool, ToolStatus status, std::int64_t ms) {
        ToolCallRecord record;
        record.toolID = std::move(tool);
        record.status = status;
        record.durationMs = ms;
        return record;
    };
    const std::vector<ToolCallRecord> calls{
        call("git.status", ToolStatus::succeeded, 30), call("fs.read", ToolStatus::succeeded, 10),
        call("fs.read", ToolStatus::failed, 20),       call("b.tool", ToolStatus::simulated, 30),
        call("a.tool", ToolStatus::denied, 30),        call("slow.one", ToolStatus::timedOut, 90),
    };
    const std::vector<ToolUsageRow> expected{
        {"slow.one", 1, 1, 90}, {"fs.read", 2, 1, 30},    {"a.tool", 1, 1, 30},
        {"b.tool", 1, 0, 30},   {"git.status", 1, 0, 30},
    };
    EXPECT_EQ(ToolUsageRow::aggregate(calls), expected);
    EXPECT_TRUE(ToolUsageRow::aggregate({}).empty());
}

} // namespace
} // namespace tarq::features::runs
