#pragma once

// The thread that owns libatspi in this process, shared by the accessibility
// back end and the recorder's event source. Private to the platform layer:
// the only header that includes atspi.h.

#include "platform/AccessibilityBackend.h"

#include <atspi/atspi.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::platform {

// libatspi is not thread-safe, so one thread, iterating a main context of its
// own, makes every call and receives every event. Work is queued to it; the
// caller waits with its stop token. Work queued from the owner thread itself
// (an event handler) runs at once.
struct AtspiOwner {
    static constexpr int requestTimeoutMs = 3000;
    static constexpr std::size_t rememberedLimit = 100000;
    // Whether libatspi was set up in this process without reaching a bus: it
    // holds none for the process's life, and no owner joins one.
    static std::atomic<bool> setUpWithoutBus;

    AtspiOwner();
    ~AtspiOwner();

    // Runs `work` on the owner thread; nothing when `stop` ends the wait first
    // or no bus was joined.
    template <class T> std::optional<T> call(std::function<T(AtspiOwner&)> work, std::stop_token stop) {
        if (std::this_thread::get_id() == thread.get_id())
            return ready ? std::optional<T>(work(*this)) : std::nullopt;
        struct Reply {
            std::mutex mutex;
            std::condition_variable_any done;
            std::optional<T> value;
            bool finished = false;
        };
        auto reply = std::make_shared<Reply>();
        if (!post([this, reply, work = std::move(work)] {
                std::optional<T> value;
                if (ready)
                    value = work(*this);
                std::lock_guard replyLock(reply->mutex);
                reply->value = std::move(value);
                reply->finished = true;
                reply->done.notify_all();
            }))
            return std::nullopt;
        std::unique_lock replyLock(reply->mutex);
        if (!reply->done.wait(replyLock, stop, [&] { return reply->finished; }))
            return std::nullopt;
        return std::move(reply->value);
    }
    bool post(std::function<void()> task);
    bool isOwnerThread() const { return std::this_thread::get_id() == thread.get_id(); }

    // Owner thread only.
    AccessibleRef remember(AtspiAccessible* object); // takes the reference
    AccessibleRef name(AtspiAccessible* object);     // borrows it (remembers a new reference)
    AtspiAccessible* find(const AccessibleRef& ref) const;
    static AccessibleRole roleOf(AtspiAccessible* object);
    static std::optional<pid_t> processOf(AtspiAccessible* object);
    std::optional<AccessibleSnapshot> snapshot(AtspiAccessible* object, bool withValue);
    std::optional<AccessibleSnapshot> snapshot(const AccessibleRef& ref, bool withValue);
    std::vector<AccessibleChild> children(const AccessibleRef& ref);
    // Calls `visit` with each application object (borrowed) until it returns false.
    void eachApplication(const std::function<bool(AtspiAccessible*)>& visit);
    std::optional<AccessibleRef> application(pid_t pid);
    std::optional<pid_t> activeApplication();
    // A frame (a child) of the application says it is active.
    static bool hasActiveFrame(AtspiAccessible* application);
    // A new reference, or null. `candidate` (may be null) is taken when the
    // application has no Collection interface and the candidate says focused;
    // `candidateFocused` is that state when the caller has just read it.
    AtspiAccessible* focusedObject(AtspiAccessible* application, AtspiAccessible* candidate,
                                   std::optional<bool> candidateFocused = std::nullopt);
    TypingFocus typingFocus(pid_t pid, const AccessibleRef& application,
                            const AccessibleRef& element, bool withValue);

    // Owner thread; set while running.
    GMainContext* context = nullptr;
    bool ready = false;

private:
    void run();
    void forgetAll();

    std::mutex m_mutex; // guards m_tasks and m_closing
    std::deque<std::function<void()>> m_tasks;
    bool m_closing = false;
    std::map<AccessibleRef, AtspiAccessible*> m_remembered; // owner thread only
    // The frames of the application typing last checked, owner thread only:
    // asked about in the same batch as the rest of the next check.
    std::pair<AccessibleRef, std::vector<AccessibleRef>> m_frames;

public:
    std::thread thread; // started last
};

// The process's one owner, made on first use and kept for the process's life:
// libatspi joins one accessibility bus per process and cannot be set up twice.
std::shared_ptr<AtspiOwner> sharedAtspiOwner();

} // namespace tarq::platform
