#pragma once

#include <QObject>
#include <QPointer>
#include <QTimer>

#include <chrono>
#include <optional>
#include <set>
#include <string>

class QWidget;

namespace tarq::app {

class AppBoot;
class QuitGuard;

// Keeps drafts as the person types: a second or so after the last key (or
// paste, drop, click), what would be lost is written whole as what is kept
// for the next start (UnsavedWork::writeAsTyped), off the main thread, so
// that an end no hook sees (a lost display, kill -9, a power cut) loses at
// most the last moment. It follows for a while after the last input, so
// that a save or a send finishing later is written too (its draft goes). It
// writes only what changed since its last write, one write at a time, and
// nothing once the application ends (the guard's own end writes last).
// While its writes fail (a full disk) the banner says that what is typed is
// not kept, until one works again.
// Main thread only; the boot, the window and the guard outlive it.
class DraftWriter : public QObject {
public:
    DraftWriter(AppBoot& boot, QWidget* window, const QuitGuard& guard, QObject* parent = nullptr);

    // How long after the last input a change is written, and for how long it is followed.
    static constexpr std::chrono::milliseconds kDelay{1000};
    static constexpr std::chrono::milliseconds kFollow{20000};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void input();
    void look();
    // The banner while the writes fail: what is not kept and why.
    void tell(const std::optional<std::string>& failure);

    AppBoot& m_boot;
    QPointer<QWidget> m_window;
    const QuitGuard& m_guard;
    QTimer m_timer;
    std::chrono::steady_clock::time_point m_lastInput;
    bool m_writing = false;
    bool m_again = false;
    // What the last write held; none before the first.
    std::optional<std::set<std::string>> m_written;
    std::optional<QString> m_told;
};

} // namespace tarq::app
