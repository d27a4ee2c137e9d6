#include "core/ToolError.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq {
namespace {

TEST(ToolErrorTest, DescribesEachCase) {
    const std::string longText(2500, 'e');
    struct Row {
        const char* label;
        ToolError error;
        std::string message;
    };
    const Row rows[] = {
        {"invalid input", ToolError::invalidInput("bad"), "bad"},
        {"not found", ToolError::notFound("No such file: ~/a"), "No such file: ~/a"},
        {"unsupported", ToolError::unsupported("no"), "no"},
        {"io", ToolError::io("disk"), "disk"},
        {"process failed, no text", ToolError::processFailed(2, ""), "Process exited with code 2"},
        {"process failed, negative", ToolError::processFailed(-1, "x"),
         "Process exited with code -1: x"},
        {"process failed, blank text counts", ToolError::processFailed(3, " "),
         "Process exited with code 3:  "},
        {"process failed, long text cut", ToolError::processFailed(1, longText),
         "Process exited with code 1: " + std::string(2000, 'e')},
        {"timeout, whole", ToolError::timeout(30), "Timed out after 30 s"},
        {"timeout, fraction dropped", ToolError::timeout(29.9), "Timed out after 29 s"},
        {"timeout, below one", ToolError::timeout(0.5), "Timed out after 0 s"},
        {"canceled", ToolError::canceled(), "Canceled"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.error.what(), row.message) << row.label;
}

TEST(ToolErrorTest, ComparesCaseAndPayload) {
    EXPECT_EQ(ToolError::processFailed(1, "a"), ToolError::processFailed(1, "a"));
    EXPECT_NE(ToolError::processFailed(1, "a"), ToolError::processFailed(2, "a"));
    EXPECT_NE(ToolError::notFound("a"), ToolError::io("a"));
    EXPECT_EQ(ToolError::canceled(), ToolError::canceled());
}

} // namespace
} // namespace tarq
