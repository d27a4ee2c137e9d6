#pragma once

#include "providers/AnthropicThinkingStore.h"
#include "providers/SSEParser.h"

#include "core/JSONValue.h"
#include "core/LLMRequest.h"
#include "core/TokenUsage.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace simdjson::dom {
class element;
}

namespace tarq::providers {

// Turns the server-sent events of one streamed Anthropic answer into stream
// events: text and reasoning fragments as they arrive, tool calls once their
// input has parsed and the stop reason has come, the running usage, and the
// signed thinking that preceded each tool call (for the thinking store). A
// plain value owned by the one thread that reads the answer.
//
// handle() throws LLMError: `decoding` for event data that is not JSON or a
// tool input that never became an object, and the mapped failure for an
// "error" event. Unknown event, block and delta types are skipped.
class AnthropicStreamDecoder {
public:
    using Scrub = std::function<std::string(std::string_view)>;

    // `model` names the request in failures; `scrub` cleans vendor texts.
    AnthropicStreamDecoder(std::string model, Scrub scrub);

    // The events this server event produces, in order; none once finished.
    std::vector<LLMStreamEvent> handle(const SSEEvent& event);
    // The same, appended to `out`; nothing is appended when it throws.
    void handle(const SSEEvent& event, std::vector<LLMStreamEvent>& out);

    // On by default: text, reasoning and tool-input deltas and block stops
    // are read straight from their text when it is plain, the rest through
    // the full parse. Off, every event takes the full parse; the results are
    // the same either way (for tests that compare the two).
    void setQuickScan(bool enabled) noexcept { m_quickScan = enabled; }
    // How many events the quick scan has read.
    std::size_t quickScanned() const noexcept { return m_quickScanned; }

    // Set by "message_stop"; nothing is read after it.
    bool finished() const noexcept { return m_finished; }
    // For each tool-use id, the thinking blocks that came before it.
    const ThinkingStore::ByToolUse& thinkingByToolUse() const noexcept {
        return m_thinkingByToolUse;
    }

    static LLMStopReason stopReason(std::string_view vendorValue);

private:
    struct ToolBlock {
        std::int64_t ordinal = 0; // the tool's place among this answer's tools
        std::string id;
        std::string name;
        std::string json;                 // input text collected so far
        std::optional<JSONValue> initial; // the start's input object, when not empty
    };
    struct ThinkingBlock {
        std::string text;
        std::string signature;
    };
    struct RedactedThinkingBlock {
        JSONValue block; // as the start event sent it
    };
    struct TextBlock {};
    struct OtherBlock {};
    using Block =
        std::variant<ToolBlock, ThinkingBlock, RedactedThinkingBlock, TextBlock, OtherBlock>;

    using Element = simdjson::dom::element;
    void decode(const SSEEvent& event, std::vector<LLMStreamEvent>& out);
    bool decodeQuickly(std::string_view data, std::vector<LLMStreamEvent>& out);
    void messageStart(Element data, std::vector<LLMStreamEvent>& out);
    void blockStart(Element data, std::vector<LLMStreamEvent>& out);
    void blockDelta(Element data, std::vector<LLMStreamEvent>& out);
    // A delta of `type` for the block at `index`, with its fragment (the
    // string member the type names) when there is one.
    void applyDelta(std::optional<std::int64_t> index, std::string_view type,
                    std::optional<std::string_view> fragment, std::vector<LLMStreamEvent>& out);
    void blockStop(std::optional<std::int64_t> index);
    void messageDelta(Element data, std::vector<LLMStreamEvent>& out);
    void messageStop(std::vector<LLMStreamEvent>& out);
    [[noreturn]] void vendorError(Element data) const;
    void applyUsage(Element usage);
    void releaseCompletedTools(std::vector<LLMStreamEvent>& out);

    std::string m_model;
    Scrub m_scrub;
    std::map<std::int64_t, Block> m_blocks; // open blocks by the vendor's index
    TokenUsage m_usage;
    std::int64_t m_toolCount = 0;
    std::vector<LLMToolUse> m_completedTools; // parsed, waiting for the stop reason
    std::optional<std::string> m_brokenTool;  // the first tool whose input did not parse
    std::optional<LLMStopReason> m_stopReason;
    std::vector<ThinkingStore::Stored> m_pendingThinking; // since the last tool block
    std::int64_t m_textBlocksInSegment = 0;
    ThinkingStore::ByToolUse m_thinkingByToolUse;
    bool m_finished = false;
    bool m_quickScan = true;
    std::size_t m_quickScanned = 0;
    std::string m_unescaped; // a quickly read fragment's text, when it had escapes
};

} // namespace tarq::providers
