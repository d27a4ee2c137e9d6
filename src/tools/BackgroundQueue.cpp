#include "tools/BackgroundQueue.h"

#include <utility>

namespace tarq::tools {

BackgroundQueue::BackgroundQueue()
    : m_thread([this](std::stop_token stop) { work(std::move(stop)); }) {}

BackgroundQueue::~BackgroundQueue() {
    m_thread.request_stop();
    m_thread.join();
}

BackgroundQueue& BackgroundQueue::shared() {
    static BackgroundQueue queue;
    return queue;
}

BackgroundQueue::Ticket BackgroundQueue::after(Clock::duration delay, Job job) {
    std::lock_guard lock(m_mutex);
    Ticket ticket{Clock::now() + delay, m_nextID++};
    const bool first = m_jobs.empty() || ticket < m_jobs.begin()->first;
    m_jobs.emplace(ticket, std::move(job));
    if (first)
        m_changed.notify_one();
    return ticket;
}

void BackgroundQueue::cancel(const Ticket& ticket) {
    std::lock_guard lock(m_mutex);
    m_jobs.erase(ticket);
}

void BackgroundQueue::work(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    while (!stop.stop_requested()) {
        if (m_jobs.empty()) {
            m_changed.wait(lock, stop, [this] { return !m_jobs.empty(); });
            continue;
        }
        const auto due = m_jobs.begin()->first.due;
        if (Clock::now() < due) {
            // Wakes early for a job submitted with an earlier due time.
            m_changed.wait_until(lock, stop, due,
                                 [this, due] { return m_jobs.empty() || m_jobs.begin()->first.due < due; });
            continue;
        }
        auto job = std::move(m_jobs.begin()->second);
        m_jobs.erase(m_jobs.begin());
        lock.unlock();
        job();
        lock.lock();
    }
}

} // namespace tarq::tools
