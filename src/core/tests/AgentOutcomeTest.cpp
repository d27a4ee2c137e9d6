#include "core/AgentOutcome.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(AgentOutcomeTest, OutcomeAndToolCallForms) {
    const AgentOutcome outcome{
        RunStatus::budgetExceeded, "Stopped.", JSONValue(), RunUsage{}, {}, {}, std::nullopt};
    JSONValue json = storedForm(outcome);
    EXPECT_EQ(json.find("errorSummary"), nullptr);
    EXPECT_EQ(*json.find("status"), JSONValue("BUDGET_EXCEEDED"));
    EXPECT_EQ(decode<AgentOutcome>(json), outcome);
    json.remove("verifications");
    EXPECT_THROW(decode<AgentOutcome>(json), DecodingError);

    const ToolCallRecord record{"c1", "fs.list", JSONValue(),  ToolStatus::failed,
                                "x",  3,         std::nullopt, Date()};
    JSONValue recordJSON = encode(record);
    EXPECT_EQ(recordJSON.find("tier"), nullptr);
    EXPECT_EQ(decode<ToolCallRecord>(recordJSON), record);
    ToolCallRecord slower = record;
    slower.durationMs = 4;
    EXPECT_NE(slower, record);
    recordJSON.remove("durationMs");
    EXPECT_THROW(decode<ToolCallRecord>(recordJSON), DecodingError);
}

} // namespace
} // namespace tarq
