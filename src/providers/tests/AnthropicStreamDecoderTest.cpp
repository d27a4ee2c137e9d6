#include "providers/AnthropicStreamDecoder.h"

#include "core/LLMError.h"
#include "tests/support/Printers.h"
#include "tests/support/Thrown.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace tarq::providers {
namespace {

using Event = LLMStreamEvent;
using Events = std::vector<LLMStreamEvent>;

SSEEvent sse(std::string data, std::optional<std::string> name = std::nullopt) {
    return SSEEvent{std::move(name), std::move(data), std::nullopt, std::nullopt};
}

class AnthropicStreamDecoderTest : public ::testing::Test {
protected:
    AnthropicStreamDecoder decoder{
        "claude-test", [](std::string_view text) { return "<" + std::string(text) + ">"; }};

    Events handle(const std::string& data) { return decoder.handle(sse(data)); }
    // Feeds each event and returns everything they produced, in order.
    Events feed(std::initializer_list<std::string> data) {
        Events all;
        for (const auto& item : data)
            for (auto& event : handle(item))
                all.push_back(std::move(event));
        return all;
    }
    std::optional<LLMError> failure(const std::string& data) {
        return test::thrown<LLMError>([&] { handle(data); });
    }
};

std::string blockStart(int index, const std::string& block) {
    return R"({"type":"content_block_start","index":)" + std::to_string(index) +
           R"(,"content_block":)" + block + "}";
}
std::string blockDelta(int index, const std::string& delta) {
    return R"({"type":"content_block_delta","index":)" + std::to_string(index) + R"(,"delta":)" +
           delta + "}";
}
std::string blockStop(int index) {
    return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
}
std::string toolStart(int index, const std::string& id, const std::string& input = "{}") {
    return blockStart(index, R"({"type":"tool_use","id":")" + id + R"(","name":"search","input":)" +
                                 input + "}");
}
std::string jsonDelta(int index, const std::string& fragment) {
    return blockDelta(index, R"({"type":"input_json_delta","partial_json":)" +
                                 JSONValue(fragment).serialized() + "}");
}
std::string messageDelta(const std::string& stopReason, int outputTokens = 0) {
    return R"({"type":"message_delta","delta":{"stop_reason":")" + stopReason +
           R"("},"usage":{"output_tokens":)" + std::to_string(outputTokens) + "}}";
}
const std::string kMessageStop = R"({"type":"message_stop"})";

TEST_F(AnthropicStreamDecoderTest, DecodesATypicalToolCallingAnswer) {
    const Events events = feed({
        R"({"type":"message_start","message":{"usage":{"input_tokens":10,"cache_read_input_tokens":5}}})",
        blockStart(0, R"({"type":"text","text":""})"),
        blockDelta(0, R"({"type":"text_delta","text":"Let me look."})"),
        blockStop(0),
        toolStart(1, "toolu_1"),
        jsonDelta(1, R"({"q":)"),
        jsonDelta(1, R"("cats"})"),
        blockStop(1),
        messageDelta("tool_use", 7),
        kMessageStop,
    });
    const TokenUsage start{.inputTokens = 10, .cacheReadTokens = 5};
    const TokenUsage final{.inputTokens = 10, .outputTokens = 7, .cacheReadTokens = 5};
    const LLMToolUse use{"toolu_1", "search", JSONValue::object({{"q", "cats"}})};
    EXPECT_EQ(events, (Events{Event::Usage{start}, Event::TextDelta{"Let me look."},
                              Event::ToolUseStarted{0, "toolu_1", "search"},
                              Event::ToolUseInputDelta{0, R"({"q":)"},
                              Event::ToolUseInputDelta{0, R"("cats"})"}, Event::ToolUse{use},
                              Event::Usage{final}, Event::Stop{LLMStopReason::toolUse}}));
    EXPECT_TRUE(decoder.finished());
    EXPECT_TRUE(decoder.thinkingByToolUse().empty());
}

