#pragma once

// Holds every thread of a pool until released, so a test can do what a
// person does between a job being queued and the job running (close the
// pane, reload) in a fixed order.

#include <QThreadPool>

#include <condition_variable>
#include <mutex>

namespace tarq::ui::test {

class HeldPool {
public:
    // Holds all threads but `spare` (threads another hold already keeps).
    explicit HeldPool(QThreadPool& pool, int spare = 0) : m_pool(pool) {
        const int threads = pool.maxThreadCount() - spare;
        for (int index = 0; index < threads; ++index)
            pool.start([this] {
                std::unique_lock lock(m_mutex);
                ++m_holding;
                m_changed.notify_all();
                m_changed.wait(lock, [this] { return m_released; });
            });
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this, threads] { return m_holding == threads; });
    }
    HeldPool(const HeldPool&) = delete;
    HeldPool& operator=(const HeldPool&) = delete;
    ~HeldPool() { release(); }

    // Lets the held threads go and waits until the pool has run everything
    // queued behind them.
    void release() {
        letGo();
        m_pool.waitForDone();
    }
    // Lets the held threads go without waiting for what runs behind them.
    void letGo() {
        {
            std::lock_guard lock(m_mutex);
            if (m_released)
                return;
            m_released = true;
        }
        m_changed.notify_all();
    }

private:
    QThreadPool& m_pool;
    std::mutex m_mutex; // guards m_holding, m_released
    std::condition_variable m_changed;
    int m_holding = 0;
    bool m_released = false;
};

} // namespace tarq::ui::test
