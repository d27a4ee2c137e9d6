#include "tools/ProcessOutput.h"

#include "core/ToolError.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace tarq::tools {
namespace {

TEST(ProcessOutputTest, RawValuesAreTheCaseNames) {
    EXPECT_EQ(enumName(ProcessOutputStream::stderr), "stderr");
    EXPECT_EQ(enumFromName<ProcessOutputStream>("stdout"), ProcessOutputStream::stdout);
    EXPECT_EQ(enumFromName<ProcessOutputStream>("STDOUT"), std::nullopt);
    EXPECT_EQ(enumName(ProcessOutput::Termination::timedOut), "timedOut");
    EXPECT_EQ(enumFromName<ProcessOutput::Termination>("killed"), ProcessOutput::Termination::killed);
    EXPECT_EQ(enumFromName<ProcessOutput::Termination>("timeout"), std::nullopt);
}

TEST(ProcessOutputTest, DecodesBytesWithReplacement) {
    struct Row {
        const char* label;
        std::string bytes;
        std::string text;
    };
    const Row rows[] = {
        {"valid", "h\xC3\xA9", "h\xC3\xA9"},
        {"lone lead byte", "a\xC3", "a\xEF\xBF\xBD"},
        {"lone continuation", "\xA9" "b", "\xEF\xBF\xBD" "b"},
        {"cut three-byte sequence is one replacement", "\xE2\x82" "c", "\xEF\xBF\xBD" "c"},
        {"invalid byte", "\xFF\xFE", "\xEF\xBF\xBD\xEF\xBF\xBD"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(textOfBytes(row.bytes), row.text) << row.label;
    ProcessOutput output;
    output.stdout = "\xFF";
    output.stderr = "ok";
    EXPECT_EQ(output.stdoutText(), "\xEF\xBF\xBD");
    EXPECT_EQ(output.stderrText(), "ok");
}

TEST(ProcessOutputTest, TurnsEndingsIntoErrors) {
    using Termination = ProcessOutput::Termination;
    const auto made = [](Termination termination, int exitCode, std::string out, std::string err) {
        ProcessOutput output;
        output.termination = termination;
        output.exitCode = exitCode;
        output.stdout = std::move(out);
        output.stderr = std::move(err);
        return output;
    };
    struct Row {
        const char* label;
        ProcessOutput output;
        std::optional<ToolError> interrupted;
        std::optional<ToolError> failed;
    };
    const Row rows[] = {
        {"exit 0", made(Termination::exited, 0, "", ""), std::nullopt, std::nullopt},
        {"exit 3, error text", made(Termination::exited, 3, "out", "err"), std::nullopt,
         ToolError::processFailed(3, "err")},
        {"exit 3, no error text", made(Termination::exited, 3, "out", ""), std::nullopt,
         ToolError::processFailed(3, "out")},
        {"blank error text counts", made(Termination::exited, 1, "out", " "), std::nullopt,
         ToolError::processFailed(1, " ")},
        {"timed out", made(Termination::timedOut, 143, "", ""), ToolError::timeout(7.5),
         ToolError::timeout(7.5)},
        {"canceled", made(Termination::canceled, 0, "", ""), ToolError::canceled(),
         ToolError::canceled()},
        {"killed", made(Termination::killed, 137, "", ""), ToolError::canceled(),
         ToolError::canceled()},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(test::thrown<ToolError>([&] { row.output.throwIfInterrupted(7.5); }),
                  row.interrupted)
            << row.label;
        EXPECT_EQ(test::thrown<ToolError>([&] { row.output.requireSuccess(7.5); }), row.failed)
            << row.label;
    }
}

} // namespace
} // namespace tarq::tools