TEST_F(AnthropicStreamDecoderTest, FinishedAndUnknownEventsYieldNothing) {
    EXPECT_TRUE(handle(R"({"type":"ping"})").empty());
    EXPECT_TRUE(
        handle(
            R"({"type":"content_block_start","index":"0","content_block":{"type":"text","text":"x"}})")
            .empty())
        << "an index that is not an integer";
    EXPECT_TRUE(handle(blockDelta(9, R"({"type":"input_json_delta","partial_json":"{"})")).empty())
        << "a delta for an index without a block";
    EXPECT_EQ(handle(blockDelta(9, R"({"type":"text_delta","text":"t"})")),
              (Events{Event::TextDelta{"t"}}))
        << "text deltas are not checked against their block";
    // No type member: the event name stands in.
    EXPECT_EQ(decoder.handle(sse("{}", "message_stop")),
              (Events{Event::Stop{LLMStopReason::other}}));
    EXPECT_TRUE(decoder.finished());
    EXPECT_TRUE(handle("not json").empty());
    EXPECT_TRUE(handle(blockDelta(0, R"({"type":"text_delta","text":"late"})")).empty());
}

TEST_F(AnthropicStreamDecoderTest, EventDataThatIsNotJSONFailsNamingTheEvent) {
    const struct {
        std::string data;
        std::optional<std::string> name;
        std::string text;
    } rows[] = {
        {"{oops", std::nullopt, "A stream event was not valid JSON (unnamed)."},
        {"", "message_delta", "A stream event was not valid JSON (message_delta)."},
    };
    for (const auto& row : rows) {
        const auto error = test::thrown<LLMError>([&] { decoder.handle(sse(row.data, row.name)); });
        EXPECT_EQ(error, LLMError::decoding(row.text)) << row.text;
        EXPECT_FALSE(decoder.finished());
    }
}

TEST_F(AnthropicStreamDecoderTest, ToolInputComesFromDeltasElseFromTheStart) {
    const Events events = feed({
        toolStart(0, "a", R"({"city":"Oslo"})"),
        blockStop(0), // start's object, no deltas
        toolStart(1, "b"),
        blockStop(1), // nothing at all
        toolStart(2, "c", R"({"ignored":true})"),
        jsonDelta(2, R"({"n":1})"),
        blockStop(2),
        jsonDelta(2, "x"), // after its stop: no block
        messageDelta("tool_use"),
    });
    std::vector<LLMToolUse> uses;
    for (const auto& event : events)
        if (const auto* use = event.as<Event::ToolUse>())
            uses.push_back(use->use);
    EXPECT_EQ(uses, (std::vector<LLMToolUse>{
                        {"a", "search", JSONValue::object({{"city", "Oslo"}})},
                        {"b", "search", JSONValue::object()},
                        {"c", "search", JSONValue::object({{"n", 1}})},
                    }));
}

TEST_F(AnthropicStreamDecoderTest, ToolOrdinalsCountToolsNotBlocks) {
    const Events events = feed({blockStart(0, R"({"type":"text"})"), toolStart(1, "a"),
                                blockStart(2, R"({"type":"text"})"), toolStart(3, "b"),
                                jsonDelta(3, "{}"), jsonDelta(3, "")});
    EXPECT_EQ(events,
              (Events{Event::ToolUseStarted{0, "a", "search"},
                      Event::ToolUseStarted{1, "b", "search"}, Event::ToolUseInputDelta{1, "{}"}}))
        << "an empty fragment yields nothing";
}

TEST_F(AnthropicStreamDecoderTest, BrokenToolInputFailsUnlessTheAnswerWasCutOff) {
    const struct {
        const char* stopReason;
        bool fails;
    } rows[] = {{"tool_use", true}, {"end_turn", true}, {"max_tokens", false}, {"refusal", false}};
    for (const auto& row : rows) {
        AnthropicStreamDecoder fresh("m", nullptr);
        for (const auto& data :
             {toolStart(0, "a"), jsonDelta(0, R"({"q":"unterminated)"), blockStop(0),
              toolStart(1, "b"), jsonDelta(1, "[1]"), blockStop(1), messageDelta(row.stopReason)})
            fresh.handle(sse(data));
        std::optional<Events> events;
        const auto error =
            test::thrown<LLMError>([&] { events = fresh.handle(sse(kMessageStop)); });
        if (row.fails) {
            EXPECT_EQ(error, LLMError::decoding("The model's input for tool search was not "
                                                "complete JSON; the call was not executed."))
                << row.stopReason;
            EXPECT_FALSE(fresh.finished());
        } else {
            ASSERT_TRUE(events) << row.stopReason;
            EXPECT_EQ(*events,
                      (Events{Event::Stop{AnthropicStreamDecoder::stopReason(row.stopReason)}}))
                << row.stopReason;
        }
    }
}

TEST_F(AnthropicStreamDecoderTest, TheFirstBrokenToolIsNamed) {
    feed({blockStart(0, R"({"type":"tool_use","id":"a","name":"first"})"), jsonDelta(0, "{"),
          blockStop(0), blockStart(1, R"({"type":"tool_use","id":"b","name":"second"})"),
          jsonDelta(1, "["), blockStop(1)});
    EXPECT_EQ(failure(kMessageStop),
              LLMError::decoding("The model's input for tool first was not complete JSON; the "
                                 "call was not executed."));
}

TEST_F(AnthropicStreamDecoderTest, StopReasonsReleaseOrDropQueuedTools) {
    // A refusal drops the completed tool for good.
    Events refused = feed({toolStart(0, "a"), blockStop(0), messageDelta("refusal")});
    EXPECT_EQ(refused, (Events{Event::ToolUseStarted{0, "a", "search"}, Event::Usage{}}));
    EXPECT_EQ(handle(kMessageStop), (Events{Event::Stop{LLMStopReason::refusal}}));

    // Without a stop reason the tools wait for message_stop.
    AnthropicStreamDecoder waiting("m", nullptr);
    for (const auto& data :
         {toolStart(0, "a"), blockStop(0),
          std::string(R"({"type":"message_delta","usage":{"output_tokens":3}})")})
        waiting.handle(sse(data));
    EXPECT_EQ(waiting.handle(sse(kMessageStop)),
              (Events{Event::ToolUse{{"a", "search", JSONValue::object()}},
                      Event::Stop{LLMStopReason::other}}));
}

TEST_F(AnthropicStreamDecoderTest, MapsStopReasons) {
    const std::pair<const char*, LLMStopReason> rows[] = {
        {"end_turn", LLMStopReason::endTurn},     {"tool_use", LLMStopReason::toolUse},
        {"max_tokens", LLMStopReason::maxTokens}, {"stop_sequence", LLMStopReason::stopSequence},
        {"refusal", LLMStopReason::refusal},      {"pause_turn", LLMStopReason::other},
        {"END_TURN", LLMStopReason::other},
    };
    for (const auto& [vendor, reason] : rows)
        EXPECT_EQ(AnthropicStreamDecoder::stopReason(vendor), reason) << vendor;
}

TEST_F(AnthropicStreamDecoderTest, UsageCountsAreAssignedNotAdded) {
    feed(
        {R"({"type":"message_start","message":{"usage":{"input_tokens":10,"output_tokens":1,"cache_creation_input_tokens":4}}})"});
    const Events events = feed(
        {R"({"type":"message_delta","usage":{"output_tokens":7,"input_tokens":"x","cache_creation_input_tokens":2.0}})"});
    EXPECT_EQ(
        events,
        (Events{Event::Usage{{.inputTokens = 10, .outputTokens = 7, .cacheWriteTokens = 2}}}));
}

TEST_F(AnthropicStreamDecoderTest, ReadsNumbersAndRepeatedKeysAsJSONDoes) {
    const Events events = feed({
        R"({"type":"message_start","message":{"usage":{"input_tokens":12.0,"output_tokens":1e2}}})",
        R"({"type":"message_delta","usage":{"input_tokens":123456789012345678901234,"output_tokens":2.5}})",
        R"({"type":"message_delta","usage":{"cache_read_input_tokens":1,"cache_read_input_tokens":9}})",
    });
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[1], Event(Event::Usage{{.inputTokens = 12, .outputTokens = 100}}))
        << "a count beyond 64 bits or with a fraction is no count";
    EXPECT_EQ(events[2],
              Event(Event::Usage{{.inputTokens = 12, .outputTokens = 100, .cacheReadTokens = 9}}))
        << "a key given twice keeps its later value";
}

