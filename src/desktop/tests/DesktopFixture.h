#pragma once

#include "platform/AtspiAccessibility.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/DesktopSession.h"
#include "tests/support/TempDir.h"

#include <memory>
#include <string>
#include <vector>

namespace tarq::desktop::test {

// One X11 display with a window manager, one accessibility bus and one
// back end for the whole test process: libatspi joins one bus per process.
// Made on first use, torn down after the last test.
class DesktopFixtureSession {
public:
    // Nothing when Xvfb, openbox or at-spi2-core is missing.
    static DesktopFixtureSession* get();

    tarq::test::PrivateDisplay display;
    tarq::test::PrivateAccessibilityBus bus;
    platform::AtspiAccessibility backend;
};

// The Qt fixture window (or the window `command` starts, which says "ready"
// once shown), running while the object lives, as the application `id` (its
// environment names it) with a desktop entry named `name` in
// folder/applications whose Exec line is `exec` (the fixture by default; with
// another program only the environment tells two running fixtures apart).
struct FixtureApp {
    tarq::test::TempDir folder;
    tarq::test::DaemonProcess process;

    explicit FixtureApp(const std::string& id, const std::string& name = "Fixture",
                        const std::string& exec = TARQ_ACCESSIBLE_FIXTURE,
                        const std::vector<std::string>& command = {TARQ_ACCESSIBLE_FIXTURE});
    // The GTK window of the fixture folder of that major version (3 or 4),
    // run by the system's python3.
    static std::vector<std::string> gtkWindow(int major);
    // Whether python3 can show a GTK window of that major version here.
    static bool gtkAvailable(int major);
    std::string output() const;
    std::string applications() const { return (folder / "applications").string(); }
};

} // namespace tarq::desktop::test
