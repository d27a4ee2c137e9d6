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

// The cross-process signal as a notice feed.
class SignalStreamFeed final : public Feed<Notice> {
public:
    explicit SignalStreamFeed(persistence::SignalStream stream) : m_stream(std::move(stream)) {}
    std::optional<Notice> next(std::stop_token stop) override {
        return m_stream.next(stop) ? std::optional<Notice>(Notice{}) : std::nullopt;
    }

private:
    persistence::SignalStream m_stream;
};

} // namespace tarq::ui
