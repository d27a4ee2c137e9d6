#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>

namespace tarq::ui {

// A one-shot timer the coalescer waits with; replaceable by a fake in tests.
class WaitTimer {
public:
    virtual ~WaitTimer() = default;
    // Calls `fire` once after `delay`, on the main thread. Never two at once.
    virtual void start(std::chrono::milliseconds delay, std::function<void()> fire) = 0;
};

// A QTimer on the main thread.
std::unique_ptr<WaitTimer> makeQtWaitTimer();

// Turns bursts of change notices into few refreshes: the first notice opens a
// 120 ms window; notices inside the window add nothing; when it ends the
// refresh runs, and notices that came while the refresh ran open one more
// window after it. So a burst gives one refresh per window, never a backlog
// of one refresh per notice. Main thread only.
class RefreshCoalescer {
public:
    static constexpr std::chrono::milliseconds kWindow{120};

    // `refresh` is handed a completion to call when it has finished.
    RefreshCoalescer(std::unique_ptr<WaitTimer> timer,
                     std::function<void(std::function<void()> done)> refresh);

    void notice();
    bool isWaiting() const noexcept { return m_state == State::waiting; }
    // True while a window is open, when a notice adds nothing; readable from
    // any thread, so that a reader of a busy feed need not hand over the
    // notices the coming refresh covers anyway.
    std::shared_ptr<const std::atomic<bool>> windowOpen() const noexcept { return m_windowOpen; }
    bool isRefreshing() const noexcept { return m_state == State::refreshing; }

private:
    enum class State { idle, waiting, refreshing };
    void openWindow();
    void windowEnded();
    void refreshEnded();

    std::unique_ptr<WaitTimer> m_timer;
    std::function<void(std::function<void()>)> m_refresh;
    State m_state = State::idle;
    bool m_dirty = false; // a notice came while refreshing
    std::shared_ptr<std::atomic<bool>> m_windowOpen = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace tarq::ui