TEST_F(AnthropicStreamDecoderTest, ReasoningIsReportedAndSignedThinkingKeptPerToolUse) {
    const std::string signedThinking = blockStart(1, R"({"type":"thinking","thinking":"Hm"})");
    const Events events = feed({
        blockStart(0, R"({"type":"text","text":"Intro"})"),
        blockStop(0),
        signedThinking,
        blockDelta(1, R"({"type":"thinking_delta","thinking":", so"})"),
        blockDelta(1, R"({"type":"signature_delta","signature":"sig"})"),
        blockDelta(1, R"({"type":"signature_delta","signature":"2"})"),
        blockStop(1),
        blockStart(2, R"({"type":"thinking","thinking":"unsigned"})"),
        blockStop(2),
        blockStart(3, R"({"type":"redacted_thinking","data":"opaque"})"),
        blockStop(3),
        toolStart(4, "first"),
        blockStop(4),
        toolStart(5, "second"),
        blockStop(5),
        blockStart(6, R"({"type":"redacted_thinking","data":"later"})"),
        blockStop(6),
        blockStart(7, R"({"type":"text","text":"t"})"),
        blockStop(7),
        toolStart(8, "third"),
        blockStop(8),
    });
    EXPECT_EQ(
        std::ranges::count_if(
            events, [](const Event& event) { return event.is<Event::ReasoningSummaryDelta>(); }),
        1)
        << "the start's own thinking text is not reported, only deltas";
    using Stored = ThinkingStore::Stored;
    EXPECT_EQ(
        decoder.thinkingByToolUse(),
        (ThinkingStore::ByToolUse{
            {"first",
             {Stored{JSONValue::object(
                         {{"type", "thinking"}, {"thinking", "Hm, so"}, {"signature", "sig2"}}),
                     1},
              Stored{JSONValue::object({{"type", "redacted_thinking"}, {"data", "opaque"}}), 1}}},
            {"third",
             {Stored{JSONValue::object({{"type", "redacted_thinking"}, {"data", "later"}}), 0}}},
        }))
        << "unsigned thinking is dropped; a tool right after another gets no entry; a thinking "
           "block stopped before the segment's first text counts 0 texts";
}

