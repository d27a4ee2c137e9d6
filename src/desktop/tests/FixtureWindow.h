#pragma once

#include "tests/support/ChildProcess.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tarq::desktop::test {

// A top-level X11 window owned by a child process of its own (the test binary
// re-run), on the display DISPLAY names: WM_CLASS, title, a solid colour, and
// WM_DELETE_WINDOW, which it obeys only when `closes`. The process ends when
// this goes away.
struct FixtureWindowSpec {
    std::string instance;
    std::string className;
    std::string title;
    std::uint32_t rgb = 0x00ff00;
    bool closes = true;
    // Also an unmapped top-level window of the same process above it, as a
    // toolkit keeps for itself (a clipboard's or a group leader's).
    bool hiddenHelper = false;
};

class FixtureWindow {
public:
    explicit FixtureWindow(const FixtureWindowSpec& spec);
    pid_t pid() const { return m_child->pid(); }
    tarq::test::ChildProcess& process() { return *m_child; }

    // The arguments that start the body from a command line (an Exec line).
    static std::string commandLine(const FixtureWindowSpec& spec);

private:
    std::unique_ptr<tarq::test::ChildProcess> m_child;
};

} // namespace tarq::desktop::test
