#pragma once

#include <csignal>
#include <memory>

class QGuiApplication;

namespace tarq::platform {
class Pasteboard;
}

namespace tarq::app {

class QtPasteboard;

// The background agent's clipboard: a windowless Qt application on the
// session's X display, whose clipboard the agent's clipboard tools reach
// through a QtPasteboard. Always Qt's X11 platform, whatever QT_QPA_PLATFORM
// says: X selections are served without a window of ours having focus, and a
// Wayland compositor's XWayland shares them with Wayland clients. What the
// agent copies stays on the clipboard for as long as the agent serves.
//
// Main thread only. The session manager is told never to restart the agent
// (the login item starts it), and ends it at logout like a signal would.
class AgentClipboard {
public:
    // Nothing when DISPLAY is unset or its server does not accept a
    // connection. Call before the services boot.
    static std::unique_ptr<AgentClipboard> open();
    ~AgentClipboard();
    AgentClipboard(const AgentClipboard&) = delete;
    AgentClipboard& operator=(const AgentClipboard&) = delete;

    std::shared_ptr<platform::Pasteboard> pasteboard() const;

    // Serves the clipboard on this thread until one of `stopSignals` (blocked
    // in every thread) arrives or the session ends the application. Returns
    // the signal, or 0 for the session.
    int serveUntil(const sigset_t& stopSignals);

private:
    AgentClipboard();

    // Qt keeps the argument count and vector for the application's life.
    int m_argc = 3;
    char m_program[16] = "tarq";
    char m_option[16] = "-platform";
    char m_platform[16] = "xcb";
    char* m_argv[4] = {m_program, m_option, m_platform, nullptr};
    std::unique_ptr<QGuiApplication> m_application;
    std::shared_ptr<QtPasteboard> m_pasteboard; // released before the application
};

} // namespace tarq::app
