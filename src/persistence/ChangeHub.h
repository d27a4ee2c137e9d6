#pragma once

#include "persistence/StoreChange.h"

#include "core/Channel.h"

#include "platform/CrossProcessSignal.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>

namespace tarq::persistence {

// One subscription to a hub's notices, in publish order. It keeps the newest
// ChangeHub::kBufferLimit notices not yet read; a reader further behind loses
// the oldest. Destroying it unsubscribes. It ends (after its buffer is read)
// when its hub goes away. Readable from one thread at a time.
class ChangeStream {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    ChangeStream(ChangeStream&&) noexcept;
    ChangeStream& operator=(ChangeStream&&) noexcept;
    ~ChangeStream();

    // Waits for the next notice. Nothing when the stream ended, `stop` was
    // requested or the deadline passed; isFinished() tells the first apart.
    std::optional<StoreChange> next(std::stop_token stop = {}, Deadline deadline = Deadline::max());
    std::optional<StoreChange> tryNext();
    bool isFinished() const;

private:
    friend class ChangeHub;
    explicit ChangeStream(std::shared_ptr<Channel<StoreChange>> queue);
    std::shared_ptr<Channel<StoreChange>> m_queue;
};

// Deliveries of one cross-process signal name, whichever process posted it (this
// one included). Deliveries not yet read collapse into one. Destroying it
// cancels the observation. When the observation could not be set up, the
// stream is finished from the start.
class SignalStream {
public:
    using Deadline = std::chrono::steady_clock::time_point;

    SignalStream(SignalStream&&) noexcept;
    SignalStream& operator=(SignalStream&&) noexcept;
    ~SignalStream();

    // Waits for a delivery: true when one (or several) arrived; false when the
    // stream is finished, `stop` was requested or the deadline passed.
    bool next(std::stop_token stop = {}, Deadline deadline = Deadline::max());
    bool isFinished() const;

private:
    friend class ChangeHub;
    SignalStream(std::shared_ptr<Channel<std::monostate>> queue,
                 platform::CrossProcessSignal::Observation observation,
                 std::shared_ptr<platform::CrossProcessSignal> signal = nullptr);
    std::shared_ptr<platform::CrossProcessSignal> m_signal; // kept for the observation, when given
    std::shared_ptr<Channel<std::monostate>> m_queue;
    platform::CrossProcessSignal::Observation m_observation; // cancelled first on destruction
};

// Fans a store's change notices out to every subscriber in this process at
// once, and tells other processes through a cross-process signal at most once
// per burst: the first publish after a quiet spell posts `signalName` one post
// delay later, and every publish until then shares that post. Callable from
// any thread; nothing is called back while its lock is held.
class ChangeHub {
public:
    static constexpr std::size_t kBufferLimit = 2048;
    static constexpr std::chrono::milliseconds kPostDelay{50};

    // Without a signal the hub never posts (the in-memory store).
    ChangeHub(std::shared_ptr<platform::CrossProcessSignal> signal, std::string signalName,
              std::chrono::milliseconds postDelay = kPostDelay);
    // Finishes every stream. A post still pending is sent at once.
    ~ChangeHub();
    ChangeHub(const ChangeHub&) = delete;
    ChangeHub& operator=(const ChangeHub&) = delete;

    // A new subscription; it receives only notices published after this call.
    ChangeStream stream();

    // Hands `change` to every current subscriber and, for a posting hub,
    // arranges the cross-process post. Never fails.
    void publish(const StoreChange& change);

    bool postsAcrossProcesses() const noexcept { return m_signal != nullptr; }
    const std::string& signalName() const noexcept { return m_signalName; }
    // A post is scheduled and not yet sent.
    bool isPostPending() const;

    // Listens to `name` through `signal`, which must outlive the stream; see SignalStream.
    static SignalStream signalStream(platform::CrossProcessSignal& signal, const std::string& name);
    // Listens to this hub's own signal name through its signal, which the
    // stream keeps; without a signal the stream never delivers nor finishes.
    SignalStream crossProcessStream() const;

private:
    void postLoop(std::stop_token stop);

    const std::shared_ptr<platform::CrossProcessSignal> m_signal; // null: never posts
    const std::string m_signalName;
    const std::chrono::milliseconds m_postDelay;

    mutable std::mutex m_mutex; // guards the members up to m_poster
    std::condition_variable_any m_postScheduled;
    std::map<std::uint64_t, std::weak_ptr<Channel<StoreChange>>> m_subscribers;
    std::uint64_t m_nextSubscriber = 0;
    bool m_postPending = false;
    std::chrono::steady_clock::time_point m_postDue;

    std::jthread m_poster; // last: stopped and joined before the members above go
};

} // namespace tarq::persistence
