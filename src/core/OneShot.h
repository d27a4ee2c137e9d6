#pragma once

#include "core/Cancellation.h"

#include <cassert>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarq {

// A promise and its future in one object, for handing one answer (a value or
// an error) from one thread to a waiting one. The first fulfil or fail wins;
// later ones are ignored and return false, so several parties (the work, a
// timer, an abandon action) may race to answer.
//
// The waiter may give up: a stop request ends wait with CancellationError and
// leaves the OneShot as it was, so a late answer is simply never taken.
// The value is moved out to the one waiter that takes it; taking it twice is a
// bug (to release many waiters at once, close a Channel instead). Share the
// OneShot with std::shared_ptr when neither side surely outlives the other;
// it is neither copied nor moved.
template <class T>
class OneShot {
public:
    OneShot() = default;
    OneShot(const OneShot&) = delete;
    OneShot& operator=(const OneShot&) = delete;

    // True when this call gave the answer.
    bool fulfil(T value)
    {
        std::lock_guard lock(m_mutex);
        if (m_answered) {
            return false;
        }
        m_value.emplace(std::move(value));
        return answerLocked();
    }

    // True when this call gave the answer; a null error is a bug.
    bool fail(std::exception_ptr error)
    {
        assert(error && "a failure needs an error to rethrow");
        std::lock_guard lock(m_mutex);
        if (m_answered) {
            return false;
        }
        m_error = std::move(error);
        return answerLocked();
    }

    // Waits for the answer: returns the value or rethrows the failure. Throws
    // CancellationError when the token is stopped on return, even if an answer
    // came at the same moment (it stays for a later wait).
    T wait(std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_answer.wait(lock, stop, [this] { return m_answered; });
        throwIfStopped(stop);
        return takeLocked();
    }

    // As wait, but nullopt when the deadline passes first; the answer then
    // stays for a later wait.
    std::optional<T> waitFor(Deadline deadline, std::stop_token stop)
    {
        std::unique_lock lock(m_mutex);
        m_answer.wait_until(lock, stop, deadline, [this] { return m_answered; });
        throwIfStopped(stop);
        if (!m_answered) {
            return std::nullopt;
        }
        return takeLocked();
    }

    bool isAnswered() const
    {
        std::lock_guard lock(m_mutex);
        return m_answered;
    }

private:
    bool answerLocked()
    {
        m_answered = true;
        m_answer.notify_all();
        return true;
    }

    T takeLocked()
    {
        if (m_error) {
            std::rethrow_exception(m_error);
        }
        assert(m_value && "the value of a OneShot is taken once");
        T value = std::move(*m_value);
        m_value.reset();
        return value;
    }

    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_answer;
    bool m_answered = false;
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

} // namespace tarq
