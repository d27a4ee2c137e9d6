#include "features/runs/ReceiptExport.h"

#include "services/RunManager.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

namespace tarq::features::runs {
namespace {

RunReceipt receiptTitled(std::string title, std::string runID = "1a2b3c4d9") {
    RunReceipt receipt;
    receipt.runID = std::move(runID);
    receipt.title = std::move(title);
    receipt.startedAt = Date::fromUnixSeconds(1'700'000'000);
    receipt.endedAt = Date::fromUnixSeconds(1'700'000'090);
    return receipt;
}

TEST(ReceiptExportTest, ProposesASlugOfTheTitleAndTheIdPrefix) {
    struct Case {
        const char* label;
        std::string title;
        std::string runID;
        const char* ext;
        std::string expected;
    };
    const Case cases[] = {
        {"punctuation collapses", "Weekly report: Q3 / 2024!", "1a2b3c4d9", "json",
         "receipt-weekly-report-q3-2024-1a2b3c4d.json"},
        {"nothing but punctuation", "!!!", "1a2b3c4d9", "md", "receipt-run-1a2b3c4d.md"},
        {"empty title", "", "1a2b3c4d9", "md", "receipt-run-1a2b3c4d.md"},
        {"short id used whole", "Tidy Downloads", "3F2A", "md", "receipt-tidy-downloads-3F2A.md"},
        {"other scripts keep their letters", "Отчёт за неделю", "abcdefgh", "md",
         "receipt-отчёт-за-неделю-abcdefgh.md"},
        {"cut at 40 after collapsing", std::string(60, 'a'), "12345678", "md",
         "receipt-" + std::string(40, 'a') + "-12345678.md"},
        {"a dash as 40th character stays", std::string(39, 'a') + " b", "12345678", "md",
         "receipt-" + std::string(39, 'a') + "--12345678.md"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiptExport::fileName(receiptTitled(c.title, c.runID), c.ext), c.expected)
            << c.label;
}

TEST(ReceiptExportTest, JsonIsByteStableWithIsoDatesAndPlainSlashes) {
    auto receipt = receiptTitled("Tidy Downloads");
    receipt.artifacts.push_back(Artifact{});
    receipt.artifacts.back().id = "a1";
    receipt.artifacts.back().path = "/home/user/Downloads/report.pdf";
    const std::string first = ReceiptExport::json(receipt);
    EXPECT_EQ(first, ReceiptExport::json(receipt));
    EXPECT_NE(first.find("\"/home/user/Downloads/report.pdf\""), std::string::npos) << first;
    EXPECT_NE(first.find("\"startedAt\" : \"2023-11-14T22:13:20Z\""), std::string::npos) << first;
    EXPECT_LT(first.find("\"agentSummary\""), first.find("\"title\""));
    EXPECT_EQ(ReceiptExport::markdown(receipt), receipt.markdown()) << "no approvals";
}

// The answer in the approval card's words; the time as the caller writes it
// (local in the tab, ISO 8601 in the file like its other times).
TEST(ReceiptExportTest, ApprovalsSayTheAnswerInTheCardsWords) {
    const auto shown = [](Date date) { return fmt::format("<{}>", date.iso8601()); };
    const std::string at = " at 2023-11-14T22:13:20Z";
    const std::string when = " at <2023-11-14T22:13:20Z>";
    struct Case {
        std::string line;
        std::string said;
    };
    const Case cases[] = {
        {"Approved (approveOnce)" + at, "Allowed once" + when},
        {"Approved (approveForRun)" + at, "Allowed for this run" + when},
        {"Approved (approvePersistent)" + at, "Always allowed" + when},
        {"Not approved (deny)" + at, "Denied" + when},
        {"Not approved (unanswered)" + at, "Not answered" + when},
        {"Not approved (denied: too wide)" + at, "Denied: too wide" + when},
        {"Approved (approved)" + at, "Approved" + when},
        {"Approved (Plan approved)" + at, "Approved (Plan approved)" + when},
        {"Approved (approveOnce) at an unknown time", "Allowed once at an unknown time"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ReceiptExport::approvalLine(c.line, shown), c.said) << c.line;

    auto receipt = receiptTitled("Tidy Downloads");
    receipt.approvals = {"Approved (approveOnce)" + at};
    const std::string file = ReceiptExport::markdown(receipt);
    EXPECT_NE(file.find("- Allowed once" + at + "\n"), std::string::npos) << file;
    EXPECT_EQ(file.find("approveOnce"), std::string::npos) << file;
}

// The emergency stop takes away the questions still waiting as it ends a run;
// a question nobody answered before it stays "Not answered".
TEST(ReceiptExportTest, AQuestionTheEmergencyStopTookAwaySaysSo) {
    const auto shown = [](Date date) { return date.iso8601(); };
    const std::string at = " at 2023-11-14T22:13:20Z";
    auto receipt = receiptTitled("Tidy Downloads");
    receipt.status = RunStatus::canceled;
    receipt.errors = {services::RunManager::kEmergencyStopReason};
    receipt.approvals = {"Not approved (unanswered)" + at, "Approved (approveOnce)" + at,
                         "Not approved (unanswered)" + at, "Not approved (unanswered)" + at};
    const std::vector<std::string> stopped{"Not answered" + at, "Allowed once" + at,
                                           "Canceled by the emergency stop" + at,
                                           "Canceled by the emergency stop" + at};
    EXPECT_EQ(ReceiptExport::approvalLines(receipt, shown), stopped);
    const std::string file = ReceiptExport::markdown(receipt);
    EXPECT_NE(file.find("- Canceled by the emergency stop" + at + "\n"), std::string::npos) << file;

    struct Case {
        const char* label;
        RunStatus status;
        std::vector<std::string> errors;
    };
    const Case others[] = {
        {"canceled by the person", RunStatus::canceled, {}},
        {"failed with the same words",
         RunStatus::failed,
         {services::RunManager::kEmergencyStopReason}},
    };
    for (const auto& c : others) {
        receipt.status = c.status;
        receipt.errors = c.errors;
        const auto lines = ReceiptExport::approvalLines(receipt, shown);
        ASSERT_EQ(lines.size(), 4u) << c.label;
        EXPECT_EQ(lines[3], "Not answered" + at) << c.label;
    }
}

} // namespace
} // namespace tarq::features::runs
