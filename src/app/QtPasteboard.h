#pragma once

#include "platform/Pasteboard.h"

#include <QMetaObject>

#include <atomic>
#include <memory>

namespace tarq::app {

// The desktop's clipboard through Qt. QClipboard belongs to the GUI thread, so
// each call is posted there and the caller waits for the answer; a stop
// request ends the wait at once (CancellationError), and a call still queued
// then is dropped unrun, so an abandoned write never lands late. Called on
// the GUI thread itself, a call runs in place. Throws std::runtime_error when
// the application has ended.
//
// Make it on the GUI thread after the QGuiApplication; it may be released on
// any thread.
class QtPasteboard final : public platform::Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    std::vector<std::string> types(std::stop_token stop) override;
    std::int64_t changeCount(std::stop_token stop) override;
    std::optional<std::string> data(const std::string& type, std::stop_token stop) override;
    bool writeText(const std::string& text, std::stop_token stop) override;
    bool writeFiles(const std::vector<std::string>& paths, std::stop_token stop) override;

private:
    bool write(platform::PasteboardEntry entry, std::stop_token stop);

    // Shared with the change signal's handler, which may outlive this object
    // by a signal already under way.
    std::shared_ptr<std::atomic<std::int64_t>> m_changeCount;
    QMetaObject::Connection m_changed;
};

} // namespace tarq::app
