#include "core/FifoSlots.h"

#include "core/Cancellation.h"

#include <cassert>
#include <condition_variable>
#include <utility>

namespace tarq {

// Lives on the stack of the waiting thread; granting unlinks it and wakes it.
struct FifoSlots::Waiter {
    explicit Waiter(std::size_t count) : count(count) {}
    const std::size_t count;
    bool granted = false;
    std::condition_variable_any wake;
};

FifoSlots::Slot::Slot(Slot&& other) noexcept
    : m_owner(std::exchange(other.m_owner, nullptr)), m_count(std::exchange(other.m_count, 0))
{
}

FifoSlots::Slot& FifoSlots::Slot::operator=(Slot&& other) noexcept
{
    if (this != &other) {
        release();
        m_owner = std::exchange(other.m_owner, nullptr);
        m_count = std::exchange(other.m_count, 0);
    }
    return *this;
}

void FifoSlots::Slot::release() noexcept
{
    if (m_owner != nullptr) {
        std::exchange(m_owner, nullptr)->giveBack(std::exchange(m_count, 0));
    }
}

FifoSlots::FifoSlots(std::size_t capacity) : m_capacity(capacity), m_available(capacity)
{
    assert(capacity > 0 && "slots that can never be had would block every caller");
}

FifoSlots::~FifoSlots()
{
    assert(m_waiters.empty() && m_available == m_capacity
           && "every slot must be back, and nobody waiting, before the slots go");
}

FifoSlots::Slot FifoSlots::acquire(std::stop_token stop)
{
    return acquireCount(1, stop);
}

FifoSlots::Slot FifoSlots::acquireExclusive(std::stop_token stop)
{
    return acquireCount(m_capacity, stop);
}

std::optional<FifoSlots::Slot> FifoSlots::tryAcquire()
{
    return tryAcquireCount(1);
}

std::optional<FifoSlots::Slot> FifoSlots::tryAcquireExclusive()
{
    return tryAcquireCount(m_capacity);
}

std::size_t FifoSlots::available() const
{
    std::lock_guard lock(m_mutex);
    return m_available;
}

std::size_t FifoSlots::waiterCount() const
{
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

FifoSlots::Slot FifoSlots::acquireCount(std::size_t count, const std::stop_token& stop)
{
    throwIfStopped(stop);
    std::unique_lock lock(m_mutex);
    if (m_waiters.empty() && m_available >= count) {
        m_available -= count;
        return Slot(this, count);
    }
    Waiter waiter(count);
    const auto place = m_waiters.insert(m_waiters.end(), &waiter);
    waiter.wake.wait(lock, stop, [&waiter] { return waiter.granted; });
    if (!stop.stop_requested()) {
        assert(waiter.granted);
        return Slot(this, count);
    }
    if (waiter.granted) {
        m_available += count;
    } else {
        m_waiters.erase(place);
    }
    // Whether it held the head or the slots, those behind may go now.
    grantWaitersLocked();
    throw CancellationError();
}

std::optional<FifoSlots::Slot> FifoSlots::tryAcquireCount(std::size_t count)
{
    std::lock_guard lock(m_mutex);
    if (!m_waiters.empty() || m_available < count) {
        return std::nullopt;
    }
    m_available -= count;
    return Slot(this, count);
}

void FifoSlots::giveBack(std::size_t count) noexcept
{
    std::lock_guard lock(m_mutex);
    m_available += count;
    assert(m_available <= m_capacity);
    grantWaitersLocked();
}

void FifoSlots::grantWaitersLocked() noexcept
{
    while (!m_waiters.empty() && m_waiters.front()->count <= m_available) {
        Waiter* waiter = m_waiters.front();
        m_waiters.pop_front();
        m_available -= waiter->count;
        waiter->granted = true;
        // Under the lock, so the waiter cannot leave (and free itself) before this returns.
        waiter->wake.notify_one();
    }
}

} // namespace tarq
