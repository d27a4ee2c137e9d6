#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

namespace tarq::ui {

// Keeps the writes of one stored document in the order they were asked for,
// though each runs on a pool thread of its own: a write that starts after a
// later one has run is dropped, so the document ends as the last write asked
// left it. Take a ticket on the main thread when the write is asked for and
// hand a copy of the handle to the work; copies share one order.
class WriteOrder {
public:
    // The next write's ticket. Main thread.
    std::uint64_t next() { return ++m_state->asked; }
    // Runs `write` for `ticket` unless a later ticket has written: whether it
    // ran. Writes run one at a time. Any thread.
    template <class F> bool run(std::uint64_t ticket, F&& write) const {
        std::lock_guard lock(m_state->mutex);
        if (ticket < m_state->written)
            return false;
        m_state->written = ticket;
        write();
        return true;
    }

private:
    struct State {
        std::mutex mutex;
        std::uint64_t asked = 0;   // main thread
        std::uint64_t written = 0; // under the mutex
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tarq::ui
