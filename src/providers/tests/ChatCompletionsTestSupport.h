#pragma once

// Shared by the chat-completions tests: vendor streams written as the vendors
// send them, draining a pulled stream, and readable failure messages.

#include "providers/ChatCompletionsSupport.h"
#include "providers/ProviderFailure.h"

#include "core/LLMError.h"
#include "core/LLMProvider.h"
#include "core/LLMRequest.h"
#include "tests/support/ChatCompletionsChunks.h"
#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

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

// The stream builders are shared with other modules' tests.
using tarq::test::deltaChunk;
using tarq::test::finishChunk;
using tarq::test::sse;
using tarq::test::textChunk;
using tarq::test::toolChunk;
using tarq::test::usageChunk;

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
