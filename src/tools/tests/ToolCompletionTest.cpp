#include "tools/ToolCompletion.h"

#include "core/Cancellation.h"
#include "core/ToolError.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq::tools {
namespace {

TEST(ToolCompletionTest, KeepsAnOutputThatFits) {
    const JSONValue value = JSONValue::object({{"text", std::string(100, 'a')}});
    const auto size = static_cast<std::int64_t>(value.serialized().size());
    const auto exact = bounded(value, size);
    EXPECT_EQ(exact.value, value);
    EXPECT_FALSE(exact.shrunk);
    EXPECT_TRUE(bounded(value, size - 1).shrunk);
}

TEST(ToolCompletionTest, CutsStringsToTheFirstCapThatFits) {
    const std::string text(300'000, 'x');
    const auto result = bounded(JSONValue(text), 65'536);
    EXPECT_TRUE(result.shrunk);
    EXPECT_EQ(*result.value.asString(),
              std::string(32'768, 'x') + "\n… [output truncated: 267232 more bytes]");

    // Keys, numbers and the structure stay; each string keeps its start.
    const JSONValue nested = JSONValue::object(
        {{"count", 3}, {"lines", JSONValue::array({std::string(5000, 'a'), "short", nullptr})}});
    const auto cut = bounded(nested, 4000);
    EXPECT_TRUE(cut.shrunk);
    EXPECT_LE(cut.value.serialized().size(), 4000u);
    EXPECT_EQ(*cut.value.find("count"), JSONValue(3));
    const auto& lines = *cut.value.find("lines")->asArray();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(*lines[0].asString(), std::string(2000, 'a') + "\n… [output truncated: 3000 more bytes]");
    EXPECT_EQ(lines[1], JSONValue("short"));
    EXPECT_TRUE(lines[2].isNull());
}

TEST(ToolCompletionTest, ReplacesAStructureThatCannotFit) {
    JSONValue::Array many(20'000, JSONValue("x"));
    const JSONValue value(many);
    const auto result = bounded(value, 1000);
    EXPECT_TRUE(result.shrunk);
    EXPECT_EQ(*result.value.find("truncated"), JSONValue(true));
    const auto& preview = *result.value.find("preview")->asString();
    EXPECT_TRUE(preview.starts_with(value.serialized().substr(0, 500) + "\n… [output truncated: "));

    const auto small = bounded(value, 40);
    EXPECT_TRUE(small.value.find("preview")->asString()->starts_with(
        value.serialized().substr(0, 32) + "\n…"));
}

TEST(ToolCompletionTest, MapsThrownErrorsToResults) {
    struct Row {
        const char* label;
        std::exception_ptr error;
        ToolStatus status;
        std::string code;
        std::string message;
    };
    const std::vector<Row> rows = {
        {"tool error", std::make_exception_ptr(ToolError::unsupported("no")), ToolStatus::unsupported,
         "unsupported", "no"},
        {"time-out", std::make_exception_ptr(ToolError::timeout(2.9)), ToolStatus::timedOut,
         "timeout", "Timed out after 2 s"},
        {"cancellation", std::make_exception_ptr(CancellationError()), ToolStatus::canceled,
         "canceled", "Canceled"},
        {"other", std::make_exception_ptr(std::runtime_error("disk on fire")), ToolStatus::failed,
         "internal", "disk on fire"},
        {"not an exception", std::make_exception_ptr(42), ToolStatus::failed, "internal",
         "unknown error"},
    };
    for (const auto& row : rows) {
        const auto result = resultFor(row.error);
        EXPECT_EQ(result.status, row.status) << row.label;
        ASSERT_TRUE(result.failure) << row.label;
        EXPECT_EQ(result.failure->code, row.code) << row.label;
        EXPECT_EQ(result.failure->message, row.message) << row.label;
        EXPECT_EQ(result.summary, row.message) << row.label;
        EXPECT_TRUE(result.output.isNull()) << row.label;
    }
}

} // namespace
} // namespace tarq::tools
