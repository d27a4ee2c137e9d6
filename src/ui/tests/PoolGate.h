#pragma once

#include <QThreadPool>

#include <future>
#include <latch>

namespace tarq::ui::test {

// Keeps the screens' background loads queued until the test opens the gate,
// so a screen can be looked at before its first load lands. The global pool
// is narrowed to one worker, which waits at the gate; the gate opens at the
// latest when it goes out of scope, so a failed assertion never leaves the
// pool blocked. Main thread only.
class PoolGate {
public:
    PoolGate() : m_saved(QThreadPool::globalInstance()->maxThreadCount()) {
        auto* pool = QThreadPool::globalInstance();
        pool->waitForDone(); // loads of earlier screens land first
        pool->setMaxThreadCount(1);
        pool->start([this, opened = m_opened.get_future().share()] {
            m_holding.count_down();
            opened.wait();
        });
        m_holding.wait();
    }
    ~PoolGate() { open(); }
    PoolGate(const PoolGate&) = delete;
    PoolGate& operator=(const PoolGate&) = delete;

    // Lets the queued loads run. Idempotent.
    void open() {
        if (m_open)
            return;
        m_open = true;
        m_opened.set_value();
        QThreadPool::globalInstance()->setMaxThreadCount(m_saved);
    }

private:
    int m_saved;
    std::latch m_holding{1}; // the worker is at the gate
    std::promise<void> m_opened;
    bool m_open = false;
};

} // namespace tarq::ui::test
