#include "workflow/engine/RunEventStream.h"

#include "core/InMemoryRunEventSink.h"

#include "tests/support/Eventually.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tarq::workflow {
namespace {

// Slow enough that the pump is usually mid-batch when the test flushes;
// records whether two calls ever overlapped.
class SlowSink final : public RunEventSink {
public:
    void emit(const RunEvent& event) override
    {
        if (m_inCall.exchange(true))
            m_overlapped = true;
        std::this_thread::sleep_for(std::chrono::microseconds(50));
        {
            std::lock_guard lock(m_mutex);
            m_texts.push_back(event.text);
        }
        m_inCall = false;
    }
    std::vector<std::string> texts()
    {
        std::lock_guard lock(m_mutex);
        return m_texts;
    }
    bool overlapped() const { return m_overlapped; }

private:
    std::atomic<bool> m_inCall{false};
    std::atomic<bool> m_overlapped{false};
    std::mutex m_mutex;
    std::vector<std::string> m_texts;
};

TEST(RunEventStreamTest, HandsOnTextAndDataRedacted) {
    const std::string key = "sk-abcdefghijklmnopqrstuvwxyz";
    auto sink = std::make_shared<InMemoryRunEventSink>();
    RunEventStream stream("run", sink, std::make_shared<SystemWorkflowClock>());
    stream.start();
    stream.emit(RunEvent::Kind::stepFinished, "fetch", "used " + key,
                JSONValue::object({{"outputs", JSONValue::object({{"header", "key " + key}})}}));
    stream.finish();
    const auto events = sink->events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].text, "used «redacted»");
    EXPECT_EQ(events[0].data,
              JSONValue::object({{"outputs", JSONValue::object({{"header", "key «redacted»"}})}}));
}

TEST(RunEventStreamTest, FlushHandsOnEverythingEmittedBeforeItInOrderWhileThePumpRuns)
{
    auto sink = std::make_shared<SlowSink>();
    RunEventStream stream("run", sink, std::make_shared<SystemWorkflowClock>());
    stream.start();
    constexpr int kEvents = 400;
    for (int index = 0; index < kEvents; ++index) {
        stream.emit(RunEvent::Kind::log, std::nullopt, std::to_string(index));
        if (index % 7 == 0) {
            stream.flush();
            ASSERT_EQ(sink->texts().size(), static_cast<std::size_t>(index + 1));
        }
    }
    stream.finish();
    const auto texts = sink->texts();
    ASSERT_EQ(texts.size(), static_cast<std::size_t>(kEvents));
    for (int index = 0; index < kEvents; ++index)
        EXPECT_EQ(texts[index], std::to_string(index));
    EXPECT_FALSE(sink->overlapped());
}

TEST(RunEventStreamTest, FinishHandsOnWhatANeverStartedStreamHoldsAndLaterEventsAreDropped)
{
    auto sink = std::make_shared<SlowSink>();
    RunEventStream stream("run", sink, std::make_shared<SystemWorkflowClock>());
    stream.emit(RunEvent::Kind::log, std::nullopt, "kept");
    stream.finish();
    stream.emit(RunEvent::Kind::log, std::nullopt, "late");
    stream.flush();
    EXPECT_EQ(sink->texts(), std::vector<std::string>{"kept"});
}

// Records each batch the stream hands on.
class BatchSink final : public RunEventSink {
public:
    void emit(const RunEvent& event) override { m_batches.push_back({event}); }
    void emitAll(const std::vector<RunEvent>& events) override { m_batches.push_back(events); }
    std::vector<std::vector<RunEvent>> m_batches;
};

// A flush that takes a burst while the pump pauses for it ends the burst:
// the events emitted after it still reach the sink without a flush, together,
// however often a flush comes first.
TEST(RunEventStreamTest, ThePumpHandsOnWhatFollowsABurstAFlushTook)
{
    auto sink = std::make_shared<InMemoryRunEventSink>();
    RunEventStream stream("run", sink, std::make_shared<SystemWorkflowClock>());
    stream.start();
    for (int round = 0; round < 20; ++round) {
        stream.emit(RunEvent::Kind::stepStarted, "fetch", "started");
        stream.flush();
        stream.emit(RunEvent::Kind::toolRequested, "fetch", "requested");
        stream.emit(RunEvent::Kind::toolFinished, "fetch", "finished");
        const auto wanted = std::size_t(3 * (round + 1));
        ASSERT_TRUE(tarq::test::eventually([&] { return sink->events().size() == wanted; }))
            << "round " << round << ": " << sink->events().size() << " of " << wanted;
    }
    stream.finish();
    const auto events = sink->events();
    for (std::size_t index = 0; index < events.size(); ++index)
        EXPECT_EQ(events[index].text, (std::vector<std::string>{"started", "requested", "finished"})[index % 3]);
}

// What a tool layer writes through the stream's buffering sink keeps its place
// among the run's own events, its time and its content, takes the stream's
// run, and is handed on in the same batch as them.
TEST(RunEventStreamTest, EventsOfTheToolLayerJoinTheRunsBatchInPlace)
{
    auto sink = std::make_shared<BatchSink>();
    RunEventStream stream("run", sink, std::make_shared<SystemWorkflowClock>());
    stream.emit(RunEvent::Kind::stepStarted, "fetch", "started");
    RunEvent requested;
    requested.runID = "elsewhere";
    requested.kind = RunEvent::Kind::toolRequested;
    requested.timestamp = Date::fromReferenceSeconds(5);
    requested.text = "files.read";
    requested.data = JSONValue::object({{"callID", "c1"}});
    ASSERT_NE(stream.buffering(), nullptr);
    stream.buffering()->emit(requested);
    stream.emit(RunEvent::Kind::stepFinished, "fetch", "finished");
    stream.flush();
    ASSERT_EQ(sink->m_batches.size(), 1u);
    const auto& batch = sink->m_batches.front();
    ASSERT_EQ(batch.size(), 3u);
    EXPECT_EQ(batch[0].text, "started");
    EXPECT_EQ(batch[2].text, "finished");
    const RunEvent& tool = batch[1];
    EXPECT_EQ(tool.runID, "run");
    EXPECT_EQ(tool.kind, RunEvent::Kind::toolRequested);
    EXPECT_EQ(tool.timestamp, Date::fromReferenceSeconds(5));
    EXPECT_EQ(tool.stepID, std::nullopt);
    EXPECT_EQ(tool.text, "files.read");
    EXPECT_EQ(tool.data, requested.data);

    RunEventStream silent("run", nullptr, std::make_shared<SystemWorkflowClock>());
    EXPECT_EQ(silent.buffering(), nullptr) << "without a sink the tool layer keeps its own";
}

} // namespace
} // namespace tarq::workflow
