#include "providers/ChatCompletionsDecoder.h"

#include "providers/tests/ChatCompletionsTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::providers {
namespace {

using namespace test;
using E = LLMStreamEvent;

struct Decoded {
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error;
    std::vector<ProviderFailure> failures; // what reached the vendor mapping
};

// Reads a whole body through the reader in pieces of `piece` bytes, as the
// event stream does: up to the decoder's end, else to the end of the body.
Decoded decode(std::string_view body, bool readsCost = false,
               std::size_t piece = std::string_view::npos) {
    Decoded decoded;
    ChatCompletionsReader reader(ChatCompletionsDecoder(
        "gpt-test",
        [&decoded](const ProviderFailure& failure) {
            decoded.failures.push_back(failure);
            return LLMError::server(failure.status, "mapped");
        },
        readsCost));
    try {
        for (std::size_t at = 0; at < body.size() && !reader.isFinished(); at += piece)
            reader.feed(body.substr(at, piece), decoded.events);
        if (!reader.isFinished())
            reader.endOfBody(decoded.events);
    } catch (const LLMError& error) {
        decoded.error = error;
    }
    return decoded;
}

LLMError endedEarly() {
    return LLMError::network("The response stream ended before the completion was finished.");
}

TEST(ChatCompletionsDecoderTest, StreamsTextReasoningAndUsage) {
    const std::string body =
        sse({deltaChunk(JSONValue::object({{"role", "assistant"}, {"content", ""}})),
             deltaChunk(JSONValue::object({{"reasoning", "Thinking"}})), textChunk("Hel"),
             textChunk("lo"), finishChunk("stop"),
             usageChunk(JSONValue::object({{"prompt_tokens", 12}, {"completion_tokens", 2}})),
             "  [DONE]\t"});
    const std::vector<LLMStreamEvent> expected{
        E::ReasoningSummaryDelta{"Thinking"}, E::TextDelta{"Hel"}, E::TextDelta{"lo"},
        E::Usage{TokenUsage{.inputTokens = 12, .outputTokens = 2}},
        E::Stop{LLMStopReason::endTurn}};
    for (const std::size_t piece : {std::string::npos, std::size_t{1}, std::size_t{7}}) {
        const Decoded decoded = decode(body, false, piece);
        EXPECT_FALSE(decoded.error) << piece;
        EXPECT_EQ(decoded.events, expected) << "pieces of " << piece;
    }
}

TEST(ChatCompletionsDecoderTest, AnnouncesStreamsAndReleasesToolCalls) {
    const std::string body = sse({
        toolChunk(0, "call_a", "files__read", ""),
        toolChunk(0, std::nullopt, std::nullopt, "{\"pa"),
        toolChunk(0, std::nullopt, std::nullopt, "th\": \"/tmp\"}"),
        finishChunk("tool_calls"),
        usageChunk(JSONValue::object({{"prompt_tokens", 5}, {"completion_tokens", 9}})),
        "[DONE]",
        textChunk("after the end is ignored"),
    });
    const Decoded decoded = decode(body);
    ASSERT_FALSE(decoded.error) << decoded.error->what();
    const std::vector<LLMStreamEvent> expected{
        E::ToolUseStarted{0, "call_a", "files__read"},
        E::ToolUseInputDelta{0, "{\"pa"},
        E::ToolUseInputDelta{0, "th\": \"/tmp\"}"},
        E::ToolUse{LLMToolUse{"call_a", "files__read", JSONValue::object({{"path", "/tmp"}})}},
        E::Usage{TokenUsage{.inputTokens = 5, .outputTokens = 9}},
        E::Stop{LLMStopReason::toolUse},
    };
    EXPECT_EQ(decoded.events, expected);
}

TEST(ChatCompletionsDecoderTest, ToolCallEdgeCases) {
    const auto use = [](std::string id, std::string name, JSONValue input) -> LLMStreamEvent {
        return E::ToolUse{LLMToolUse{std::move(id), std::move(name), std::move(input)}};
    };
    const struct {
        const char* label;
        std::vector<std::string> chunks;
        std::vector<LLMStreamEvent> expected;
        std::optional<LLMError> error;
    } rows[] = {
        {"the id after the name: announced late, earlier pieces only in the input",
         {toolChunk(0, std::nullopt, "t", "{\"a\":"), toolChunk(0, "id1", std::nullopt, "1}"),
          finishChunk("tool_calls"), "[DONE]"},
         {E::ToolUseStarted{0, "id1", "t"}, E::ToolUseInputDelta{0, "1}"},
          use("id1", "t", JSONValue::object({{"a", 1}})), E::Stop{LLMStopReason::toolUse}},
         std::nullopt},
        {"no id at all: call_<index>, never announced",
         {toolChunk(3, std::nullopt, "t", " \n "), finishChunk("tool_calls"), "[DONE]"},
         {use("call_3", "t", JSONValue::object()), E::Stop{LLMStopReason::toolUse}},
         std::nullopt},
        {"released in index order",
         {toolChunk(2, "b", "second", "{}"), toolChunk(0, "a", "first", "{}"), finishChunk("stop"),
          "[DONE]"},
         {E::ToolUseStarted{2, "b", "second"}, E::ToolUseInputDelta{2, "{}"},
          E::ToolUseStarted{0, "a", "first"}, E::ToolUseInputDelta{0, "{}"},
          use("a", "first", JSONValue::object()), use("b", "second", JSONValue::object()),
          E::Stop{LLMStopReason::toolUse}},
         std::nullopt},
        {"a second finish reason releases nothing more",
         {toolChunk(0, "a", "t", "{}"), finishChunk("tool_calls"), finishChunk("tool_calls"),
          "[DONE]"},
         {E::ToolUseStarted{0, "a", "t"}, E::ToolUseInputDelta{0, "{}"},
          use("a", "t", JSONValue::object()), E::Stop{LLMStopReason::toolUse}},
         std::nullopt},
        {"a call without a name is skipped",
         {toolChunk(0, "a", std::nullopt, "{}"), finishChunk("stop"), "[DONE]"},
         {E::Stop{LLMStopReason::endTurn}},
         std::nullopt},
        {"arguments that are an array fail the stream",
         {toolChunk(0, "a", "files__read", "[1]"), finishChunk("tool_calls")},
         {E::ToolUseStarted{0, "a", "files__read"}, E::ToolUseInputDelta{0, "[1]"}},
         LLMError::decoding("The model's arguments for tool files__read were not complete JSON; "
                            "the call was not executed.")},
        {"arguments cut by the token limit drop the call",
         {toolChunk(0, "a", "t", "{\"a\":"), finishChunk("length"), "[DONE]"},
         {E::ToolUseStarted{0, "a", "t"}, E::ToolUseInputDelta{0, "{\"a\":"},
          E::Stop{LLMStopReason::maxTokens}},
         std::nullopt},
        {"stop after the only call was dropped is the end of the turn",
         {toolChunk(0, "a", "t", "{"), finishChunk("length"), finishChunk("stop"), "[DONE]"},
         {E::ToolUseStarted{0, "a", "t"}, E::ToolUseInputDelta{0, "{"},
          E::Stop{LLMStopReason::endTurn}},
         std::nullopt},
    };
    for (const auto& row : rows) {
        const Decoded decoded = decode(sse(row.chunks));
        EXPECT_EQ(decoded.events, row.expected) << row.label;
        EXPECT_EQ(decoded.error, row.error) << row.label;
    }
}

TEST(ChatCompletionsDecoderTest, StopReasons) {
    const struct {
        const char* label;
        std::vector<std::string> chunks;
        LLMStopReason expected;
    } rows[] = {
        {"stop", {finishChunk("stop")}, LLMStopReason::endTurn},
        {"length", {finishChunk("length")}, LLMStopReason::maxTokens},
        {"content_filter", {finishChunk("content_filter")}, LLMStopReason::contentFilter},
        {"tool_calls without calls", {finishChunk("tool_calls")}, LLMStopReason::toolUse},
        {"function_call", {finishChunk("function_call")}, LLMStopReason::toolUse},
        {"unknown reason", {finishChunk("weird")}, LLMStopReason::other},
        {"a refusal wins over stop",
         {deltaChunk(JSONValue::object({{"refusal", "I can't help with that."}})),
          finishChunk("stop")},
         LLMStopReason::refusal},
        {"an empty refusal is none",
         {deltaChunk(JSONValue::object({{"refusal", ""}}), "stop")},
         LLMStopReason::endTurn},
    };
    for (const auto& row : rows) {
        // Without "[DONE]": the end of the body completes a stream that has a finish reason.
        const Decoded decoded = decode(sse(row.chunks));
        ASSERT_FALSE(decoded.error) << row.label << ": " << decoded.error->what();
        ASSERT_FALSE(decoded.events.empty()) << row.label;
        EXPECT_EQ(decoded.events.back(), E{E::Stop{row.expected}}) << row.label;
    }
    const Decoded refusal = decode(
        sse({deltaChunk(JSONValue::object({{"refusal", "No."}})), finishChunk("stop"), "[DONE]"}));
    EXPECT_EQ(refusal.events.front(), E{E::TextDelta{"No."}}) << "the refusal is shown as text";
}

TEST(ChatCompletionsDecoderTest, DecodesUsage) {
    const auto details = [](JSONValue cached, JSONValue written) {
        return JSONValue::object({{"cached_tokens", cached}, {"cache_write_tokens", written}});
    };
    const struct {
        const char* label;
        JSONValue usage;
        bool readsCost;
        TokenUsage expected;
    } rows[] = {
        {"cache counts leave the input",
         JSONValue::object({{"prompt_tokens", 100},
                            {"completion_tokens", 5},
                            {"prompt_tokens_details", details(30, 10)}}),
         false,
         {.inputTokens = 60, .outputTokens = 5, .cacheReadTokens = 30, .cacheWriteTokens = 10}},
        {"more cached than prompted gives no input",
         JSONValue::object({{"prompt_tokens", 100}, {"prompt_tokens_details", details(120, 0)}}),
         false,
         {.inputTokens = 0, .cacheReadTokens = 120}},
        {"mistyped counts are 0",
         JSONValue::object({{"prompt_tokens", "100"}, {"completion_tokens", 2.5}}),
         false,
         {}},
        {"an integer cost is read as dollars",
         JSONValue::object({{"completion_tokens", 1}, {"cost", 1}}),
         true,
         {.outputTokens = 1, .reportedCostUSD = 1.0}},
        {"a fractional cost",
         JSONValue::object({{"cost", 0.00042}}),
         true,
         {.reportedCostUSD = 0.00042}},
        {"a cost of another type is absent", JSONValue::object({{"cost", "1"}}), true, {}},
        {"the cost is ignored unless read", JSONValue::object({{"cost", 1}}), false, {}},
    };
    for (const auto& row : rows) {
        const Decoded decoded =
            decode(sse({usageChunk(row.usage), finishChunk("stop"), "[DONE]"}), row.readsCost);
        ASSERT_FALSE(decoded.error) << row.label;
        ASSERT_EQ(decoded.events.size(), 2u) << row.label;
        EXPECT_EQ(decoded.events[0], E{E::Usage{row.expected}}) << row.label;
    }
    // Each usage object stands alone; a null usage is none.
    const Decoded twice = decode(sse({usageChunk(JSONValue::object({{"completion_tokens", 1}})),
                                      usageChunk(JSONValue::object({{"completion_tokens", 2}})),
                                      usageChunk(JSONValue()), finishChunk("stop")}));
    const std::vector<LLMStreamEvent> expected{E::Usage{TokenUsage{.outputTokens = 1}},
                                               E::Usage{TokenUsage{.outputTokens = 2}},
                                               E::Stop{LLMStopReason::endTurn}};
    EXPECT_EQ(twice.events, expected);
}

TEST(ChatCompletionsDecoderTest, VendorErrorsInsideTheStreamGoThroughTheMapping) {
    const auto errorChunk = [](JSONValue code) {
        JSONValue error = JSONValue::object({{"message", "slow down"}});
        if (!code.isNull())
            error.set("code", code);
        return JSONValue::object({{"error", error}}).serialized();
    };
    const struct {
        const char* label;
        std::string chunk;
        std::int64_t status;
        std::string text;
    } rows[] = {
        {"integer code", errorChunk(503), 503, ""},
        {"code as decimal text", errorChunk("429"), 429, ""},
        {"code that is not a number", errorChunk("rate_limited"), 500, ""},
        {"no code", errorChunk(JSONValue()), 500, ""},
        {"finish reason error", finishChunk("error"), 502,
         "The provider ended the stream with an error."},
    };
    for (const auto& row : rows) {
        const Decoded decoded = decode(sse({textChunk("partial"), row.chunk}));
        ASSERT_EQ(decoded.failures.size(), 1u) << row.label;
        const ProviderFailure& failure = decoded.failures[0];
        EXPECT_EQ(failure.status, row.status) << row.label;
        EXPECT_EQ(failure.json, JSONValue::parse(row.chunk)) << "the whole chunk: " << row.label;
        EXPECT_EQ(failure.text, row.text) << row.label;
        EXPECT_FALSE(failure.retryAfterSeconds) << row.label;
        EXPECT_EQ(decoded.error, LLMError::server(row.status, "mapped")) << row.label;
        EXPECT_EQ(decoded.events, std::vector<LLMStreamEvent>{E::TextDelta{"partial"}})
            << row.label;
    }
    const Decoded nullError = decode(
        sse({R"({"error":null,"choices":[{"delta":{"content":"ok"},"finish_reason":"stop"}]})"}));
    EXPECT_FALSE(nullError.error) << "a null error member is no error";
    EXPECT_TRUE(nullError.failures.empty());
}

// Chunks are read in place, not through JSONValue, but must read the same.
TEST(ChatCompletionsDecoderTest, ReadsChunksAsJSONValueReadsThem) {
    const struct {
        const char* label;
        std::string chunk;
        std::vector<LLMStreamEvent> events;
    } rows[] = {
        {"a key given twice: the later value",
         R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
         {E::TextDelta{"b"}}},
        {"a whole number as a tool-call index",
         R"({"choices":[{"delta":{"tool_calls":[{"index":1.0,"id":"c","function":{"name":"t"}}]}}]})",
         {E::ToolUseStarted{1, "c", "t"}}},
        {"an integer beyond 64 bits counts as none",
         R"({"choices":[],"usage":{"prompt_tokens":123456789012345678901234567890,"completion_tokens":3}})",
         {E::Usage{TokenUsage{.outputTokens = 3}}}},
        {"choices that are not an array", R"({"choices":{"delta":{"content":"a"}}})", {}},
    };
    for (const auto& row : rows) {
        const Decoded decoded = decode(sse({row.chunk}));
        EXPECT_EQ(decoded.events, row.events) << row.label;
        EXPECT_EQ(decoded.error, endedEarly()) << row.label;
    }
}

TEST(ChatCompletionsDecoderTest, BrokenStreams) {
    const LLMError notJSON = LLMError::decoding("A stream chunk was not valid JSON.");
    const struct {
        const char* label;
        std::string body;
        std::optional<LLMError> error;
    } rows[] = {
        {"empty data", "data:\n\n", notJSON},
        {"white space data", "data:    \n\n", notJSON},
        {"malformed chunk", sse({textChunk("a"), "{\"choices\": ["}), notJSON},
        {"content but no finish reason", sse({textChunk("a")}), endedEarly()},
        {"[DONE] without a finish reason", sse({textChunk("a"), "[DONE]"}), endedEarly()},
        {"a last event without its empty line is not dispatched",
         sse({textChunk("a")}) + "data: " + finishChunk("stop") + "\n", endedEarly()},
        {"an empty body", "", endedEarly()},
        {"a plain JSON body without error", R"({"choices":[]})", endedEarly()},
        {"finish reason and end of body", sse({finishChunk("stop")}), std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(decode(row.body).error, row.error) << row.label;
}

TEST(ChatCompletionsDecoderTest, PlainJSONErrorBodyIsTheVendorsError) {
    const std::string body = R"({"error":{"message":"Incorrect API key","code":"401"}})";
    for (const std::size_t piece : {std::string::npos, std::size_t{5}}) {
        const Decoded decoded = decode(body, false, piece);
        ASSERT_EQ(decoded.failures.size(), 1u);
        EXPECT_EQ(decoded.failures[0].status, 401);
        EXPECT_EQ(decoded.failures[0].json, JSONValue::parse(body));
        EXPECT_EQ(decoded.error, LLMError::server(401, "mapped"));
    }
}

// What a decoder made of a sequence of chunk data: everything up to its first failure.
struct Outcome {
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error;
    std::vector<ProviderFailure> failures;
    std::size_t quickScanned = 0;
};

Outcome decodeChunks(const std::vector<std::string>& data, bool quickScan) {
    Outcome outcome;
    ChatCompletionsDecoder decoder(
        "gpt-test",
        [&outcome](const ProviderFailure& failure) {
            outcome.failures.push_back(failure);
            return LLMError::server(failure.status, "mapped");
        },
        true);
    decoder.setQuickScan(quickScan);
    try {
        for (const auto& item : data)
            decoder.handle(SSEEvent{.data = item}, outcome.events);
        for (auto& last : decoder.endOfBody())
            outcome.events.push_back(std::move(last));
    } catch (const LLMError& error) {
        outcome.error = error;
    }
    outcome.quickScanned = decoder.quickScanned();
    return outcome;
}

// The quick scan of text chunks and the full parse must agree on every chunk:
// each row's chunks run after a tool call's first piece and before the finish.
TEST(ChatCompletionsDecoderTest, QuickScanAgreesWithTheFullParse) {
    const auto choice = [](const std::string& delta, const std::string& more = "") {
        return R"({"id":"c1","object":"chat.completion.chunk","created":1731000000,"choices":[{"index":0,"delta":)" +
               delta + R"(,"logprobs":null,"finish_reason":null})" + more + "]}";
    };
    const struct {
        const char* label;
        std::vector<std::string> chunks;
    } rows[] = {
        {"texts of each kind",
         {choice(R"({"role":"assistant","content":""})"), choice(R"({"content":"Hello"})"),
          choice(R"({"reasoning":"Hm","content":"a","refusal":"no"})")}},
        {"escapes", {choice(R"({"content":"q\"b\\s\/\b\f\n\r\t \u00e9 \ud83d\ude00 \u0000"})")}},
        {"lone surrogates", {choice(R"({"content":"\ud83d"})"), choice(R"({"content":"\udc00"})")}},
        {"raw UTF-8 and bytes that are not UTF-8",
         {choice("{\"content\":\"résumé → 😀\"}"), choice("{\"content\":\"bad \xC3\x28\"}")}},
        {"whitespace between tokens",
         {" {\n\"choices\" : [ { \"delta\" : { \"content\" : \"spaced\" } , \"finish_reason\" : "
          "null } ] , \"usage\" : null }\r\n"}},
        {"members in another order",
         {R"({"choices":[{"finish_reason":null,"delta":{"content":"x"}}],"id":"c1","model":"m"})"}},
        {"more choices", {choice(R"({"content":"first"})", R"(,{"delta":{"content":"second"}})")}},
        {"null and empty members",
         {R"({"error":null,"choices":[{"delta":{"content":null,"tool_calls":null,"refusal":""}}],"usage":null})",
          R"({"choices":[{"delta":{"content":"a","tool_calls":[]}}]})", R"({"choices":[]})",
          R"({"choices":[{}]})", R"({})", R"({"choices":[{"delta":null}]})",
          R"({"choices":[{"delta":{"content":5}}]})", R"({"choices":[null]})",
          R"({"choices":null})"}},
        {"repeated keys",
         {R"({"choices":[{"delta":{"content":"a","content":"b"}}]})",
          R"({"choices":[{"delta":{"content":"a"}}],"choices":[{"delta":{"content":"b"}}]})",
          R"({"choices":[{"delta":{"content":"a"},"delta":{"content":"c"}}]})"}},
        {"numbers",
         {R"({"created":-1.5e-7,"n":123456789012345678901234,"choices":[{"delta":{"content":"n"}}]})"}},
        {"tool-call pieces",
         {choice(R"({"tool_calls":[{"index":0,"function":{"arguments":"\"x\"}"}}]})")}},
        {"an error member", {R"({"error":{"code":429,"message":"slow"},"choices":[]})"}},
        {"an error finish",
         {R"({"choices":[{"delta":{"content":"partial"},"finish_reason":"error"}]})"}},
        {"usage",
         {R"({"choices":[],"usage":{"prompt_tokens":5,"completion_tokens":2,"cost":0.5}})"}},
        {"a cut chunk", {choice(R"({"content":"cut)").substr(0, 70)}},
        {"trailing garbage", {choice(R"({"content":"x"})") + "]"}},
        {"empty data", {""}},
        {"not an object", {"[1]"}},
    };
    for (const auto& row : rows) {
        std::vector<std::string> data = {
            toolChunk(0, "call_1", "search", R"({"q":)"),
        };
        data.insert(data.end(), row.chunks.begin(), row.chunks.end());
        data.push_back(finishChunk("tool_calls"));
        data.push_back("[DONE]");
        const Outcome quick = decodeChunks(data, true);
        const Outcome full = decodeChunks(data, false);
        EXPECT_EQ(quick.events, full.events) << row.label;
        EXPECT_EQ(quick.error, full.error) << row.label;
        EXPECT_EQ(quick.failures, full.failures) << row.label;
        EXPECT_EQ(full.quickScanned, 0u) << row.label;
    }
    const Outcome texts = decodeChunks(rows[0].chunks, true);
    EXPECT_EQ(texts.quickScanned, 3u) << "text chunks are read by the quick scan";
}

} // namespace
} // namespace tarq::providers
