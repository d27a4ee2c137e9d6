#include "workflow/RunEventStream.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/Sleep.h"
#include "core/UUID.h"

#include <chrono>
#include <utility>

namespace tarq::workflow {

RunEventStream::RunEventStream(std::string runID, std::shared_ptr<RunEventSink> sink,
                               std::shared_ptr<WorkflowClock> clock)
    : m_runID(std::move(runID)), m_sink(std::move(sink)), m_clock(std::move(clock)),
      m_channel(std::make_shared<Channel<RunEvent>>())
{
}

RunEventStream::~RunEventStream()
{
    finish();
}

void RunEventStream::start()
{
    if (m_pump.joinable())
        return;
    m_pump = std::thread([channel = m_channel, sink = m_sink, draining = m_draining.get_token()] {
        const auto handOn = [&sink](RunEvent& event) {
            // Made here rather than in emit, off the steps' threads.
            event.id = randomUUIDString();
            event.text = Redactor::shared().redact(event.text);
            try {
                sink->emit(event);
            } catch (const std::exception& error) {
                // A sink must not throw; one that does loses only this event.
                Logger("workflow").error("the event sink failed on a {} event: {}",
                                         enumName(event.kind), error.what());
            }
        };
        while (auto event = channel->next(std::stop_token{})) {
            handOn(*event);
            while (auto buffered = channel->tryNext())
                handOn(*buffered);
            sleepFor(std::chrono::milliseconds(1), draining);
        }
    });
}

void RunEventStream::emit(RunEvent::Kind kind, std::optional<std::string> stepID,
                          std::string_view text, JSONValue data)
{
    if (!m_sink)
        return;
    RunEvent event;
    event.runID = m_runID;
    event.timestamp = m_clock->now();
    event.kind = kind;
    event.stepID = std::move(stepID);
    event.text = std::string(text);
    event.data = std::move(data);
    m_channel->send(std::move(event));
}

void RunEventStream::finish()
{
    m_channel->close();
    m_draining.request_stop();
    if (m_pump.joinable())
        m_pump.join();
}

} // namespace tarq::workflow
