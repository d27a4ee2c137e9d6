#pragma once

#include "core/Redactor.h"
#include "core/RunEvent.h"

#include <string>
#include <vector>

namespace tarq::persistence {

// The events as the timeline stores them. Emitters redact their events too;
// every route to the timeline redacts again, so a secret that slipped past
// one stops here. Done before the database is taken, as no writer waits on it.
inline std::vector<RunEvent> redactedEvents(const std::vector<RunEvent>& events) {
    std::vector<RunEvent> redacted;
    redacted.reserve(events.size());
    for (const auto& event : events)
        redacted.push_back(event.redacted(Redactor::shared()));
    return redacted;
}

// Their data as the timeline stores it, in the same order; encoded before the
// database is taken, for the same reason.
inline std::vector<std::string> serializedData(const std::vector<RunEvent>& events) {
    std::vector<std::string> texts;
    texts.reserve(events.size());
    for (const auto& event : events)
        texts.push_back(event.data.serialized());
    return texts;
}

} // namespace tarq::persistence
