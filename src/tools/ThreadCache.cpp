#include "tools/ThreadCache.h"

#include "core/Log.h"

#include <pthread.h>

#include <algorithm>
#include <system_error>

namespace tarq::tools {

void ThreadCache::Completion::wait() {
    std::unique_lock lock(m_mutex);
    m_finished.wait(lock, [this] { return m_done; });
}

void ThreadCache::Completion::finish() {
    std::lock_guard lock(m_mutex);
    m_done = true;
    m_finished.notify_all();
}

ThreadCache::ThreadCache(std::size_t stackBytes, std::chrono::milliseconds idleLife)
    : m_stackBytes(stackBytes), m_idleLife(idleLife) {}

ThreadCache& ThreadCache::shared() {
    // Never destroyed: its threads may still wait on it while the process ends.
    static auto* cache = new ThreadCache(256 * 1024, std::chrono::seconds(10));
    return *cache;
}

std::shared_ptr<ThreadCache::Completion> ThreadCache::run(Body& body) {
    auto completion = std::make_shared<Completion>();
    completion->m_body = std::move(body);
    {
        std::lock_guard lock(m_mutex);
        m_pending.push_back(completion);
        if (m_idle >= m_pending.size()) {
            m_arrived.notify_one();
            return completion;
        }
    }
    pthread_attr_t attributes;
    ::pthread_attr_init(&attributes);
    ::pthread_attr_setstacksize(&attributes, m_stackBytes);
    ::pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    pthread_t thread;
    const int failed = ::pthread_create(&thread, &attributes, &threadMain, this);
    ::pthread_attr_destroy(&attributes);
    if (!failed)
        return completion;
    Logger("process").error("cannot start a thread: {}",
                            std::system_category().message(failed));
    std::lock_guard lock(m_mutex);
    auto waiting = std::ranges::find(m_pending, completion);
    if (waiting == m_pending.end())
        return completion; // a thread that came free took it meanwhile
    m_pending.erase(waiting);
    body = std::move(completion->m_body);
    return nullptr;
}

std::size_t ThreadCache::idleCount() const {
    std::lock_guard lock(m_mutex);
    return m_idle;
}

void* ThreadCache::threadMain(void* cache) {
    static_cast<ThreadCache*>(cache)->work();
    return nullptr;
}

void ThreadCache::work() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        ++m_idle;
        const bool arrived = m_arrived.wait_for(lock, m_idleLife, [this] { return !m_pending.empty(); });
        --m_idle;
        if (!arrived)
            return;
        auto completion = std::move(m_pending.front());
        m_pending.pop_front();
        lock.unlock();
        completion->m_body();
        completion->m_body = nullptr; // what the body holds goes before its waiter goes on
        completion->finish();
        lock.lock();
    }
}

} // namespace tarq::tools
