#include "core/TaskGroup.h"

#include "core/Log.h"

#include <utility>

namespace tarq {

TaskGroup::TaskGroup(TaskGroupOptions options) : m_options(options) {}

TaskGroup::TaskGroup(std::stop_token parent, TaskGroupOptions options) : m_options(options)
{
    m_parentLink.emplace(std::move(parent), StopForwarder{m_stop});
}

TaskGroup::~TaskGroup()
{
    m_parentLink.reset();
    m_stop.request_stop();
    joinAll();
    if (!m_firstFailure) {
        return;
    }
    try {
        std::rethrow_exception(m_firstFailure);
    } catch (const CancellationError&) {
        // The stop above is what asked for it.
    } catch (const std::exception& error) {
        Logger("concurrency").error("a task failed and nobody waited for it: {}", error.what());
    } catch (...) {
        Logger("concurrency").error("a task failed with an unknown error and nobody waited for it");
    }
}

void TaskGroup::spawn(Body body)
{
    std::lock_guard lock(m_mutex);
    m_pending.push_back(std::move(body));
    if (m_options.maxConcurrent != 0 && m_workers >= m_options.maxConcurrent) {
        return;
    }
    ++m_workers;
    try {
        m_threads.emplace_back([this] { runBodies(); });
    } catch (...) {
        --m_workers;
        // A running worker takes the body unless there is none.
        if (m_workers == 0) {
            m_pending.pop_back();
            throw;
        }
    }
}

void TaskGroup::wait()
{
    joinAll();
    std::exception_ptr failure;
    {
        std::lock_guard lock(m_mutex);
        failure = std::exchange(m_firstFailure, nullptr);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void TaskGroup::joinAll() noexcept
{
    // A body may spawn while we join, so repeat until no thread is left.
    for (;;) {
        std::vector<std::thread> threads;
        {
            std::lock_guard lock(m_mutex);
            threads.swap(m_threads);
        }
        if (threads.empty()) {
            return;
        }
        for (auto& thread : threads) {
            thread.join();
        }
    }
}

void TaskGroup::runBodies() noexcept
{
    for (;;) {
        Body body;
        {
            std::lock_guard lock(m_mutex);
            if (m_pending.empty()) {
                --m_workers;
                return;
            }
            body = std::move(m_pending.front());
            m_pending.pop_front();
        }
        try {
            body(m_stop.get_token());
        } catch (...) {
            recordFailure(std::current_exception());
        }
    }
}

void TaskGroup::recordFailure(std::exception_ptr error) noexcept
{
    {
        std::lock_guard lock(m_mutex);
        if (!m_firstFailure) {
            m_firstFailure = std::move(error);
        }
    }
    if (m_options.cancelOnFailure) {
        m_stop.request_stop();
    }
}

} // namespace tarq
