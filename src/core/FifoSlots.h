#pragma once

#include <cstddef>
#include <list>
#include <mutex>
#include <optional>
#include <stop_token>

namespace tarq {

// A fixed number of slots handed out strictly first in, first out: a bounded
// number of things at a time (steps of a run, calls of a serial tool), in
// arrival order. An exclusive acquisition takes every slot at once: it waits,
// in its place in the queue, until all slots are free, and those that arrive
// after it queue behind it even while single slots are free. Nobody overtakes
// a waiter, including tryAcquire.
//
// A waiter whose token fires leaves the queue without taking a slot and
// without holding up those behind it. Callable from any thread. The slots must
// all be back, and nobody waiting, when the object is destroyed.
class FifoSlots {
public:
    // Holds one or all slots and gives them back when destroyed or released.
    // Move-only; an empty Slot holds nothing. Must not outlive its FifoSlots.
    class Slot {
    public:
        Slot() = default;
        Slot(Slot&& other) noexcept;
        Slot& operator=(Slot&& other) noexcept;
        ~Slot() { release(); }

        // Gives the slots back now; does nothing on an empty Slot.
        void release() noexcept;
        // How many slots this holds: 0, 1, or the capacity for exclusive access.
        std::size_t count() const noexcept { return m_count; }
        explicit operator bool() const noexcept { return m_count != 0; }

    private:
        friend class FifoSlots;
        Slot(FifoSlots* owner, std::size_t count) noexcept : m_owner(owner), m_count(count) {}

        FifoSlots* m_owner = nullptr;
        std::size_t m_count = 0;
    };

    // `capacity` must be at least 1.
    explicit FifoSlots(std::size_t capacity);
    ~FifoSlots();
    FifoSlots(const FifoSlots&) = delete;
    FifoSlots& operator=(const FifoSlots&) = delete;

    // Waits for one slot in arrival order. Throws CancellationError when the
    // token is stopped on return (also when it was stopped on entry, even with
    // a slot free); a slot granted to a waiter that is stopped at that moment
    // goes to the next waiter.
    Slot acquire(std::stop_token stop);
    // Waits, in the same queue, for all slots at once.
    Slot acquireExclusive(std::stop_token stop);
    // One slot or all slots now, if free and nobody is waiting; never blocks.
    std::optional<Slot> tryAcquire();
    std::optional<Slot> tryAcquireExclusive();

    std::size_t capacity() const noexcept { return m_capacity; }
    std::size_t available() const;
    std::size_t waiterCount() const;

private:
    struct Waiter;
    Slot acquireCount(std::size_t count, const std::stop_token& stop);
    std::optional<Slot> tryAcquireCount(std::size_t count);
    void giveBack(std::size_t count) noexcept;
    void grantWaitersLocked() noexcept;

    const std::size_t m_capacity;
    mutable std::mutex m_mutex; // guards the members below
    std::size_t m_available;
    std::list<Waiter*> m_waiters; // waiting acquisitions, oldest first
};

} // namespace tarq
