#pragma once

#include "persistence/StorageFailure.h"

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

namespace tarq::ui {

// The text of a failed background call: a storage failure (a full disk, a
// read-only folder) in our words, else the exception's what(), or a plain
// note for anything else thrown.
std::string describeCurrentException();

// Runs `work` and returns what it returns; a storage failure it throws comes
// out as a std::runtime_error worded for `attempt` (what was kept, what to do),
// anything else as thrown. `dataFolder` as in persistence::storageFailureText.
template <class F>
decltype(auto) attempting(persistence::WriteAttempt attempt, F&& work,
                          const std::filesystem::path& dataFolder = {}) {
    try {
        return std::forward<F>(work)();
    } catch (const std::exception& error) {
        if (auto worded = persistence::describeStorageFailure(error, attempt, dataFolder))
            throw std::runtime_error(*worded);
        throw;
    }
}

// The pool our background work runs on (runInBackground and the jobs models
// start themselves), apart from QThreadPool::globalInstance(): Qt's raster
// engine hands its parallel fills to the global pool and waits for them, so a
// slow service call or probe held there would hold a paint up. Whatever waits
// for our work to end (shutdown, a test, a bench) waits on this pool. Its
// threads block on services more than they compute, so it has at least a few
// even on a small machine. Callable from any thread.
QThreadPool& backgroundPool();

// Runs `deliver` on the main thread, queued, while `guard` still exists. The
// call is posted to the application object, which outlives every guarded
// object; the guard is checked on the main thread, where objects are
// destroyed. Callable from any thread.
template <class F> void postToMainThread(QPointer<QObject> guard, F deliver) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [guard, deliver = std::move(deliver)]() mutable {
            if (guard)
                deliver();
        },
        Qt::QueuedConnection);
}

// Lets `value` go on a thread of backgroundPool(), so that what a large value
// owns (a long run's results) is freed there rather than on the main thread.
// Callable from any thread.
template <class T> void releaseInBackground(T value) {
    backgroundPool().start([held = std::make_shared<T>(std::move(value))]() mutable { held.reset(); });
}

// Runs blocking service calls off the main thread and hands their results back
// to it. `work` runs on a thread of backgroundPool(); `done` runs later on the
// main thread, queued, and only while `context` still exists. Exceptions thrown
// by `work` arrive as the error text. Call from the main thread.
template <class R>
void runInBackground(QObject* context, std::function<R()> work,
                     std::function<void(std::expected<R, std::string>)> done) {
    QPointer<QObject> guard(context);
    backgroundPool().start([guard, work = std::move(work), done = std::move(done)]() mutable {
        std::expected<R, std::string> result = std::unexpected(std::string());
        try {
            result = work();
        } catch (...) {
            result = std::unexpected(describeCurrentException());
        }
        postToMainThread(guard, [done = std::move(done), result = std::move(result)]() mutable {
            done(std::move(result));
        });
    });
}

// One load at a time for one owner, so reloads asked for on every change
// (a revision, a notice) never pile up: a request while nothing runs starts at
// once; a request while a load runs is queued, replacing any queued one, and
// starts once the running load's `done` has run. A replaced request is dropped
// without its `done`. Main thread only; `done` runs on the main thread while
// `context` exists (as with runInBackground). Keep it as a member of
// `context`.
template <class R> class SingleFlight {
public:
    using Work = std::function<R()>;
    using Done = std::function<void(std::expected<R, std::string>)>;

    explicit SingleFlight(QObject* context) : m_context(context) {}
    SingleFlight(const SingleFlight&) = delete;
    SingleFlight& operator=(const SingleFlight&) = delete;

    void request(Work work, Done done) {
        if (m_running) {
            m_queued = Queued{std::move(work), std::move(done)};
            return;
        }
        start(std::move(work), std::move(done));
    }
    bool isRunning() const noexcept { return m_running; }
    bool hasQueued() const noexcept { return m_queued.has_value(); }

private:
    struct Queued {
        Work work;
        Done done;
    };

    void start(Work work, Done done) {
        m_running = true;
        runInBackground<R>(m_context, std::move(work),
                           [this, done = std::move(done)](std::expected<R, std::string> result) {
                               done(std::move(result));
                               m_running = false;
                               if (!m_queued)
                                   return;
                               Queued next = std::move(*m_queued);
                               m_queued.reset();
                               start(std::move(next.work), std::move(next.done));
                           });
    }

    QObject* m_context; // required; owns this object
    bool m_running = false;
    std::optional<Queued> m_queued;
};

// Numbers the requests of one kind, so that a reply to a superseded request
// can be told apart and dropped. Main thread only.
class Generation {
public:
    std::uint64_t next() noexcept { return ++m_current; }
    bool isCurrent(std::uint64_t generation) const noexcept { return generation == m_current; }

private:
    std::uint64_t m_current = 0;
};

} // namespace tarq::ui
