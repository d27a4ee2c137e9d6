#include "core/RunReceipt.h"

#include "tests/support/Printers.h"
#include "tests/support/StoredForm.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

RunReceipt minimalReceipt() {
    RunReceipt receipt;
    receipt.runID = "r1";
    receipt.title = "Tidy downloads";
    receipt.status = RunStatus::succeeded;
    receipt.objective = "Sort files.";
    receipt.startedAt = *Date::fromISO8601("2024-05-01T12:00:00Z");
    receipt.endedAt = *Date::fromISO8601("2024-05-01T12:03:09Z");
    return receipt;
}

TEST(RunReceiptTest, MarkdownOfAnEmptyRun) {
    EXPECT_EQ(minimalReceipt().markdown(),
              "# Execution receipt \u2014 Tidy downloads\n\n"
              "- Run: `r1`\n"
              "- Status: **SUCCEEDED**\n"
              "- Started: 2024-05-01T12:00:00Z\n"
              "- Ended: 2024-05-01T12:03:09Z\n"
              "- Turns: 0 \u00B7 Tool calls: 0 \u00B7 Tokens: 0\n"
              "- Cost: $0.0000\n\n"
              "## Objective\n\nSort files.\n\n"
              "## Verification (performed by the runtime)\n\n"
              "No postcondition was declared or checkable for this run.\n\n"
              "## Tool calls\n\nNone.\n\n"
              "## Artifacts\n\nNone.\n");
}

TEST(RunReceiptTest, MarkdownOfAFullRun) {
    RunReceipt receipt = minimalReceipt();
    receipt.status = RunStatus::partiallySucceeded;
    receipt.model = ModelRef{ProviderID::anthropic(), "m1"};
    receipt.usage.turns = 3;
    receipt.usage.toolCalls = 2;
    receipt.usage.tokens = {
        .inputTokens = 100, .outputTokens = 20, .cacheReadTokens = 3, .cacheWriteTokens = 4};
    receipt.usage.costUSD = 0.5;
    receipt.usage.costIsComplete = false;
    receipt.verifications = {{"v1", "out exists", "file_exists", true, "found", {}},
                             {"v2", "log.txt contains done", "file_contains", false, "absent", {}}};
    receipt.toolCalls = {
        {"c1",
         "filesystem.list",
         JSONValue(),
         ToolStatus::succeeded,
         "3 entries",
         12,
         ApprovalTier::readOnly,
         {}},
        {"c2", "filesystem.move", JSONValue(), ToolStatus::denied, "refused", 0, std::nullopt, {}}};
    receipt.artifacts = {{"a1", "/tmp/a.csv", "csv", 42, std::nullopt, {}, ""},
                         {"a2", "/tmp/b.csv", "csv", 7, "0123456789abcdef0123", {}, ""},
                         {"a3", "/tmp/c.csv", "csv", 1, "abc", {}, ""}};
    receipt.approvals = {"filesystem.move: refused"};
    receipt.permissionsUsed = {"file.read /tmp", "file.write /tmp"};
    receipt.limitations = {"Only the first folder was sorted."};
    receipt.errors = {"One move was refused."};
    receipt.agentSummary = " ";
    EXPECT_EQ(receipt.markdown(),
              "# Execution receipt \u2014 Tidy downloads\n\n"
              "- Run: `r1`\n"
              "- Status: **PARTIALLY_SUCCEEDED**\n"
              "- Started: 2024-05-01T12:00:00Z\n"
              "- Ended: 2024-05-01T12:03:09Z\n"
              "- Model: Anthropic \u00B7 m1\n"
              "- Turns: 3 \u00B7 Tool calls: 2 \u00B7 Tokens: 127\n"
              "- Cost: \u2265 $0.5000 (some turns had no price information)\n\n"
              "## Objective\n\nSort files.\n\n"
              "## Verification (performed by the runtime)\n\n"
              "- PASS \u2014 out exists \u2014 found\n"
              "- FAIL \u2014 log.txt contains done \u2014 absent\n\n"
              "## Tool calls\n\n"
              "- `filesystem.list` \u2014 succeeded \u2014 12 ms \u2014 3 entries\n"
              "- `filesystem.move` \u2014 denied \u2014 0 ms \u2014 refused\n\n"
              "## Artifacts\n\n"
              "- /tmp/a.csv (42 bytes)\n"
              "- /tmp/b.csv (7 bytes, sha256 0123456789abcdef\u2026)\n"
              "- /tmp/c.csv (1 bytes, sha256 abc\u2026)\n"
              "\n## Approvals\n\n- filesystem.move: refused\n"
              "\n## Permissions used\n\n- file.read /tmp\n- file.write /tmp\n"
              "\n## Errors\n\n- One move was refused.\n"
              "\n## Limitations\n\n- Only the first folder was sorted.\n"
              "\n## Agent's closing statement (a claim, not evidence)\n\n \n");
}

TEST(RunReceiptTest, StoredForm) {
    RunReceipt receipt = minimalReceipt();
    receipt.toolCalls = {{"c1", "filesystem.list", JSONValue::object({{"path", "/tmp"}}),
                          ToolStatus::succeeded, "ok", 5, ApprovalTier::readOnly,
                          Date::fromReferenceSeconds(1.5)}};
    const JSONValue json = storedForm(receipt);
    EXPECT_EQ(json.asObject()->size(), 16u) << "all but the absent model";
    EXPECT_EQ(*json.find("status"), JSONValue("SUCCEEDED"));
    EXPECT_EQ(*json.find("toolCalls"), JSONValue::parse(R"([{"id":"c1","toolID":"filesystem.list",
        "arguments":{"path":"/tmp"},"status":"succeeded","summary":"ok","durationMs":5,"tier":0,
        "startedAt":1.5}])"));
    EXPECT_EQ(decode<RunReceipt>(json), receipt);
    JSONValue withoutVersion = json;
    withoutVersion.remove("modelVersion");
    EXPECT_THROW(decode<RunReceipt>(withoutVersion), DecodingError);
}

} // namespace
} // namespace tarq
