#include "tests/support/RecordingSink.h"

namespace tarq::test {

void RecordingSink::emit(const RunEvent& event) {
    std::lock_guard lock(m_mutex);
    m_events.push_back(event);
}

std::vector<RunEvent> RecordingSink::events() const {
    std::lock_guard lock(m_mutex);
    return m_events;
}

std::vector<RunEvent> RecordingSink::events(RunEvent::Kind kind) const {
    std::vector<RunEvent> out;
    for (const auto& event : events()) {
        if (event.kind == kind)
            out.push_back(event);
    }
    return out;
}

std::vector<std::string> RecordingSink::texts(RunEvent::Kind kind) const {
    std::vector<std::string> out;
    for (const auto& event : events(kind))
        out.push_back(event.text);
    return out;
}

} // namespace tarq::test
