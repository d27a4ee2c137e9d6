#pragma once

#include "core/RunEvent.h"

#include <mutex>
#include <string>
#include <vector>

namespace tarq::test {

// A run event sink that keeps every event it gets, in arrival order. Callable
// from any thread.
class RecordingSink final : public RunEventSink {
public:
    void emit(const RunEvent& event) override;
    std::vector<RunEvent> events() const;
    std::vector<RunEvent> events(RunEvent::Kind kind) const;
    std::vector<std::string> texts(RunEvent::Kind kind) const;

private:
    mutable std::mutex m_mutex; // guards m_events
    std::vector<RunEvent> m_events;
};

} // namespace tarq::test