TEST_F(AnthropicStreamDecoderTest, ErrorEventsMapByTheirType) {
    const struct {
        std::string data;
        LLMError expected;
    } rows[] = {
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         LLMError::overloaded()},
        {R"({"type":"error","error":{"type":"rate_limit_error","message":"slow"}})",
         LLMError::rateLimited()},
        {R"({"type":"error","error":{"type":"not_found_error","message":"gone"}})",
         LLMError::modelNotFound("claude-test \u2014 <gone>")},
        {R"({"type":"error","error":{"type":"invalid_request_error","message":"bad"}})",
         LLMError::invalidRequest("<bad>")},
        {R"({"type":"error","error":{"type":"something_new","message":"odd"}})",
         LLMError::server(500, "<odd>")},
        {R"({"type":"error"})", LLMError::server(500, "<HTTP 500>")},
    };
    for (const auto& row : rows)
        EXPECT_EQ(failure(row.data), row.expected) << row.data;
}

// What a decoder made of a sequence of events: everything up to its first failure.
struct Outcome {
    Events events;
    std::optional<LLMError> failure;
    ThinkingStore::ByToolUse thinking;
    bool finished = false;
    std::size_t quickScanned = 0;
};

Outcome decodeAll(const std::vector<std::string>& data, bool quickScan) {
    AnthropicStreamDecoder decoder("claude-test",
                                   [](std::string_view text) { return std::string(text); });
    decoder.setQuickScan(quickScan);
    Outcome outcome;
    outcome.failure = test::thrown<LLMError>([&] {
        for (const auto& item : data)
            decoder.handle(sse(item), outcome.events);
    });
    outcome.thinking = decoder.thinkingByToolUse();
    outcome.finished = decoder.finished();
    outcome.quickScanned = decoder.quickScanned();
    return outcome;
}

