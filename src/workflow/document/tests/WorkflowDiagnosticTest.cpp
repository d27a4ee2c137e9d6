#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowParseError.h"
#include "workflow/document/YAMLParser.h"

#include <gtest/gtest.h>

namespace tarq::workflow {
namespace {

using Severity = WorkflowDiagnostic::Severity;

TEST(WorkflowDiagnosticTest, TextFormShowsOnlyThePartsThatArePresent)
{
    const struct {
        const char* label;
        WorkflowDiagnostic diagnostic;
        const char* text;
    } cases[] = {
        {"every part",
         {Severity::warning, "c", "bad value", 3, 5, "fetch", "spec.budget"},
         "warning 3:5 [fetch] bad value (spec.budget)"},
        {"line 0, no step",
         {Severity::error, "c", "no spec", 0, 7, {}, "spec"},
         "error no spec (spec)"},
        {"empty path", {Severity::info, "c", "hello", 12, 1, "s", ""}, "info 12:1 [s] hello"},
        {"empty step id still bracketed", {Severity::error, "c", "m", 1, 1, "", ""}, "error 1:1 [] m"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(row.diagnostic.description(), row.text) << row.label;
}

TEST(WorkflowDiagnosticTest, SeverityReadsOnlyItsRawValues)
{
    for (const auto severity : {Severity::error, Severity::warning, Severity::info})
        EXPECT_EQ(severityFromRawValue(rawValue(severity)), severity);
    EXPECT_EQ(rawValue(Severity::warning), "warning");
    EXPECT_EQ(severityFromRawValue("fatal"), std::nullopt);
    EXPECT_EQ(severityFromRawValue("Error"), std::nullopt);
}

TEST(WorkflowDiagnosticTest, ParseErrorDescribesEachDiagnosticOnItsOwnLine)
{
    const WorkflowParseError two({{Severity::error, "a", "first", 1, 2, {}, "x"},
                                  {Severity::error, "b", "second", 0, 0, "s", ""}});
    EXPECT_STREQ(two.what(), "error 1:2 first (x)\nerror [s] second");
    EXPECT_EQ(two.errorDescription(), two.what());
    EXPECT_EQ(two.diagnostics().size(), 2u);
    EXPECT_STREQ(WorkflowParseError({}).what(), "");
}

TEST(WorkflowDiagnosticTest, SyntaxErrorBecomesOneSyntaxDiagnostic)
{
    try {
        YAMLParser parser("a: 1\n  b: 2\n");
        parser.parseDocument();
        FAIL() << "the parser accepted a more indented line";
    } catch (const YAMLSyntaxError& error) {
        const auto parseError = WorkflowParseError::fromSyntaxError(error);
        ASSERT_EQ(parseError.diagnostics().size(), 1u);
        EXPECT_EQ(parseError.diagnostics()[0],
                  (WorkflowDiagnostic{Severity::error, "syntax", error.message, 2, 3, {}, ""}));
        EXPECT_EQ(parseError.errorDescription(), "error 2:3 " + error.message);
    }
}

} // namespace
} // namespace tarq::workflow
