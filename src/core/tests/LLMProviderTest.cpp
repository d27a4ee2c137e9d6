#include "core/LLMProvider.h"

#include "core/LLMError.h"

#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

namespace tarq {
namespace {

using Event = LLMStreamEvent;

const LLMError kBrokeOff =
    LLMError::network("The response stream ended before the completion was finished.");

// Plays its events, then ends or, when told to, throws kBrokeOff.
class ScriptedStream : public LLMEventStream {
public:
    ScriptedStream(std::vector<Event> events, bool failsAtEnd)
        : m_events(std::move(events)), m_failsAtEnd(failsAtEnd) {}

    std::optional<Event> next() override {
        if (m_next < m_events.size())
            return m_events[m_next++];
        if (m_failsAtEnd)
            throw kBrokeOff;
        return std::nullopt;
    }

private:
    std::vector<Event> m_events;
    bool m_failsAtEnd;
    std::size_t m_next = 0;
};

class ScriptedProvider : public LLMProvider {
public:
    std::vector<Event> events;
    bool failsAtEnd = false;
    std::stop_token seenStop;

    ProviderID id() const override { return ProviderID{"scripted"}; }
    std::vector<ModelInfo> listModels(std::stop_token) override { return {}; }
    std::unique_ptr<LLMEventStream> stream(const LLMRequest&, std::stop_token stop) override {
        seenStop = stop;
        return std::make_unique<ScriptedStream>(events, failsAtEnd);
    }
};

const LLMToolUse kUse{"u1", "t", JSONValue()};
const LLMToolUse kOtherUse{"u2", "t", JSONValue()};

LLMResponse completed(std::vector<Event> events) {
    ScriptedProvider provider;
    provider.events = std::move(events);
    return provider.complete(LLMRequest{.model = "m1"}, nullptr, {});
}

TEST(LLMProviderTest, FoldsTextAroundToolUses) {
    const LLMResponse response = completed(
        {Event::TextDelta{"Hel"}, Event::ToolUseStarted{0, "u1", "t"}, Event::TextDelta{"lo"},
         Event::ToolUseInputDelta{0, "{"}, Event::ToolUse{kUse}, Event::TextDelta{"Done"},
         Event::ReasoningSummaryDelta{"think"}, Event::Stop{LLMStopReason::endTurn}});
    EXPECT_EQ(response.content,
              (std::vector<LLMContent>{LLMContent::Text{"Hello"}, LLMContent::ToolUse{kUse},
                                       LLMContent::Text{"Done"}}));
    EXPECT_EQ(response.stopReason, LLMStopReason::endTurn);
    EXPECT_EQ(response.reasoningSummary, "think");
    EXPECT_EQ(response.model, "m1");
}

TEST(LLMProviderTest, EdgesOfTheFold) {
    const LLMResponse empty = completed({});
    EXPECT_EQ(empty, (LLMResponse{.model = "m1"}));
    EXPECT_EQ(empty.stopReason, LLMStopReason::other);

    const TokenUsage second{.inputTokens = 2};
    EXPECT_EQ(completed({Event::Usage{{.inputTokens = 1}}, Event::Usage{second}}).usage, second);

    EXPECT_TRUE(completed({Event::TextDelta{""}, Event::TextDelta{""}}).content.empty());
    EXPECT_EQ(completed({Event::ToolUse{kUse}, Event::ToolUse{kOtherUse}}).content,
              (std::vector<LLMContent>{LLMContent::ToolUse{kUse}, LLMContent::ToolUse{kOtherUse}}));
    EXPECT_EQ(
        completed({Event::Stop{LLMStopReason::maxTokens}, Event::Stop{LLMStopReason::refusal}})
            .stopReason,
        LLMStopReason::refusal);
}

TEST(LLMProviderTest, AStreamErrorReachesTheCallerAfterTheCallbackSawEachEvent) {
    ScriptedProvider provider;
    provider.events = {Event::TextDelta{"a"}, Event::ToolUse{kUse}, Event::TextDelta{"b"}};
    provider.failsAtEnd = true;
    std::vector<Event> seen;
    std::stop_source stop;
    const auto error = test::thrown<LLMError>([&] {
        provider.complete(
            LLMRequest{.model = "m1"}, [&](const Event& event) { seen.push_back(event); },
            stop.get_token());
    });
    EXPECT_EQ(error, kBrokeOff);
    EXPECT_EQ(seen, provider.events);
    stop.request_stop();
    EXPECT_TRUE(provider.seenStop.stop_requested()) << "the caller's token reaches the stream";
}

} // namespace
} // namespace tarq
