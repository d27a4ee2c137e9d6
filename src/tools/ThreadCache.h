#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace tarq::tools {

// Threads with a stack of a fixed size that each run one body at a time and
// wait a while for the next before they end, so that bodies started in quick
// succession (the readers of one short child after another) do not pay for
// making and unmaking a thread each. Every body gets a thread to itself at once;
// there is no limit and no queueing behind a busy thread. Callable from any
// thread.
class ThreadCache {
public:
    using Body = std::move_only_function<void()>;

    // The end of one body.
    class Completion {
    public:
        // Returns once the body has returned and been destroyed.
        void wait();

    private:
        friend class ThreadCache;
        void finish();

        Body m_body;
        std::mutex m_mutex; // guards m_done
        std::condition_variable m_finished;
        bool m_done = false;
    };

    ThreadCache(std::size_t stackBytes, std::chrono::milliseconds idleLife);

    // The cache of the process runner: 256 KiB stacks, idle threads end after 10 s.
    // It lives as long as the process.
    static ThreadCache& shared();

    // Runs `body` on a waiting thread or a new one. Null, leaving `body` with
    // the caller, when a new thread was needed and could not be made. The body
    // must not throw.
    std::shared_ptr<Completion> run(Body& body);

    // Threads waiting for a body.
    std::size_t idleCount() const;

private:
    static void* threadMain(void* cache);
    void work();

    const std::size_t m_stackBytes;
    const std::chrono::milliseconds m_idleLife;
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable m_arrived;
    std::deque<std::shared_ptr<Completion>> m_pending;
    std::size_t m_idle = 0;
};

} // namespace tarq::tools
