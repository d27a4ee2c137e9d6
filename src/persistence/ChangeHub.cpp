#include "persistence/ChangeHub.h"

#include <utility>
#include <vector>

namespace tarq::persistence {

namespace {

// A stop request ends the wait with nothing, as the deadline does.
template <class T>
std::optional<T> nextBefore(Channel<T>& channel, std::stop_token stop,
                            ChangeStream::Deadline deadline) {
    try {
        return channel.nextUntil(deadline, std::move(stop));
    } catch (const CancellationError&) {
        return std::nullopt;
    }
}

} // namespace

ChangeStream::ChangeStream(std::shared_ptr<Channel<StoreChange>> queue)
    : m_queue(std::move(queue)) {}
ChangeStream::ChangeStream(ChangeStream&&) noexcept = default;
ChangeStream& ChangeStream::operator=(ChangeStream&&) noexcept = default;
ChangeStream::~ChangeStream() = default;

std::optional<StoreChange> ChangeStream::next(std::stop_token stop, Deadline deadline) {
    return nextBefore(*m_queue, std::move(stop), deadline);
}

std::optional<StoreChange> ChangeStream::tryNext() {
    return m_queue->tryNext();
}

bool ChangeStream::isFinished() const {
    return m_queue->isFinished();
}

SignalStream::SignalStream(std::shared_ptr<Channel<std::monostate>> queue,
                           platform::CrossProcessSignal::Observation observation,
                           std::shared_ptr<platform::CrossProcessSignal> signal)
    : m_signal(std::move(signal)), m_queue(std::move(queue)),
      m_observation(std::move(observation)) {}
SignalStream::SignalStream(SignalStream&&) noexcept = default;
SignalStream& SignalStream::operator=(SignalStream&&) noexcept = default;
SignalStream::~SignalStream() = default;

bool SignalStream::next(std::stop_token stop, Deadline deadline) {
    return nextBefore(*m_queue, std::move(stop), deadline).has_value();
}

bool SignalStream::isFinished() const {
    return m_queue->isFinished();
}

ChangeHub::ChangeHub(std::shared_ptr<platform::CrossProcessSignal> signal, std::string signalName,
                     std::chrono::milliseconds postDelay)
    : m_signal(std::move(signal)), m_signalName(std::move(signalName)), m_postDelay(postDelay) {
    if (m_signal)
        m_poster = std::jthread([this](std::stop_token stop) { postLoop(std::move(stop)); });
}

ChangeHub::~ChangeHub() {
    std::vector<std::shared_ptr<Channel<StoreChange>>> queues;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& [key, subscriber] : m_subscribers) {
            if (auto queue = subscriber.lock())
                queues.push_back(std::move(queue));
        }
        m_subscribers.clear();
    }
    for (const auto& queue : queues)
        queue->close();
    // m_poster's destructor stops the loop, which sends a pending post first.
}

ChangeStream ChangeHub::stream() {
    auto queue = std::make_shared<Channel<StoreChange>>(KeepNewest{kBufferLimit});
    std::lock_guard lock(m_mutex);
    m_subscribers.emplace(m_nextSubscriber++, queue);
    return ChangeStream(std::move(queue));
}

void ChangeHub::publish(const StoreChange& change) {
    std::vector<std::shared_ptr<Channel<StoreChange>>> queues;
    bool schedulePost = false;
    {
        std::lock_guard lock(m_mutex);
        // A stream that went away is unsubscribed here, at the first publish after.
        std::erase_if(m_subscribers, [&](const auto& entry) {
            auto queue = entry.second.lock();
            if (!queue)
                return true;
            queues.push_back(std::move(queue));
            return false;
        });
        if (m_signal && !m_postPending) {
            m_postPending = true;
            m_postDue = std::chrono::steady_clock::now() + m_postDelay;
            schedulePost = true;
        }
    }
    for (const auto& queue : queues)
        queue->send(change);
    if (schedulePost)
        m_postScheduled.notify_all();
}

bool ChangeHub::isPostPending() const {
    std::lock_guard lock(m_mutex);
    return m_postPending;
}

void ChangeHub::postLoop(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (!m_postScheduled.wait(lock, stop, [&] { return m_postPending; }))
            return; // stopped with nothing pending
        // Publishes until the due time share this post. A stop (the hub going
        // away) ends the wait early; the post is still sent.
        m_postScheduled.wait_until(lock, stop, m_postDue, [] { return false; });
        m_postPending = false;
        lock.unlock();
        m_signal->post(m_signalName);
        lock.lock();
    }
}

SignalStream ChangeHub::signalStream(platform::CrossProcessSignal& signal,
                                     const std::string& name) {
    auto queue = std::make_shared<Channel<std::monostate>>(KeepNewest{1});
    auto observation = signal.observe(name, [queue] { queue->send(std::monostate{}); });
    if (!observation) {
        queue->close();
        return SignalStream(std::move(queue), nullptr);
    }
    return SignalStream(std::move(queue), std::move(*observation));
}

SignalStream ChangeHub::crossProcessStream() const {
    if (!m_signal)
        return SignalStream(std::make_shared<Channel<std::monostate>>(KeepNewest{1}), nullptr);
    SignalStream stream = signalStream(*m_signal, m_signalName);
    stream.m_signal = m_signal;
    return stream;
}

} // namespace tarq::persistence
