#include "scheduler/SchedulerClock.h"

#include "core/Sleep.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace tarq::scheduler {

bool SystemSchedulerClock::sleepUntil(Date deadline, std::stop_token stop) {
    while (true) {
        const double remaining = deadline.secondsSince(Date::now());
        if (remaining <= 0)
            return true;
        const std::chrono::duration<double> slice(std::min(remaining, 30.0));
        if (!sleepFor(slice, stop))
            return false;
    }
}

Date ManualSchedulerClock::now() {
    std::lock_guard lock(m_mutex);
    return m_current;
}

bool ManualSchedulerClock::sleepUntil(Date deadline, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (!(m_current < deadline))
        return true;
    if (stop.stop_requested())
        return false;
    const auto id = m_nextSleeper++;
    m_sleepers.emplace(id, deadline);
    const bool woken = m_changed.wait(lock, stop, [&] { return !m_sleepers.contains(id); });
    if (!woken)
        m_sleepers.erase(id);
    return woken;
}

void ManualSchedulerClock::set(Date date) {
    {
        std::lock_guard lock(m_mutex);
        m_current = date;
        std::erase_if(m_sleepers, [&](const auto& entry) { return !(date < entry.second); });
    }
    m_changed.notify_all();
}

void ManualSchedulerClock::advance(double seconds) {
    set(now().addingSeconds(seconds));
}

std::size_t ManualSchedulerClock::sleeperCount() {
    std::lock_guard lock(m_mutex);
    return m_sleepers.size();
}

void WakeSignal::signal() {
    std::vector<std::shared_ptr<std::stop_source>> taken;
    {
        std::lock_guard lock(m_mutex);
        if (m_waiters.empty()) {
            m_pending = true;
            return;
        }
        for (auto& [id, waiter] : m_waiters)
            taken.push_back(std::move(waiter));
        m_waiters.clear();
    }
    for (const auto& waiter : taken)
        waiter->request_stop();
}

void WakeSignal::wait(std::stop_token stop) {
    waitFor(std::nullopt, nullptr, std::move(stop));
}

void WakeSignal::waitUntil(Date deadline, SchedulerClock& clock, std::stop_token stop) {
    waitFor(deadline, &clock, std::move(stop));
}

std::size_t WakeSignal::waiterCount() {
    std::lock_guard lock(m_mutex);
    return m_waiters.size();
}

// One stop source per waiter ends whichever wait it is in: a signal requests
// it, and so does the caller's token through the forwarding callback.
void WakeSignal::waitFor(std::optional<Date> deadline, SchedulerClock* clock,
                         std::stop_token stop) {
    auto inner = std::make_shared<std::stop_source>();
    std::uint64_t id = 0;
    {
        std::lock_guard lock(m_mutex);
        if (m_pending) {
            m_pending = false;
            return;
        }
        if (stop.stop_requested())
            return;
        id = m_nextWaiter++;
        m_waiters.emplace(id, inner);
    }
    {
        std::stop_callback forward(stop, [inner] { inner->request_stop(); });
        if (clock && deadline) {
            clock->sleepUntil(*deadline, inner->get_token());
        } else {
            std::mutex mutex;
            std::condition_variable_any never;
            std::unique_lock lock(mutex);
            never.wait(lock, inner->get_token(), [] { return false; });
        }
    }
    std::lock_guard lock(m_mutex);
    m_waiters.erase(id);
}

} // namespace tarq::scheduler