// The quick scan of hot events and the full parse must agree on every event:
// each row's deltas run between a thinking, a text and a tool block's starts
// and the blocks' stops and the message's end.
TEST(AnthropicStreamDecoderQuickScanTest, AgreesWithTheFullParse) {
    const auto text = [](const std::string& member) {
        return R"({"type":"content_block_delta","index":1,"delta":{"type":"text_delta",)" + member +
               "}}";
    };
    const struct {
        const char* label;
        std::vector<std::string> deltas;
    } rows[] = {
        {"plain deltas of each kind",
         {text(R"("text":"Hello")"), blockDelta(0, R"({"type":"thinking_delta","thinking":"Hm"})"),
          blockDelta(0, R"({"type":"signature_delta","signature":"sig"})"),
          jsonDelta(2, R"({"q": "a\"b")"), jsonDelta(2, "}")}},
        {"escapes", {text(R"("text":"q\"b\\s\/\b\f\n\r\t")")}},
        {"unicode escapes",
         {text(R"("text":"\u00e9\u20ac \ud83d\ude00 \u0000")"),
          blockDelta(0, R"({"type":"thinking_delta","thinking":"\uD834\uDD1E"})")}},
        {"lone surrogates", {text(R"("text":"\ud83d")"), text(R"("text":"\ude00x")")}},
        {"raw UTF-8 and bytes that are not UTF-8",
         {text("\"text\":\"résumé → 😀\""), text("\"text\":\"bad \xC3\x28 byte\""),
          text("\"text\":\"\xED\xA0\x80\"")}},
        {"whitespace between tokens",
         {" { \"type\" : \"content_block_delta\" ,\n\t\"index\" : 1 , \"delta\" : { \"type\" : "
          "\"text_delta\" , \"text\" : \"spaced\" } }\r\n"}},
        {"members in another order",
         {R"({"delta":{"text":"late type","type":"text_delta"},"index":1,"type":"content_block_delta"})",
          R"({"index":2,"type":"content_block_stop"})"}},
        {"extra members",
         {R"({"type":"content_block_delta","extra":{"a":[1,-0.5,2e-3,true,false,null,"s"]},"index":1,"delta":{"type":"text_delta","more":{},"text":"x"}})",
          R"({"type":"content_block_delta","big":123456789012345678901234,"index":1,"delta":{"type":"text_delta","text":"after a big number"}})",
          R"({"type":"content_block_delta","deep":[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[1]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]]],"index":1,"delta":{"type":"text_delta","text":"after deep nesting"}})"}},
        {"indexes that are not plain integers",
         {R"({"type":"content_block_delta","index":1.0,"delta":{"type":"text_delta","text":"a"}})",
          R"({"type":"content_block_delta","index":1e0,"delta":{"type":"text_delta","text":"b"}})",
          R"({"type":"content_block_delta","index":null,"delta":{"type":"text_delta","text":"c"}})",
          R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"d"}})",
          R"({"type":"content_block_delta","index":"1","delta":{"type":"text_delta","text":"e"}})",
          R"({"type":"content_block_stop","index":2.0})"}},
        {"repeated keys",
         {text(R"("text":"first","text":"second")"),
          R"({"type":"content_block_delta","index":0,"index":1,"delta":{"type":"text_delta","text":"i"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"thinking_delta","type":"text_delta","text":"t"}})",
          R"({"type":"ping","type":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"p"}})"}},
        {"nulls, empty strings and other kinds",
         {text(R"("text":null)"), text(R"("text":"")"), text(R"("text":5)"),
          blockDelta(2, R"({"type":"input_json_delta","partial_json":""})"),
          blockDelta(2, R"({"type":"input_json_delta","partial_json":null})"),
          blockDelta(0, R"({"type":"thinking_delta","thinking":["x"]})"),
          R"({"type":"content_block_delta","index":1,"delta":null})",
          R"({"type":"content_block_delta","index":1,"delta":{"text":"no type"}})",
          R"({"type":"content_block_delta","index":1})",
          R"({"type":null,"index":1,"delta":{"type":"text_delta","text":"n"}})"}},
        {"escaped names",
         {R"({"type":"content_block\u005fdelta","index":1,"delta":{"type":"text_delta","text":"a"}})",
          R"({"type":"content_block_delta","index":1,"delta":{"type":"text\u005fdelta","text":"b"}})",
          R"({"t\u0079pe":"content_block_delta","index":1,"delta":{"type":"text_delta","text":"c"}})"}},
        {"unknown types",
         {R"({"type": "ping"})", blockDelta(1, R"({"type":"citations_delta"})"),
          R"({"type":"content_block_delta","index":7,"delta":{"type":"thinking_delta","thinking":"no block"}})"}},
        {"a cut event", {text(R"("text":"cut)").substr(0, 60)}},
        {"trailing garbage", {text(R"("text":"x")") + "x"}},
        {"a trailing comma", {R"({"type":"content_block_stop","index":1,})"}},
        {"empty data", {""}},
        {"not an object", {"[DONE]"}},
        {"a vendor error",
         {R"({"type":"error","error":{"type":"overloaded_error","message":"busy"}})"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> data = {
            R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})",
            blockStart(0, R"({"type":"thinking","thinking":""})"),
            blockStart(1, R"({"type":"text","text":""})"),
            toolStart(2, "toolu_1"),
        };
        data.insert(data.end(), row.deltas.begin(), row.deltas.end());
        for (const std::string& last :
             {blockStop(0), blockStop(1), blockStop(2), messageDelta("tool_use", 9), kMessageStop})
            data.push_back(last);
        const Outcome quick = decodeAll(data, true);
        const Outcome full = decodeAll(data, false);
        EXPECT_EQ(quick.events, full.events) << row.label;
        EXPECT_EQ(quick.failure, full.failure) << row.label;
        EXPECT_EQ(quick.thinking, full.thinking) << row.label;
        EXPECT_EQ(quick.finished, full.finished) << row.label;
        EXPECT_EQ(full.quickScanned, 0u) << row.label;
    }
}

TEST(AnthropicStreamDecoderQuickScanTest, ReadsTheHotEventsItself) {
    const std::vector<std::string> data = {
        toolStart(0, "toolu_1"),
        jsonDelta(0, R"({"q":)"),
        jsonDelta(0, "\"caf\u00e9\"}"),
        blockDelta(1, R"({"type":"text_delta","text":"\ud83d\ude00"})"),
        R"({"type": "ping"})",
        blockStop(0),
    };
    const Outcome quick = decodeAll(data, true);
    EXPECT_EQ(quick.quickScanned, 5u) << "all but the block start";
    EXPECT_EQ(quick.events, (Events{Event::ToolUseStarted{0, "toolu_1", "search"},
                                    Event::ToolUseInputDelta{0, R"({"q":)"},
                                    Event::ToolUseInputDelta{0, "\"caf\u00e9\"}"},
                                    Event::TextDelta{"\U0001F600"}}));
}

} // namespace
} // namespace tarq::providers
