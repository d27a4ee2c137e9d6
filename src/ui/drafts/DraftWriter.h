#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>
#include <set>
#include <string>

namespace tarq::ui {

class AppModel;

// Keeps drafts as the person types: a second or so after the last key (or
// paste, drop, click), what would be lost is written whole as what is kept
// for the next start (the source's write), off the main thread, so
// that an end no hook sees (a lost display, kill -9, a power cut) loses at
// most the last moment. It follows for a while after the last input, so
// that a save or a send finishing later is written too (its draft goes). It
// writes only what changed since its last write, one write at a time, and
// nothing once the application ends (the guard's own end writes last).
// While its writes fail (a full disk) the banner says that what is typed is
// not kept, until one works again.
// Main thread only.
class DraftWriter : public QObject {
public:
    // What is written, given by the application, which sees every model.
    struct Source {
        // The window's state, where the banner is; none while it is not there.
        std::function<AppModel*()> model;
        // What would be kept now, as one set to compare with the last write;
        // none while nothing may be written (not started yet, or ending).
        std::function<std::optional<std::set<std::string>>()> snapshot;
        // Writes it whole; `done` with the failure, if any.
        std::function<void(std::function<void(std::optional<std::string> failure)> done)> write;
    };
    explicit DraftWriter(Source source, QObject* parent = nullptr);

    // Something may have changed without input (the state came, drafts were
    // taken back): it is looked at after the delay.
    void input();

    // How long after the last input a change is written, and for how long it is followed.
    static constexpr std::chrono::milliseconds kDelay{1000};
    static constexpr std::chrono::milliseconds kFollow{20000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void look();
    // The banner while the writes fail: what is not kept and why.
    void tell(const std::optional<std::string>& failure);

    Source m_source;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastInput;
    bool m_writing = false;
    bool m_again = false;
    // What the last write held; none before the first.
    std::optional<std::set<std::string>> m_written;
    std::optional<QString> m_told;
};

} // namespace tarq::ui
