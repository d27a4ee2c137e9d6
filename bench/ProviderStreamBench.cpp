// Reading a streamed answer: for Anthropic the event-stream parser alone, the
// decoder alone, and the two together; for the chat-completions dialect the
// reader that drives both. Each runs over about 50 MB of recorded-style events
// handed over in 16 KiB pieces as the transport does, against a plain split of
// the same bytes into lines. Throughput is of the stream's bytes in every case.

#include "providers/AnthropicStreamDecoder.h"
#include "providers/ChatCompletionsDecoder.h"
#include "providers/SSEParser.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

namespace {

using tarq::providers::AnthropicStreamDecoder;
using tarq::providers::ChatCompletionsDecoder;
using tarq::providers::ChatCompletionsReader;
using tarq::providers::SSEParser;

constexpr std::size_t kStreamBytes = 50 * 1000 * 1000;
constexpr std::size_t kPieceBytes = 16 * 1024;

void event(std::string& out, std::string_view type, std::string_view data) {
    out += fmt::format("event: {}\ndata: {}\n\n", type, data);
}

std::string words(std::mt19937& random, std::size_t count) {
    static constexpr std::string_view vocabulary[] = {
        "the",   "file", "contains", "résumé",
        "→",     "42",   "lines;",   "\\\"quoted\\\"",
        "and",   "a",    "path",     "/home/user/notes.md",
        "which", "we",   "will",     "read",
        "next.", "\\n"};
    std::string text;
    for (std::size_t word = 0; word < count; ++word) {
        text += vocabulary[random() % std::size(vocabulary)];
        text += ' ';
    }
    return text;
}

// Messages of text deltas, thinking, and tool calls whose input streams in
// fragments, until the stream holds about `bytes` bytes.
std::string recordedStream(std::size_t bytes) {
    std::mt19937 random(11);
    std::string out;
    event(
        out, "message_start",
        R"({"type":"message_start","message":{"id":"msg_01","type":"message","role":"assistant","model":"claude-opus-4-8","content":[],"usage":{"input_tokens":2841,"cache_read_input_tokens":1200,"output_tokens":1}}})");
    int index = 0;
    while (out.size() < bytes) {
        event(
            out, "content_block_start",
            fmt::format(
                R"({{"type":"content_block_start","index":{},"content_block":{{"type":"thinking","thinking":"","signature":""}}}})",
                index));
        for (int delta = 0; delta < 5; ++delta)
            event(
                out, "content_block_delta",
                fmt::format(
                    R"({{"type":"content_block_delta","index":{},"delta":{{"type":"thinking_delta","thinking":"{}"}}}})",
                    index, words(random, 6)));
        event(
            out, "content_block_delta",
            fmt::format(
                R"({{"type":"content_block_delta","index":{},"delta":{{"type":"signature_delta","signature":"EqQBCkgIARABGAIiQL{}"}}}})",
                index, random()));
        event(out, "content_block_stop",
              fmt::format(R"({{"type":"content_block_stop","index":{}}})", index));
        ++index;
        event(
            out, "content_block_start",
            fmt::format(
                R"({{"type":"content_block_start","index":{},"content_block":{{"type":"text","text":""}}}})",
                index));
        for (int delta = 0; delta < 40; ++delta) {
            event(
                out, "content_block_delta",
                fmt::format(
                    R"({{"type":"content_block_delta","index":{},"delta":{{"type":"text_delta","text":"{}"}}}})",
                    index, words(random, 1 + random() % 8)));
            if (delta % 10 == 0)
                event(out, "ping", R"({"type": "ping"})");
        }
        event(out, "content_block_stop",
              fmt::format(R"({{"type":"content_block_stop","index":{}}})", index));
        ++index;
        event(
            out, "content_block_start",
            fmt::format(
                R"({{"type":"content_block_start","index":{},"content_block":{{"type":"tool_use","id":"toolu_{}","name":"filesystem__read","input":{{}}}}}})",
                index, index));
        event(
            out, "content_block_delta",
            fmt::format(
                R"({{"type":"content_block_delta","index":{},"delta":{{"type":"input_json_delta","partial_json":"{{\"path\": \"/home/user/"}}}})",
                index));
        event(
            out, "content_block_delta",
            fmt::format(
                R"({{"type":"content_block_delta","index":{},"delta":{{"type":"input_json_delta","partial_json":"notes-{}.md\"}}"}}}})",
                index, index));
        event(out, "content_block_stop",
              fmt::format(R"({{"type":"content_block_stop","index":{}}})", index));
        ++index;
    }
    event(
        out, "message_delta",
        R"({"type":"message_delta","delta":{"stop_reason":"tool_use","stop_sequence":null},"usage":{"output_tokens":913}})");
    event(out, "message_stop", R"({"type":"message_stop"})");
    return out;
}

const std::string& stream() {
    static const std::string bytes = recordedStream(kStreamBytes);
    return bytes;
}

