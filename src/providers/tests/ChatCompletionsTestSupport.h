#pragma once

// Shared by the chat-completions tests: vendor streams written as the vendors
// send them, draining a pulled stream, and readable failure messages.

#include "providers/ChatCompletionsSupport.h"
#include "providers/ProviderFailure.h"

#include "core/JSONValue.h"
#include "core/LLMError.h"
#include "core/LLMProvider.h"
#include "core/LLMRequest.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace tarq {

[[maybe_unused]] static void PrintTo(const LLMError& error, std::ostream* out) {
    *out << "LLMError(" << error.what() << ")";
}

[[maybe_unused]] static void PrintTo(const LLMStreamEvent& event, std::ostream* out) {
    std::visit(
        [&]<class Event>(const Event& payload) {
            using E = LLMStreamEvent;
            if constexpr (std::is_same_v<Event, E::TextDelta>)
                *out << "text(" << payload.text << ")";
            else if constexpr (std::is_same_v<Event, E::ReasoningSummaryDelta>)
                *out << "reasoning(" << payload.text << ")";
            else if constexpr (std::is_same_v<Event, E::ToolUseStarted>)
                *out << "started(" << payload.index << ", " << payload.id << ", " << payload.name
                     << ")";
            else if constexpr (std::is_same_v<Event, E::ToolUseInputDelta>)
                *out << "argumentPiece(" << payload.index << ", " << payload.partialJSON << ")";
            else if constexpr (std::is_same_v<Event, E::ToolUse>)
                *out << "toolUse(" << payload.use.id << ", " << payload.use.name << ", "
                     << payload.use.input.serialized() << ")";
            else if constexpr (std::is_same_v<Event, E::Usage>)
                *out << "usage(" << encode(payload.usage).serialized() << ")";
            else
                *out << "stop(" << encode(payload.reason).serialized() << ")";
        },
        event.value());
}

} // namespace tarq

namespace tarq::providers::test {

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

struct Drained {
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error; // set when the stream ended with a throw
};

inline Drained drain(LLMEventStream& stream) {
    Drained drained;
    try {
        while (auto event = stream.next())
            drained.events.push_back(std::move(*event));
    } catch (const LLMError& error) {
        drained.error = error;
    }
    return drained;
}

// One answer of a table of streamed turns: what the vendor sends and what
// the consumer sees.
struct StreamCase {
    const char* label;
    tarq::test::ScriptedResponse answer;
    std::vector<LLMStreamEvent> events;
    std::optional<LLMError> error;
};

// Streams `request` once per case, each answered by its scripted response.
inline void expectStreams(tarq::test::LoopbackHTTPServer& server, LLMProvider& provider,
                          const LLMRequest& request, const std::vector<StreamCase>& cases) {
    for (const auto& row : cases) {
        server.enqueue(row.answer);
        const auto stream = provider.stream(request, {});
        const Drained drained = drain(*stream);
        EXPECT_EQ(drained.events, row.events) << row.label;
        EXPECT_EQ(drained.error, row.error) << row.label;
    }
}

// One row of a failure-mapping table.
struct FailureCase {
    const char* label;
    ProviderFailure failure;
    std::optional<std::string> model;
    LLMError expected;
};

using MapFailureWithScrub = LLMError (*)(const ProviderFailure&, const std::optional<std::string>&,
                                         const Scrub&);

// Maps each failure with a scrub that hides `key`, as the adapters do.
inline void expectMappings(MapFailureWithScrub mapFailure, const std::string& key,
                           const std::vector<FailureCase>& cases) {
    const Scrub scrub = [&key](std::string_view text) { return replacingSecret(text, key); };
    for (const auto& row : cases)
        EXPECT_EQ(mapFailure(row.failure, row.model, scrub), row.expected) << row.label;
}

} // namespace tarq::providers::test
