#pragma once

#include "providers/ProviderFailure.h"
#include "providers/SSEParser.h"

#include "core/LLMError.h"
#include "core/LLMRequest.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace tarq::providers {

// Turns the events of a streamed chat-completions answer (OpenAI, OpenRouter)
// into stream events. A plain value owned by the one thread that reads the
// answer; a thrown error leaves it open, and the reader abandons it.
//
// Text, reasoning and refusal deltas pass through as they come. A tool call is
// announced (ToolUseStarted, with the vendor's tool-call index) once both its
// id and name are known, its argument pieces follow as ToolUseInputDelta, and
// every call is released with its parsed arguments when the first finish
// reason arrives. "[DONE]" ends the stream with its stop reason.
class ChatCompletionsDecoder {
public:
    using MapStreamError = std::function<LLMError(const ProviderFailure&)>;

    // `mapStreamError` is the adapter's failure mapping for errors reported
    // inside the stream; `readsCost` takes the vendor's "cost" of usage objects.
    ChatCompletionsDecoder(std::string model, MapStreamError mapStreamError, bool readsCost);

    // The events of one dispatched event (only its data is read), possibly
    // none; none at all once finished. Throws LLMError: `decoding` for data
    // that is not JSON (empty data included) and for unusable tool arguments,
    // the mapped vendor error for an "error" member or the finish reason
    // "error", `network` for "[DONE]" before any finish reason.
    std::vector<LLMStreamEvent> handle(const SSEEvent& event);
    // The same, appended to `out`; nothing is appended when it throws.
    void handle(const SSEEvent& event, std::vector<LLMStreamEvent>& out);

    // On by default: chunks that carry only text, reasoning or refusal deltas
    // are read straight from their text when it is plain, the rest through
    // the full parse. Off, every chunk takes the full parse; the results are
    // the same either way (for tests that compare the two).
    void setQuickScan(bool enabled) noexcept { m_quickScan = enabled; }
    // How many chunks the quick scan has read.
    std::size_t quickScanned() const noexcept { return m_quickScanned; }

    // The body ended without "[DONE]": the last events when a finish reason
    // came (nothing when already finished). Throws `network` when none came.
    std::vector<LLMStreamEvent> endOfBody();

    bool isFinished() const noexcept { return m_finished; }
    const std::string& model() const noexcept { return m_model; }

private:
    struct PendingCall {
        std::string id;
        std::string name;
        std::string arguments; // pieces joined in arrival order
        bool started = false;
    };

    using Element = simdjson::dom::element;

    void decode(const SSEEvent& event, std::vector<LLMStreamEvent>& events);
    bool decodeQuickly(std::string_view data, std::vector<LLMStreamEvent>& events);
    // The delta's non-empty text members, in the order they are reported.
    void takeTexts(std::optional<std::string_view> reasoning,
                   std::optional<std::string_view> content, std::optional<std::string_view> refusal,
                   std::vector<LLMStreamEvent>& events);
    void takeToolCallPiece(Element element, std::vector<LLMStreamEvent>& events);
    void finish(std::vector<LLMStreamEvent>& events);
    void releaseTools(std::vector<LLMStreamEvent>& events);
    TokenUsage decodeUsage(Element usage) const;
    LLMStopReason stopReason() const;
    [[noreturn]] void throwVendorError(std::int64_t status, const JSONValue& chunk,
                                       std::string text) const;

    std::string m_model;
    MapStreamError m_mapStreamError;
    bool m_readsCost;
    std::map<std::int64_t, PendingCall> m_calls; // by the vendor's tool-call index
    std::optional<std::string> m_finishReason;
    bool m_sawRefusal = false;
    bool m_emittedTools = false;
    bool m_hadToolCalls = false;              // a named call came up for release
    std::optional<std::string> m_droppedTool; // the last call dropped for cut arguments
    bool m_finished = false;
    bool m_quickScan = true;
    std::size_t m_quickScanned = 0;
    std::string m_unescaped[3]; // quickly read texts that had escapes
};

// Reads the body of a streamed chat-completions answer through the event
// parser and the decoder, as the bytes arrive. Only the first 64 KiB are kept,
// and only until the first event: a vendor that answers with a plain JSON
// error body and a success status is still reported with its own error.
// A plain value owned by the reading thread.
class ChatCompletionsReader {
public:
    static constexpr std::size_t kMaxRawBytes = 64 * 1024;

    explicit ChatCompletionsReader(ChatCompletionsDecoder decoder);

    // Appends the events the bytes complete to `events`. Stops consuming once
    // the decoder has finished; the rest of the body is not needed. Throws
    // LLMError; the events handled before the failure stay in `events`.
    void feed(std::string_view bytes, std::vector<LLMStreamEvent>& events);
    // The body has ended: appends the last events, or throws the reason it
    // ended too early. A last event without its terminating empty line is
    // dropped.
    void endOfBody(std::vector<LLMStreamEvent>& events);

    bool isFinished() const noexcept { return m_decoder.isFinished(); }

private:
    ChatCompletionsDecoder m_decoder;
    SSEParser m_parser;
    std::string m_raw; // the body's first bytes, until an event is handled
    bool m_handledEvent = false;
};

} // namespace tarq::providers
