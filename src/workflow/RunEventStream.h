#pragma once

#include "workflow/WorkflowClock.h"

#include "core/Channel.h"
#include "core/JSONValue.h"
#include "core/RunEvent.h"

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>

namespace tarq::workflow {

// The events of one run on their way to the sink: emitting puts an event into
// an unbounded buffer and never waits; one pump thread, the only caller of the
// sink, hands them on one at a time in emission order. The pump wakes at most
// about once a millisecond and then hands on everything buffered, so a burst
// of events costs one wake-up rather than one each. Without a sink events are
// dropped. emit may be called from any thread; start and finish by the
// run that owns the stream.
class RunEventStream {
public:
    RunEventStream(std::string runID, std::shared_ptr<RunEventSink> sink,
                   std::shared_ptr<WorkflowClock> clock);
    ~RunEventStream(); // finishes
    RunEventStream(const RunEventStream&) = delete;
    RunEventStream& operator=(const RunEventStream&) = delete;

    // Starts the pump; a second call does nothing.
    void start();

    // Buffers the event with the run id, seq 0 and the clock's time; the pump
    // gives it a fresh UUID and redacts its text before the sink sees it.
    // Without a sink, or after finish, the event is dropped.
    void emit(RunEvent::Kind kind, std::optional<std::string> stepID, std::string_view text,
              JSONValue data = {});

    // Closes the stream and returns once the pump has handed every buffered
    // event to the sink. Later calls return at once.
    void finish();

private:
    const std::string m_runID;
    const std::shared_ptr<RunEventSink> m_sink;
    const std::shared_ptr<WorkflowClock> m_clock;
    const std::shared_ptr<Channel<RunEvent>> m_channel;
    std::stop_source m_draining; // ends the pump's pauses once the stream is finished
    std::thread m_pump;          // started by start, joined by finish
};

} // namespace tarq::workflow
