#include "app/BackgroundAgent.h"

#include "app/ShellServices.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>

namespace tarq::app {
namespace {

// An agent whose boot would make the data folder: 3 when it got that far.
TARQ_CHILD_BODY(agentBeforeAnyWindow) {
    bool booted = false;
    const int code = BackgroundAgent::run(
        {"tarq", "--background-agent"},
        [&](const services::TARQPaths&, const BootOptions&) -> std::unique_ptr<ShellServices> {
            booted = true;
            throw std::runtime_error("booted");
        });
    return booted ? 3 : code;
}

// Started by hand before any window made the data folder, the agent ends
// without making one.
TEST(BackgroundAgentTest, ADataFolderNotMadeYetIsLeftUnmade) {
    test::TempDir temp;
    const auto data = temp / "share" / "TARQ Automation";
    // No folder named: the default one under XDG_DATA_HOME (an empty
    // TARQ_DATA_DIR counts as unset).
    const auto result = test::runChild(
        "agentBeforeAnyWindow",
        {{"TARQ_DATA_DIR", ""}, {"XDG_DATA_HOME", (temp / "share").string()}});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    EXPECT_FALSE(std::filesystem::exists(data));
}

} // namespace
} // namespace tarq::app
