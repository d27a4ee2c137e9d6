#pragma once

#include "ui/AppServices.h"

#include "persistence/ChangeHub.h"

#include <memory>
#include <utility>

namespace tarq::ui {

// This process's store changes as a notice feed.
class ChangeStreamFeed final : public Feed<Notice> {
public:
    explicit ChangeStreamFeed(persistence::ChangeStream stream) : m_stream(std::move(stream)) {}
    std::optional<Notice> next(std::stop_token stop) override {
        return m_stream.next(stop) ? std::optional<Notice>(Notice{}) : std::nullopt;
    }

private:
    persistence::ChangeStream m_stream;
};

// The cross-process signal as a notice feed; holds the signal (when given)
// for as long as the stream needs it.
class SignalStreamFeed final : public Feed<Notice> {
public:
    explicit SignalStreamFeed(persistence::SignalStream stream,
                              std::shared_ptr<platform::CrossProcessSignal> signal = nullptr)
        : m_signal(std::move(signal)), m_stream(std::move(stream)) {}
    std::optional<Notice> next(std::stop_token stop) override {
        return m_stream.next(stop) ? std::optional<Notice>(Notice{}) : std::nullopt;
    }

private:
    std::shared_ptr<platform::CrossProcessSignal> m_signal;
    persistence::SignalStream m_stream; // after the signal: cancelled first
};

} // namespace tarq::ui
