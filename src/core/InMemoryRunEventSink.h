#pragma once

#include "core/RunEvent.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tarq {

// A RunEventSink that keeps events in memory, numbering each run's events in
// the same locked write that stores them, as the store does. For tests and for
// code that runs without a store. Callable from any thread.
class InMemoryRunEventSink final : public RunEventSink {
public:
    void emit(const RunEvent& event) override;

    // Every stored event, in the order they were stored.
    std::vector<RunEvent> events() const;
    // The events of one run, by `seq`.
    std::vector<RunEvent> events(const std::string& runID) const;

private:
    mutable std::mutex m_mutex; // guards the members below
    std::vector<RunEvent> m_events;
    std::map<std::string, std::int64_t, std::less<>> m_lastSeq;
};

} // namespace tarq
