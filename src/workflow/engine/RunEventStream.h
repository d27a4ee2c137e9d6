#pragma once

#include "workflow/engine/WorkflowClock.h"

#include "core/JSONValue.h"
#include "core/RunEvent.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace tarq::workflow {

// The events of one run on their way to the sink: emitting puts an event into
// an unbounded buffer and never waits; a pump thread hands them on in
// emission order. The pump wakes kPause after the first event of a burst and
// then hands on everything buffered as one batch (RunEventSink::emitAll), so a
// burst of events costs one wake-up and one write rather than one each. A
// burst that a flush took meanwhile ends there: the events buffered after it
// start the next burst, which gets its own pause. flush hands on the buffer at once on the caller's thread, so
// a checkpoint never reaches the store ahead of the events that led to it.
// The sink is called by one thread at a time. Without a sink events are
// dropped. emit and flush may be called from any thread; start and finish by
// the run that owns the stream.
class RunEventStream {
public:
    RunEventStream(std::string runID, std::shared_ptr<RunEventSink> sink,
                   std::shared_ptr<WorkflowClock> clock);
    ~RunEventStream(); // finishes
    RunEventStream(const RunEventStream&) = delete;
    RunEventStream& operator=(const RunEventStream&) = delete;

    // Starts the pump; a second call does nothing.
    void start();

    // Buffers the event with the run id, seq 0 and the clock's time; it gets
    // a fresh UUID and is redacted (text and data) when handed on. Without a sink, or after
    // finish, the event is dropped.
    void emit(RunEvent::Kind kind, std::optional<std::string> stepID, std::string_view text,
              JSONValue data = {});

    // A sink whose emit buffers the event as emit does, keeping its kind,
    // step, text, data and time: for a tool layer that writes the run's
    // events itself, so that they keep their place among the run's own.
    // Valid while the stream lives; null without a sink.
    const std::shared_ptr<RunEventSink>& buffering() const { return m_buffering; }

    // Returns once every event emitted before the call has been handed to the
    // sink, whether by this call or by the pump.
    void flush();
    // As flush, but the events still buffered (given their ids and redacted,
    // as the sink would get them) go to `take` instead, on the caller's
    // thread; `take` must store them and is called even when there are none.
    void flushInto(const std::function<void(const std::vector<RunEvent>&)>& take);

    // Closes the stream and returns once every buffered event has been handed
    // to the sink. Later calls return at once.
    void finish();

private:
    class Buffering;
    void buffer(RunEvent event);
    void pump(std::stop_token draining);
    void handOnBuffered();
    // The buffer, emptied, with ids and redaction; needs m_handing.
    std::vector<RunEvent> takeBuffered();

    const std::string m_runID;
    const std::shared_ptr<RunEventSink> m_sink;
    const std::shared_ptr<WorkflowClock> m_clock;
    std::shared_ptr<RunEventSink> m_buffering;

    // How long the pump waits after the first event of a burst: long enough
    // that a short step's checkpoint usually takes its events along (one write
    // instead of two) even while other runs make each step wait several
    // milliseconds for its audit sync, short enough that nobody watching sees it.
    static constexpr std::chrono::milliseconds kPause{25};

    std::mutex m_mutex; // guards the buffer, m_burstStart and m_closed
    std::condition_variable m_ready;
    std::vector<RunEvent> m_buffer;
    // When the first event still buffered was buffered.
    std::chrono::steady_clock::time_point m_burstStart;
    bool m_closed = false;

    // Held while a batch is taken from the buffer and handed on, so batches
    // reach the sink whole and in order whoever hands them on.
    std::mutex m_handing;

    std::stop_source m_draining; // ends the pump's pauses once the stream is finished
    std::thread m_pump;          // started by start, joined by finish
};

} // namespace tarq::workflow
