#include "workflow/engine/RunEventStream.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/Sleep.h"
#include "core/UUID.h"

#include <chrono>
#include <utility>

namespace tarq::workflow {

class RunEventStream::Buffering final : public RunEventSink {
public:
    explicit Buffering(RunEventStream& stream) : m_stream(stream) {}
    void emit(const RunEvent& event) override { m_stream.buffer(event); }

private:
    RunEventStream& m_stream;
};

RunEventStream::RunEventStream(std::string runID, std::shared_ptr<RunEventSink> sink,
                               std::shared_ptr<WorkflowClock> clock)
    : m_runID(std::move(runID)), m_sink(std::move(sink)), m_clock(std::move(clock)),
      m_buffering(m_sink ? std::make_shared<Buffering>(*this) : nullptr)
{
}

RunEventStream::~RunEventStream()
{
    finish();
}

void RunEventStream::start()
{
    if (m_pump.joinable() || !m_sink)
        return;
    m_pump = std::thread([this, draining = m_draining.get_token()] { pump(draining); });
}

void RunEventStream::pump(std::stop_token draining)
{
    for (;;) {
        std::chrono::steady_clock::time_point due;
        {
            std::unique_lock lock(m_mutex);
            m_ready.wait(lock, [this] { return !m_buffer.empty() || m_closed; });
            if (m_buffer.empty())
                return; // closed and drained
            due = m_burstStart + kPause;
        }
        // A pause first: the rest of the burst (a step's tool events, its
        // end) gathers meanwhile, often to be taken by the step's checkpoint.
        if (sleepUntil(due, draining)) {
            std::lock_guard lock(m_mutex);
            // The burst was taken by a flush meanwhile: the events buffered
            // since started a burst of their own, which gets its own pause.
            if (!m_buffer.empty() && m_burstStart + kPause > std::chrono::steady_clock::now())
                continue;
        }
        handOnBuffered();
    }
}

std::vector<RunEvent> RunEventStream::takeBuffered()
{
    std::vector<RunEvent> batch;
    {
        std::lock_guard lock(m_mutex);
        batch.swap(m_buffer);
    }
    for (auto& event : batch) {
        // Made here rather than in emit, off the steps' threads.
        event.id = randomUUIDString();
        event = event.redacted(Redactor::shared());
    }
    return batch;
}

void RunEventStream::handOnBuffered()
{
    std::lock_guard handing(m_handing);
    const auto batch = takeBuffered();
    if (batch.empty())
        return;
    try {
        m_sink->emitAll(batch);
    } catch (const std::exception& error) {
        // A sink must not throw; one that does loses only this batch.
        Logger("workflow").error("the event sink failed on {} events from a {} event: {}",
                                 batch.size(), enumName(batch.front().kind), error.what());
    }
}

void RunEventStream::flushInto(const std::function<void(const std::vector<RunEvent>&)>& take)
{
    std::lock_guard handing(m_handing);
    take(takeBuffered());
}

void RunEventStream::emit(RunEvent::Kind kind, std::optional<std::string> stepID,
                          std::string_view text, JSONValue data)
{
    if (!m_sink)
        return;
    RunEvent event;
    event.timestamp = m_clock->now();
    event.kind = kind;
    event.stepID = std::move(stepID);
    event.text = std::string(text);
    event.data = std::move(data);
    buffer(std::move(event));
}

void RunEventStream::buffer(RunEvent event)
{
    if (!m_sink)
        return;
    event.runID = m_runID;
    std::lock_guard lock(m_mutex);
    if (m_closed)
        return;
    const bool wasEmpty = m_buffer.empty();
    if (wasEmpty)
        m_burstStart = std::chrono::steady_clock::now();
    m_buffer.push_back(std::move(event));
    if (wasEmpty)
        m_ready.notify_one();
}

void RunEventStream::flush()
{
    if (m_sink)
        handOnBuffered();
}

void RunEventStream::finish()
{
    {
        std::lock_guard lock(m_mutex);
        m_closed = true;
    }
    m_ready.notify_all();
    m_draining.request_stop();
    if (m_pump.joinable())
        m_pump.join();
    // Without a pump (never started) the buffer is handed on here.
    flush();
}

} // namespace tarq::workflow
