#include "core/ToolError.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

TEST(ToolErrorTest, FailureTable) {
    struct Row {
        ToolError error;
        ToolStatus status;
        ToolFailure failure;
    };
    const std::string hint = "Correct the arguments and call again.";
    const Row rows[] = {
        {ToolError::invalidInput("path must be a string"),
         ToolStatus::invalidInput,
         {"invalid_input", "path must be a string", hint, false}},
        {ToolError::notFound("no file"), ToolStatus::failed, {"not_found", "no file", {}, false}},
        {ToolError::permissionDenied("no"),
         ToolStatus::denied,
         {"permission_denied", "no",
          "Ask the user to grant the capability; do not look for another route.", false}},
        {ToolError::tccBlocked(DesktopPermission::screenRecording, "Capture refused."),
         ToolStatus::blockedPermission,
         {"tcc_blocked", "Capture refused.",
          "The user must enable screenRecording for TARQ OS Automation in the desktop's privacy "
          "settings.",
          false}},
        {ToolError::unsupported("no dry run"),
         ToolStatus::unsupported,
         {"unsupported", "no dry run", {}, false}},
        {ToolError::io("disk full"), ToolStatus::failed, {"io", "disk full", {}, false}},
        {ToolError::network("reset", true), ToolStatus::failed, {"network", "reset", {}, true}},
        {ToolError::network("refused", false),
         ToolStatus::failed,
         {"network", "refused", {}, false}},
        {ToolError::processFailed(2, ""),
         ToolStatus::failed,
         {"process_failed", "Process exited with code 2", {}, false}},
        {ToolError::processFailed(-1, " \n"),
         ToolStatus::failed,
         {"process_failed", "Process exited with code -1:  \n", {}, false}},
        {ToolError::timeout(30),
         ToolStatus::timedOut,
         {"timeout", "Timed out after 30 s", {}, true}},
        {ToolError::timeout(29.9),
         ToolStatus::timedOut,
         {"timeout", "Timed out after 29 s", {}, true}},
        {ToolError::timeout(0.5),
         ToolStatus::timedOut,
         {"timeout", "Timed out after 0 s", {}, true}},
        {ToolError::canceled(), ToolStatus::canceled, {"canceled", "Canceled", {}, false}},
        {ToolError::internalError("bug"), ToolStatus::failed, {"internal", "bug", {}, false}},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.error.status(), row.status) << row.error.what();
        EXPECT_EQ(row.error.failure(), row.failure) << row.error.what();
        EXPECT_EQ(std::string(row.error.what()), row.failure.message);
    }
}

TEST(ToolErrorTest, ProcessFailureQuotesTheFirst2000Characters) {
    // "é" as e and a combining accent: one character, three bytes.
    std::string stderrText;
    for (int i = 0; i < 5000; ++i)
        stderrText += "e\u0301";
    const ToolError error = ToolError::processFailed(1, stderrText);
    const std::string prefix = "Process exited with code 1: ";
    ASSERT_TRUE(error.failure().message.starts_with(prefix));
    EXPECT_EQ(error.failure().message.substr(prefix.size()), stderrText.substr(0, 2000 * 3));
}

std::string namedPlace(DesktopPermission permission) {
    return std::string("Settings \u203A ") + std::string(enumName(permission));
}

TEST(ToolErrorTest, ThePlatformNamesTheSettingsPlace) {
    setPermissionSettingsNamer(&namedPlace);
    const ToolError error = ToolError::tccBlocked(DesktopPermission::accessibility, "m");
    setPermissionSettingsNamer(nullptr);
    EXPECT_EQ(error.failure().recovery,
              "The user must enable accessibility for TARQ OS Automation in Settings \u203A "
              "accessibility.");
    EXPECT_EQ(error, ToolError::tccBlocked(DesktopPermission::accessibility, "m"))
        << "equality is by case and payload";
}

} // namespace
} // namespace tarq
