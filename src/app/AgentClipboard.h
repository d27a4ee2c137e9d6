#pragma once

#include "platform/Pasteboard.h"

#include <csignal>
#include <memory>
#include <mutex>

class QGuiApplication;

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
    // connection.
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

// The pasteboard the background agent's services hold from their boot, before
// the agent knows whether it will serve: it reaches the clipboard attached
// once the agent serves. Until then, and without one, every call throws the
// ToolError unsupported of a process without a display. Callable from any
// thread.
class LaterPasteboard final : public platform::Pasteboard {
public:
    void attach(std::shared_ptr<platform::Pasteboard> clipboard);

    std::vector<std::string> types(std::stop_token stop) override;
    std::int64_t changeCount(std::stop_token stop) override;
    std::optional<std::string> data(const std::string& type, std::stop_token stop) override;
    bool writeText(const std::string& text, std::stop_token stop) override;
    bool writeFiles(const std::vector<std::string>& paths, std::stop_token stop) override;

private:
    std::shared_ptr<platform::Pasteboard> attached();

    std::mutex m_mutex; // guards m_clipboard
    std::shared_ptr<platform::Pasteboard> m_clipboard;
};

} // namespace tarq::app
