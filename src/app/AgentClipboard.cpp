#include "app/AgentClipboard.h"

#include "app/QtPasteboard.h"

#include "platform/DesktopSessionProbes.h"

#include "core/Log.h"
#include "core/ToolError.h"

#include <QGuiApplication>
#include <QSessionManager>

#include <pthread.h>

#include <atomic>
#include <thread>

namespace tarq::app {

std::unique_ptr<AgentClipboard> AgentClipboard::open() {
    if (!platform::x11DisplayAnswers())
        return nullptr;
    return std::unique_ptr<AgentClipboard>(new AgentClipboard());
}

AgentClipboard::AgentClipboard() {
    // No desktop theme, fonts or palette: nothing is drawn.
    QGuiApplication::setDesktopSettingsAware(false);
    m_application = std::make_unique<QGuiApplication>(m_argc, m_argv);
    QGuiApplication::setQuitOnLastWindowClosed(false);
#ifndef QT_NO_SESSIONMANAGER
    // Restarting it with a saved session would start the windowed application.
    QObject::connect(
        m_application.get(), &QGuiApplication::saveStateRequest,
        [](QSessionManager& manager) { manager.setRestartHint(QSessionManager::RestartNever); });
#endif
    m_pasteboard = std::make_shared<QtPasteboard>();
    Logger{"agent"}.notice("clipboard served on display {}", qgetenv("DISPLAY").toStdString());
}

AgentClipboard::~AgentClipboard() {
    m_pasteboard.reset();
    m_application.reset();
}

std::shared_ptr<platform::Pasteboard> AgentClipboard::pasteboard() const {
    return m_pasteboard;
}

int AgentClipboard::serveUntil(const sigset_t& stopSignals) {
    std::atomic<int> received{0};
    QGuiApplication* application = m_application.get();
    std::thread waiter([&received, &stopSignals, application] {
        int signal = 0;
        sigwait(&stopSignals, &signal);
        received = signal;
        QMetaObject::invokeMethod(
            application, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QGuiApplication::exec();
    const int signal = received.load();
    // Ended by the session: the waiter still waits, for a signal of its own.
    if (signal == 0)
        pthread_kill(waiter.native_handle(), SIGTERM);
    waiter.join();
    return signal;
}

void LaterPasteboard::attach(std::shared_ptr<platform::Pasteboard> clipboard) {
    std::lock_guard lock(m_mutex);
    m_clipboard = std::move(clipboard);
}

std::shared_ptr<platform::Pasteboard> LaterPasteboard::attached() {
    std::lock_guard lock(m_mutex);
    if (!m_clipboard)
        throw ToolError::unsupported(platform::kNoClipboardText);
    return m_clipboard;
}

std::vector<std::string> LaterPasteboard::types(std::stop_token stop) {
    return attached()->types(std::move(stop));
}

std::int64_t LaterPasteboard::changeCount(std::stop_token stop) {
    return attached()->changeCount(std::move(stop));
}

std::optional<std::string> LaterPasteboard::data(const std::string& type, std::stop_token stop) {
    return attached()->data(type, std::move(stop));
}

bool LaterPasteboard::writeText(const std::string& text, std::stop_token stop) {
    return attached()->writeText(text, std::move(stop));
}

bool LaterPasteboard::writeFiles(const std::vector<std::string>& paths, std::stop_token stop) {
    return attached()->writeFiles(paths, std::move(stop));
}

} // namespace tarq::app
