#pragma once

#include <QCoreApplication>
#include <QObject>
#include <QPointer>
#include <QThreadPool>

#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <string>
#include <utility>

namespace tarq::ui {

// The text of a failed background call: the exception's what(), or a plain
// note for anything else thrown.
std::string describeCurrentException();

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

// Runs blocking service calls off the main thread and hands their results back
// to it. `work` runs on a pool thread; `done` runs later on the main thread,
// queued, and only while `context` still exists. Exceptions thrown by `work`
// arrive as the error text. Call from the main thread.
template <class R>
void runInBackground(QObject* context, std::function<R()> work,
                     std::function<void(std::expected<R, std::string>)> done) {
    QPointer<QObject> guard(context);
    QThreadPool::globalInstance()->start([guard, work = std::move(work),
                                          done = std::move(done)]() mutable {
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
