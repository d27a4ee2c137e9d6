#pragma once

#include "core/Cancellation.h"

#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarq {

// Buffer limit of a Channel that keeps only the newest `count` items.
struct KeepNewest {
    std::size_t count;
};

// A thread-safe stream of items from producers to consumers: the place of an
// async stream. Unbounded, or keeping only the newest N items, in which case a
// send to a full channel drops the oldest item and counts it.
//
// Any thread may send, close and take. Each item reaches exactly one consumer,
// in the order sent. Closing ends the stream after the items already buffered:
// consumers drain them, then see the end (nullopt) or, when the channel was
// closed with an error, that error rethrown, on every later take.
//
// A stop request ends a blocking take with CancellationError, even when items
// are waiting; use tryNext to drain without a token. Share a channel between
// its ends with std::shared_ptr; it is neither copied nor moved.
template <class T>
class Channel {
public:
    Channel() = default;
    explicit Channel(KeepNewest limit) : m_limit(limit.count)
    {
        assert(limit.count > 0 && "a channel that keeps nothing would drop every item");
    }
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // Appends an item. Returns false, discarding the item, once the channel is
    // closed; a full keep-newest channel drops its oldest item instead.
    bool send(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        if (m_limit != 0 && m_items.size() == m_limit) {
            m_items.pop_front();
            ++m_dropped;
        }
        m_items.push_back(std::move(value));
        m_ready.notify_one();
        return true;
    }

    // Ends the stream; returns false when it was already closed (the first
    // close, and its error, stand). A null error is a plain close.
    bool close(std::exception_ptr error = nullptr)
    {
        std::lock_guard lock(m_mutex);
        if (m_closed) {
            return false;
        }
        m_closed = true;
        m_error = std::move(error);
        m_ready.notify_all();
        return true;
    }

    // The next item, waiting for one. nullopt when the channel is closed and
    // drained; rethrows the close error instead when there is one. Throws
    // CancellationError when the token is stopped on return, items or not.
    std::optional<T> next(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait(lock, stop, [this] { return !m_items.empty() || m_closed; });
        return takeOrEnd(stop);
    }

    // As next, but also gives up at the deadline, returning nullopt while the
    // channel is still open; isFinished() tells a timeout from the end.
    std::optional<T> nextUntil(Deadline deadline, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_ready.wait_until(lock, stop, deadline, [this] { return !m_items.empty() || m_closed; });
        return takeOrEnd(stop);
    }

    // The next item if one is buffered, without waiting. At the end: nullopt,
    // or the close error rethrown.
    std::optional<T> tryNext()
    {
        std::lock_guard lock(m_mutex);
        return takeOrEnd(std::stop_token{});
    }

    std::size_t size() const
    {
        std::lock_guard lock(m_mutex);
        return m_items.size();
    }
    bool isClosed() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed;
    }
    // Closed and drained: no take will ever return an item again.
    bool isFinished() const
    {
        std::lock_guard lock(m_mutex);
        return m_closed && m_items.empty();
    }
    // Items a keep-newest channel dropped since it was made.
    std::uint64_t droppedCount() const
    {
        std::lock_guard lock(m_mutex);
        return m_dropped;
    }

private:
    // Called with m_mutex held, after a wait of any outcome.
    std::optional<T> takeOrEnd(const std::stop_token& stop)
    {
        if (stop.stop_requested()) {
            // This consumer may have swallowed the wake-up meant for an item.
            if (!m_items.empty()) {
                m_ready.notify_one();
            }
            throw CancellationError();
        }
        if (!m_items.empty()) {
            std::optional<T> item(std::move(m_items.front()));
            m_items.pop_front();
            return item;
        }
        if (m_closed && m_error) {
            std::rethrow_exception(m_error);
        }
        return std::nullopt;
    }

    const std::size_t m_limit = 0; // 0: unbounded
    mutable std::mutex m_mutex;    // guards the members below
    std::condition_variable_any m_ready;
    std::deque<T> m_items;
    bool m_closed = false;
    std::exception_ptr m_error;
    std::uint64_t m_dropped = 0;
};

} // namespace tarq
