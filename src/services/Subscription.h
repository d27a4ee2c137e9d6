#pragma once

#include "core/Cancellation.h"
#include "core/Channel.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

namespace tarq::services {

// The receiving end of one subscriber's stream (live updates, lists of waiting
// requests). Items arrive in the order the publisher sent them; the stream
// ends when the publisher finishes it. Dropping or cancelling the subscription
// takes it off the publisher, so nothing more is buffered for it. Move-only;
// one consumer thread at a time.
template <class T> class Subscription {
public:
    Subscription(std::shared_ptr<Channel<T>> channel, std::function<void()> unsubscribe)
        : m_channel(std::move(channel)), m_unsubscribe(std::move(unsubscribe)) {}
    Subscription(Subscription&&) noexcept = default;
    Subscription& operator=(Subscription&& other) noexcept {
        if (this != &other) {
            cancel();
            m_channel = std::move(other.m_channel);
            m_unsubscribe = std::move(other.m_unsubscribe);
        }
        return *this;
    }
    ~Subscription() { cancel(); }

    // The next item, waiting for one; nullopt at the end of the stream.
    // Throws CancellationError when `stop` is requested.
    std::optional<T> next(std::stop_token stop = {}) { return m_channel->next(stop); }
    // As next, but nullopt also when the deadline passes (isFinished() tells).
    std::optional<T> nextUntil(Deadline deadline, std::stop_token stop = {}) {
        return m_channel->nextUntil(deadline, stop);
    }
    // A buffered item, without waiting.
    std::optional<T> tryNext() { return m_channel->tryNext(); }
    bool isFinished() const { return m_channel->isFinished(); }
    std::uint64_t droppedCount() const { return m_channel->droppedCount(); }

    // Leaves the publisher and ends the stream after what is buffered.
    void cancel() {
        if (m_unsubscribe)
            std::exchange(m_unsubscribe, nullptr)();
        if (m_channel)
            m_channel->close();
    }

private:
    std::shared_ptr<Channel<T>> m_channel;
    std::function<void()> m_unsubscribe;
};

// The publishing side: the channels of the current subscribers, kept so that
// a subscription that goes away unregisters itself even after the publisher
// is gone. Thread-safe; sending never blocks.
template <class T> class SubscriberList {
public:
    // A new subscriber whose channel keeps at most `keep` items (0: all),
    // given `first` before anything sent later.
    Subscription<T> subscribe(std::size_t keep = 0, std::optional<T> first = std::nullopt) {
        auto channel = keep == 0 ? std::make_shared<Channel<T>>()
                                 : std::make_shared<Channel<T>>(KeepNewest{keep});
        std::uint64_t id = 0;
        {
            std::lock_guard lock(m_state->mutex);
            id = m_state->nextID++;
            m_state->channels.emplace(id, channel);
            if (first)
                channel->send(std::move(*first));
        }
        std::weak_ptr<State> state = m_state;
        return Subscription<T>(channel, [state, id] {
            if (auto held = state.lock()) {
                std::lock_guard lock(held->mutex);
                held->channels.erase(id);
            }
        });
    }

    // Sends `value` to every current subscriber.
    void sendAll(const T& value) {
        std::lock_guard lock(m_state->mutex);
        for (const auto& [id, channel] : m_state->channels)
            channel->send(value);
    }

    // Ends every stream and forgets the subscribers.
    void finishAll() {
        std::map<std::uint64_t, std::shared_ptr<Channel<T>>> channels;
        {
            std::lock_guard lock(m_state->mutex);
            channels.swap(m_state->channels);
        }
        for (const auto& [id, channel] : channels)
            channel->close();
    }

    std::size_t count() const {
        std::lock_guard lock(m_state->mutex);
        return m_state->channels.size();
    }

private:
    struct State {
        mutable std::mutex mutex; // guards the members below
        std::uint64_t nextID = 0;
        std::map<std::uint64_t, std::shared_ptr<Channel<T>>> channels;
    };
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

} // namespace tarq::services
