#pragma once

#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq {

class Redactor;

// One thing that happened in a run, numbered within its run. Identified by
// `id`. What each emitter puts into `text` and `data` is its own business; the
// record changes nothing. An event leaves its emitter `redacted()`, and the
// store redacts it again as it writes, so no route keeps a secret in it.
struct RunEvent {
    // Stored by case name.
    enum class Kind {
        statusChanged,
        userMessage,
        assistantText,
        reasoningSummary,
        planUpdated,
        toolRequested,
        toolProgress,
        toolFinished, // in any outcome
        approvalRequested,
        approvalResolved, // an approval or a plan review was answered
        stepStarted,
        stepFinished,
        verification,
        usage,
        retry,
        checkpoint, // also the trimming of an agent's conversation history
        memory,
        log,
        error,
        receipt,
    };

    std::string id; // a fresh UUID
    std::string runID;
    std::int64_t seq = 0; // 0 when built; the sink numbers it when storing
    Date timestamp;       // when the emitter built it
    Kind kind = Kind::log;
    std::optional<std::string> stepID; // the workflow step, when tied to one
    std::string text;
    JSONValue data; // null when the event carries none

    // The event with its text and every string of its data (member names
    // included) redacted by `redactor`; no member is hidden for its name.
    RunEvent redacted(const Redactor& redactor) const;

    bool operator==(const RunEvent&) const = default;
};
TARQ_ENUM(RunEvent::Kind, statusChanged, userMessage, assistantText, reasoningSummary, planUpdated,
          toolRequested, toolProgress, toolFinished, approvalRequested, approvalResolved,
          stepStarted, stepFinished, verification, usage, retry, checkpoint, memory, log, error,
          receipt);
TARQ_CODABLE(RunEvent, id, runID, seq, timestamp, kind, stepID, text, data);

// Where runs report their events; the store in the running system. emit is
// called from several threads at once.
class RunEventSink {
public:
    virtual ~RunEventSink() = default;

    // Stores the event with the next number of its run (one more than the
    // highest stored, so a run's first event is 1), worked out in the same
    // write, whatever `seq` the emitter passed. Must not throw: a sink that
    // cannot store an event logs its kind, run and the cause, and returns.
    virtual void emit(const RunEvent& event) = 0;
    // Stores the events in the given order, each as emit would; a sink that
    // can (the store) writes them together, in one transaction. Must not throw.
    virtual void emitAll(const std::vector<RunEvent>& events) {
        for (const auto& event : events)
            emit(event);
    }
};

} // namespace tarq
