#include "app/tests/AccessibleProgram.h"

#include "platform/AtspiAccessibility.h"
#include "services/TARQPaths.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/Eventually.h"
#include "tests/support/Missing.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

namespace tarq::app {
namespace {

using namespace std::chrono_literals;

// A screen reader presses a segment through the window's AT-SPI bridge, whose
// first action on a checkable button checks it without a click: the skill
// form's runtime becomes bash, and its entry file says so.
TEST(ScreenReaderPressTest, ARuntimeChosenThroughTheBridgeIsTheFormsRuntime) {
    if (!std::getenv("DISPLAY"))
        TARQ_MISSING("no X display to show the window on");
    if (!tarq::test::PrivateAccessibilityBus::isAvailable())
        TARQ_MISSING("the accessibility bus cannot be started here");
    tarq::test::TempDir folder;
    const auto data = folder / "data";
    services::TARQPaths{data}.prepare();
    tarq::test::PrivateAccessibilityBus bus;
    platform::AtspiAccessibility backend;
    ASSERT_TRUE(backend.requestEnabled({}));
    const auto log = folder / "program.log";
    // A runtime folder of its own: no other test's window there takes this start.
    const auto runtime = test::privateFolder(folder, "runtime");
    auto variables = tarq::test::ownFolders(folder / "home");
    variables.insert(variables.end(), {"QT_QPA_PLATFORM=xcb", "QT_LINUX_ACCESSIBILITY_ALWAYS_ON=1",
                                       "XDG_RUNTIME_DIR=" + runtime.string()});
    auto program = test::spawnLogged({TARQ_EXECUTABLE, "-TARQDataDir", data.string(), "-TARQSkipOnboarding",
                                      "1", "-TARQSection", "skills"},
                                     variables, log);
    const auto told = [&] { return test::readLog(log); };
    const auto find = [&](const std::string& name) {
        std::optional<platform::AccessibleRef> found;
        const bool seen = tarq::test::eventually(
            [&] {
                const auto application = backend.application(program.pid(), {});
                return application && (found = test::findNamed(backend, *application, name));
            },
            120s);
        return seen ? found : std::nullopt;
    };
    const auto newSkill = find("New skill");
    ASSERT_TRUE(newSkill) << told();
    ASSERT_EQ(backend.doAction(*newSkill, 0, {}), platform::ActionOutcome::done);
    const auto bash = find("bash");
    ASSERT_TRUE(bash) << told();
    ASSERT_EQ(backend.doAction(*bash, 0, {}), platform::ActionOutcome::done);
    EXPECT_TRUE(find("main.sh")) << "the entry file follows the runtime chosen: " << told();
}

} // namespace
} // namespace tarq::app
