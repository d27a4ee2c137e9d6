#pragma once

// Streamed answers in the chat-completions dialect, written as the vendors send
// them: for tests that stand a loopback server in for a model vendor.

#include "tests/support/LoopbackHTTPServer.h"

#include "core/JSONValue.h"

#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tarq::test {

// One "data:" event per chunk, each followed by its empty line.
inline std::string sse(const std::vector<std::string>& datas) {
    std::string body;
    for (const auto& data : datas)
        body += fmt::format("data: {}\n\n", data);
    return body;
}

// A chunk whose first choice carries `delta` and, when given, a finish reason.
inline std::string deltaChunk(JSONValue delta, std::optional<std::string> finishReason = {}) {
    JSONValue choice = JSONValue::object({{"index", 0}, {"delta", std::move(delta)}});
    choice.set("finish_reason", finishReason ? JSONValue(*finishReason) : JSONValue());
    return JSONValue::object({{"choices", JSONValue::array({choice})}}).serialized();
}

inline std::string textChunk(std::string text) {
    return deltaChunk(JSONValue::object({{"content", std::move(text)}}));
}

inline std::string finishChunk(std::string reason) {
    return deltaChunk(JSONValue::object(), std::move(reason));
}

// A tool-call piece: index, then id, name and argument text where given.
inline std::string toolChunk(std::int64_t index, std::optional<std::string> id,
                             std::optional<std::string> name,
                             std::optional<std::string> arguments) {
    JSONValue function = JSONValue::object();
    if (name)
        function.set("name", *name);
    if (arguments)
        function.set("arguments", *arguments);
    JSONValue call =
        JSONValue::object({{"index", index}, {"type", "function"}, {"function", function}});
    if (id)
        call.set("id", *id);
    return deltaChunk(JSONValue::object({{"tool_calls", JSONValue::array({call})}}));
}

inline std::string usageChunk(JSONValue usage) {
    return JSONValue::object({{"choices", JSONValue::array()}, {"usage", std::move(usage)}})
        .serialized();
}

// The usage member of a chunk: prompt and completion tokens.
inline JSONValue usageOf(std::int64_t prompt, std::int64_t completion) {
    return JSONValue::object({{"prompt_tokens", prompt}, {"completion_tokens", completion}});
}

// A streamed answer of these chunks, one event each, closed by "[DONE]".
inline ScriptedResponse streamOf(std::vector<std::string> chunks) {
    chunks.emplace_back("[DONE]");
    std::vector<std::string> parts;
    for (const auto& chunk : chunks)
        parts.push_back(sse({chunk}));
    return ScriptedResponse::eventStream(std::move(parts));
}

} // namespace tarq::test
