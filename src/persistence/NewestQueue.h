#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarq::persistence {

// A thread-safe queue that keeps the newest `capacity` items: a push onto a
// full queue drops the oldest. Closing lets readers drain what is left, then
// ends the queue. Serves the change streams until the shared channel of core
// replaces it.
template <class T> class NewestQueue {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    explicit NewestQueue(std::size_t capacity) : m_capacity(capacity) {}

    // Ignored once the queue is closed.
    void push(T value) {
        {
            std::lock_guard lock(m_mutex);
            if (m_closed)
                return;
            if (m_items.size() == m_capacity)
                m_items.pop_front();
            m_items.push_back(std::move(value));
        }
        m_ready.notify_all();
    }

    void close() {
        {
            std::lock_guard lock(m_mutex);
            m_closed = true;
        }
        m_ready.notify_all();
    }

    // The oldest item kept; waits for one. Nothing when the queue is closed and
    // empty, when `stop` is requested, or at the deadline.
    std::optional<T> next(std::stop_token stop, Deadline deadline) {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, stop, deadline, [&] { return m_closed || !m_items.empty(); });
        return takeLocked();
    }

    // The oldest item kept, without waiting.
    std::optional<T> tryNext() {
        std::lock_guard lock(m_mutex);
        return takeLocked();
    }

    // Closed, and every item was taken.
    bool isFinished() const {
        std::lock_guard lock(m_mutex);
        return m_closed && m_items.empty();
    }

private:
    std::optional<T> takeLocked() {
        if (m_items.empty())
            return std::nullopt;
        std::optional<T> item(std::move(m_items.front()));
        m_items.pop_front();
        return item;
    }

    const std::size_t m_capacity;
    mutable std::mutex m_mutex; // guards m_items and m_closed
    std::condition_variable_any m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
};

} // namespace tarq::persistence
