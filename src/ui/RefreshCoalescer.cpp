#include "ui/RefreshCoalescer.h"

#include <QTimer>

#include <utility>

namespace tarq::ui {

namespace {

class QtWaitTimer final : public WaitTimer {
public:
    QtWaitTimer() { m_timer.setSingleShot(true); }
    void start(std::chrono::milliseconds delay, std::function<void()> fire) override {
        m_timer.disconnect();
        QObject::connect(&m_timer, &QTimer::timeout, [fire = std::move(fire)] { fire(); });
        m_timer.start(delay);
    }

private:
    QTimer m_timer;
};

} // namespace

std::unique_ptr<WaitTimer> makeQtWaitTimer() {
    return std::make_unique<QtWaitTimer>();
}

RefreshCoalescer::RefreshCoalescer(std::unique_ptr<WaitTimer> timer,
                                   std::function<void(std::function<void()>)> refresh)
    : m_timer(std::move(timer)), m_refresh(std::move(refresh)) {}

void RefreshCoalescer::notice() {
    switch (m_state) {
    case State::idle:
        return openWindow();
    case State::waiting:
        return; // the coming refresh covers it
    case State::refreshing:
        m_dirty = true; // the refresh under way may have read before it
        return;
    }
}

void RefreshCoalescer::openWindow() {
    m_state = State::waiting;
    m_windowOpen->store(true);
    m_timer->start(kWindow, [this] { windowEnded(); });
}

void RefreshCoalescer::windowEnded() {
    // Before the refresh reads: a notice read from now on is handed over.
    m_windowOpen->store(false);
    m_state = State::refreshing;
    m_dirty = false;
    std::weak_ptr<bool> alive = m_alive;
    m_refresh([this, alive] {
        if (alive.lock())
            refreshEnded();
    });
}

void RefreshCoalescer::refreshEnded() {
    if (m_dirty) {
        m_dirty = false;
        return openWindow();
    }
    m_state = State::idle;
}

} // namespace tarq::ui