// As OpenAI streams: a role chunk, text deltas with a tool call now and then
// whose arguments come in pieces, the finish reason, usage, and "[DONE]".
std::string recordedChatStream(std::size_t bytes) {
    std::mt19937 random(12);
    const auto chunk = [](std::string& out, std::string_view delta,
                          std::string_view finishReason = "null") {
        out += fmt::format(
            R"(data: {{"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-5","system_fingerprint":"fp_1","choices":[{{"index":0,"delta":{},"logprobs":null,"finish_reason":{}}}]}})"
            "\n\n",
            delta, finishReason);
    };
    std::string out;
    chunk(out, R"({"role":"assistant","content":""})");
    int call = 0;
    while (out.size() < bytes) {
        for (int delta = 0; delta < 40; ++delta)
            chunk(out, fmt::format(R"({{"content":"{}"}})", words(random, 1 + random() % 8)));
        chunk(
            out,
            fmt::format(
                R"({{"tool_calls":[{{"index":{},"id":"call_{}","type":"function","function":{{"name":"filesystem__read","arguments":""}}}}]}})",
                call, call));
        chunk(
            out,
            fmt::format(
                R"({{"tool_calls":[{{"index":{},"function":{{"arguments":"{{\"path\": \"/home/user/"}}}}]}})",
                call));
        chunk(
            out,
            fmt::format(
                R"({{"tool_calls":[{{"index":{},"function":{{"arguments":"notes-{}.md\"}}"}}}}]}})",
                call, call));
        ++call;
    }
    chunk(out, "{}", R"("tool_calls")");
    out +=
        R"(data: {"id":"chatcmpl-1","object":"chat.completion.chunk","created":1731000000,"model":"gpt-5","choices":[],"usage":{"prompt_tokens":2841,"completion_tokens":913,"total_tokens":3754,"prompt_tokens_details":{"cached_tokens":1200}}})"
        "\n\n"
        "data: [DONE]\n\n";
    return out;
}

const std::string& chatStream() {
    static const std::string bytes = recordedChatStream(kStreamBytes);
    return bytes;
}

template <typename Consume> void inPieces(std::string_view bytes, Consume consume) {
    for (std::size_t at = 0; at < bytes.size(); at += kPieceBytes)
        consume(bytes.substr(at, kPieceBytes));
}

// The floor: each line copied out as a string, as the simplest line reader
// would hand it on.
void BM_PlainLineSplit(benchmark::State& state, const std::string& (*recorded)()) {
    const std::string& bytes = recorded();
    for (auto _ : state) {
        std::size_t lines = 0;
        std::string pending;
        inPieces(bytes, [&](std::string_view piece) {
            while (!piece.empty()) {
                const auto end = piece.find('\n');
                if (end == std::string_view::npos) {
                    pending += piece;
                    return;
                }
                pending += piece.substr(0, end);
                std::string line = std::move(pending);
                benchmark::DoNotOptimize(line);
                pending.clear();
                ++lines;
                piece.remove_prefix(end + 1);
            }
        });
        benchmark::DoNotOptimize(lines);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_PlainLineSplit, anthropic, stream)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_PlainLineSplit, chatCompletions, chatStream)->Unit(benchmark::kMillisecond);

void BM_SSEParser(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        SSEParser parser;
        std::size_t events = 0;
        inPieces(bytes, [&](std::string_view piece) { events += parser.feed(piece).size(); });
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SSEParser)->Unit(benchmark::kMillisecond);

// As the adapters read: each event handed to a callback as it is dispatched.
void BM_SSEParserEachEvent(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        SSEParser parser;
        std::size_t dataBytes = 0;
        inPieces(bytes, [&](std::string_view piece) {
            parser.feed(piece, [&](tarq::providers::SSEEvent&& event) {
                dataBytes += event.data.size();
                return true;
            });
        });
        benchmark::DoNotOptimize(dataBytes);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SSEParserEachEvent)->Unit(benchmark::kMillisecond);

// The decoder alone, over the events parsed beforehand.
void BM_AnthropicDecoder(benchmark::State& state) {
    const std::string& bytes = stream();
    SSEParser parser;
    const std::vector<tarq::providers::SSEEvent> events = parser.feed(bytes);
    for (auto _ : state) {
        AnthropicStreamDecoder decoder("claude-opus-4-8", nullptr);
        decoder.setQuickScan(state.range(0) != 0);
        std::size_t decoded = 0;
        std::vector<tarq::LLMStreamEvent> out;
        for (const auto& event : events) {
            decoder.handle(event, out);
            decoded += out.size();
            out.clear();
        }
        if (!decoder.finished())
            state.SkipWithError("the decoder did not finish");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
// Argument 1: with the quick scan of hot events; 0: every event fully parsed.
BENCHMARK(BM_AnthropicDecoder)->ArgName("quick")->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// As the adapter reads: events handed on as they are dispatched, decoded into
// one reused vector.
void BM_SSEParserAndAnthropicDecoder(benchmark::State& state) {
    const std::string& bytes = stream();
    for (auto _ : state) {
        SSEParser parser;
        AnthropicStreamDecoder decoder("claude-opus-4-8", nullptr);
        decoder.setQuickScan(state.range(0) != 0);
        std::size_t events = 0;
        std::vector<tarq::LLMStreamEvent> out;
        inPieces(bytes, [&](std::string_view piece) {
            parser.feed(piece, [&](tarq::providers::SSEEvent&& event) {
                decoder.handle(event, out);
                events += out.size();
                out.clear();
                return true;
            });
        });
        if (!decoder.finished())
            state.SkipWithError("the decoder did not finish");
        benchmark::DoNotOptimize(events);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_SSEParserAndAnthropicDecoder)
    ->ArgName("quick")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

void BM_ChatCompletionsReader(benchmark::State& state) {
    const std::string& bytes = chatStream();
    for (auto _ : state) {
        ChatCompletionsDecoder decoder(
            "gpt-5", [](const auto&) { return tarq::LLMError::server(500, ""); }, false);
        decoder.setQuickScan(state.range(0) != 0);
        ChatCompletionsReader reader(std::move(decoder));
        std::vector<tarq::LLMStreamEvent> events;
        std::size_t decoded = 0;
        inPieces(bytes, [&](std::string_view piece) {
            reader.feed(piece, events);
            decoded += events.size();
            events.clear();
        });
        if (!reader.isFinished())
            state.SkipWithError("the reader did not finish");
        benchmark::DoNotOptimize(decoded);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations() * bytes.size()));
}
BENCHMARK(BM_ChatCompletionsReader)
    ->ArgName("quick")
    ->Arg(1)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
