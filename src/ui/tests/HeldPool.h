#pragma once

// Holds every thread of a pool until released, so a test can do what a
// person does between a job being queued and the job running (close the
// pane, reload) in a fixed order.

#include <QThreadPool>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <vector>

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

// Narrows a pool to one thread, which a test stops at gates of its own: the
// work queued between two gates runs once the first is opened, and has
// answered (posted its reply) once the second is reached. The pool gets its
// threads back, every gate opened, when this goes.
class GatedWorker {
public:
    explicit GatedWorker(QThreadPool& pool) : m_pool(pool), m_threads(pool.maxThreadCount()) {
        pool.waitForDone();
        pool.setMaxThreadCount(1);
    }
    GatedWorker(const GatedWorker&) = delete;
    GatedWorker& operator=(const GatedWorker&) = delete;
    ~GatedWorker() {
        for (std::size_t index = 0; index < m_gates.size(); ++index)
            open(index);
        m_pool.waitForDone();
        m_pool.setMaxThreadCount(m_threads);
    }

    // Queues a gate behind what is queued so far; its number.
    std::size_t gate() {
        auto gate = std::make_shared<Gate>();
        m_gates.push_back(gate);
        m_pool.start([gate] {
            gate->reached = true;
            std::unique_lock lock(gate->mutex);
            gate->opened.wait(lock, [&] { return gate->open; });
        });
        return m_gates.size() - 1;
    }
    void open(std::size_t index) {
        Gate& gate = *m_gates.at(index);
        {
            std::lock_guard lock(gate.mutex);
            gate.open = true;
        }
        gate.opened.notify_all();
    }
    bool reached(std::size_t index) const { return m_gates.at(index)->reached.load(); }

private:
    struct Gate {
        std::mutex mutex;
        std::condition_variable opened;
        bool open = false;
        std::atomic<bool> reached = false;
    };

    QThreadPool& m_pool;
    const int m_threads;
    std::vector<std::shared_ptr<Gate>> m_gates;
};

} // namespace tarq::ui::test
