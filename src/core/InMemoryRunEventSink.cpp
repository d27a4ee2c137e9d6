#include "core/InMemoryRunEventSink.h"

namespace tarq {

void InMemoryRunEventSink::emit(const RunEvent& event) {
    std::lock_guard lock(m_mutex);
    RunEvent stored = event;
    stored.seq = ++m_lastSeq[event.runID];
    m_events.push_back(std::move(stored));
}

std::vector<RunEvent> InMemoryRunEventSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RunEvent> InMemoryRunEventSink::events(const std::string& runID) const {
    std::lock_guard lock(m_mutex);
    std::vector<RunEvent> matching;
    for (const auto& event : m_events) {
        if (event.runID == runID)
            matching.push_back(event);
    }
    return matching;
}

} // namespace tarq
