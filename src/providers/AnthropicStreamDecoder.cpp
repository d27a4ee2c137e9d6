#include "providers/AnthropicStreamDecoder.h"

#include "providers/AnthropicProvider.h"
#include "providers/JSONScanner.h"
#include "providers/JSONSupport.h"
#include "providers/ProviderFailure.h"
#include "providers/StreamJSON.h"
#include "providers/Text.h"

#include "core/LLMError.h"

#include <fmt/format.h>
#include <simdjson.h>

#include <utility>

namespace tarq::providers {

namespace {

using namespace streamjson;
using Event = LLMStreamEvent;

std::optional<std::int64_t> indexOf(Element data) {
    return intAt(data, "index");
}

// The status an in-stream error stands for, so that it maps like an answer.
std::int64_t statusOfErrorType(Element data) {
    const auto error = member(data, "error");
    const auto type = error ? stringAt(*error, "type") : std::nullopt;
    if (!type)
        return 500;
    static const std::pair<std::string_view, std::int64_t> statuses[] = {
        {"overloaded_error", 529}, {"rate_limit_error", 429}, {"authentication_error", 401},
        {"permission_error", 403}, {"not_found_error", 404},  {"invalid_request_error", 400},
        {"timeout_error", 408},
    };
    for (const auto& [name, status] : statuses)
        if (*type == name)
            return status;
    return 500;
}

// The member of a delta that carries its fragment; empty for other types.
std::string_view fragmentKey(std::string_view deltaType) {
    if (deltaType == "text_delta")
        return "text";
    if (deltaType == "input_json_delta")
        return "partial_json";
    if (deltaType == "thinking_delta")
        return "thinking";
    if (deltaType == "signature_delta")
        return "signature";
    return {};
}

// The event types read only through the full parse.
bool needsFullParse(std::string_view type) {
    return type == "content_block_start" || type == "message_start" || type == "message_delta" ||
           type == "message_stop" || type == "error";
}

} // namespace

AnthropicStreamDecoder::AnthropicStreamDecoder(std::string model, Scrub scrub)
    : m_model(std::move(model)), m_scrub(std::move(scrub)) {}

LLMStopReason AnthropicStreamDecoder::stopReason(std::string_view vendorValue) {
    if (vendorValue == "end_turn")
        return LLMStopReason::endTurn;
    if (vendorValue == "tool_use")
        return LLMStopReason::toolUse;
    if (vendorValue == "max_tokens")
        return LLMStopReason::maxTokens;
    if (vendorValue == "stop_sequence")
        return LLMStopReason::stopSequence;
    if (vendorValue == "refusal")
        return LLMStopReason::refusal;
    return LLMStopReason::other;
}

std::vector<LLMStreamEvent> AnthropicStreamDecoder::handle(const SSEEvent& event) {
    std::vector<LLMStreamEvent> out;
    handle(event, out);
    return out;
}

void AnthropicStreamDecoder::handle(const SSEEvent& event, std::vector<LLMStreamEvent>& out) {
    appendAllOrNothing(out, [&] { decode(event, out); });
}

void AnthropicStreamDecoder::decode(const SSEEvent& event, std::vector<LLMStreamEvent>& out) {
    if (m_finished || (m_quickScan && decodeQuickly(event.data, out)))
        return;
    Element data;
    try {
        data = parsed(event.data);
    } catch (const JSONParseError&) {
        throw LLMError::decoding(fmt::format("A stream event was not valid JSON ({}).",
                                             event.event ? *event.event : "unnamed"));
    }
    const std::string_view type =
        stringAt(data, "type").value_or(event.event ? std::string_view(*event.event) : "");
    if (type == "content_block_delta")
        blockDelta(data, out);
    else if (type == "content_block_start")
        blockStart(data, out);
    else if (type == "content_block_stop")
        blockStop(indexOf(data));
    else if (type == "message_start")
        messageStart(data, out);
    else if (type == "message_delta")
        messageDelta(data, out);
    else if (type == "message_stop")
        messageStop(out);
    else if (type == "error")
        vendorError(data);
}

// Reads a delta or block stop as the full parse would when its text is plain:
// a string "type", an integer "index", a "delta" object, each once; any other
// member is checked and passed over. False, with nothing done, for anything
// else, and at once for the types the quick scan leaves to the full parse.
bool AnthropicStreamDecoder::decodeQuickly(std::string_view data,
                                           std::vector<LLMStreamEvent>& out) {
    using Member = JSONScanner::Member;
    JSONScanner scan(data);
    Member type, deltaType;
    Member fragments[4]; // text, partial_json, thinking, signature
    static constexpr std::string_view kFragmentKeys[] = {"text", "partial_json", "thinking",
                                                         "signature"};
    bool hasIndex = false, hasDelta = false;
    std::int64_t index = 0;
    const auto readDelta = [&](std::string_view key) {
        if (key == "type")
            return scan.memberOnce(deltaType);
        for (std::size_t i = 0; i < std::size(kFragmentKeys); ++i)
            if (key == kFragmentKeys[i])
                return scan.memberOnce(fragments[i]);
        return scan.skip();
    };
    const bool read = scan.object([&](std::string_view key) {
        // Events other than deltas and stops are left to the full parse at once.
        if (key == "type")
            return scan.memberOnce(type) && type.text && !type.text->escaped &&
                   !needsFullParse(type.text->raw);
        if (key == "index")
            return !std::exchange(hasIndex, true) && scan.integer(index);
        if (key == "delta")
            return !std::exchange(hasDelta, true) && scan.object(readDelta);
        return scan.skip();
    });
    if (!read || !scan.atEnd() || !type.text)
        return false;
    ++m_quickScanned;
    const std::optional<std::int64_t> at = hasIndex ? std::optional(index) : std::nullopt;
    if (type.text->raw == "content_block_stop") {
        blockStop(at);
    } else if (type.text->raw == "content_block_delta") {
        if (!hasDelta || !deltaType.text)
            return true;
        std::string typeBuffer;
        const std::string_view kind = JSONScanner::unescaped(*deltaType.text, typeBuffer);
        const std::string_view key = fragmentKey(kind);
        std::optional<std::string_view> fragment;
        for (std::size_t i = 0; i < std::size(kFragmentKeys); ++i)
            if (kFragmentKeys[i] == key && fragments[i].text)
                fragment = JSONScanner::unescaped(*fragments[i].text, m_unescaped);
        applyDelta(at, kind, fragment, out);
        releaseIfLarge(m_unescaped);
    }
    return true;
}

void AnthropicStreamDecoder::messageStart(Element data, std::vector<LLMStreamEvent>& out) {
    if (const auto message = member(data, "message"))
        if (const auto usage = member(*message, "usage"))
            applyUsage(*usage);
    out.emplace_back(Event::Usage{m_usage});
}

void AnthropicStreamDecoder::blockStart(Element data, std::vector<LLMStreamEvent>& out) {
    const auto index = indexOf(data);
    const auto block = member(data, "content_block");
    if (!index || !block)
        return;
    const auto type = stringAt(*block, "type");
    if (type == "text") {
        m_blocks.insert_or_assign(*index, TextBlock{});
        ++m_textBlocksInSegment;
        if (const auto text = nonEmptyStringAt(*block, "text"))
            out.emplace_back(Event::TextDelta{std::string(*text)});
    } else if (type == "tool_use") {
        ToolBlock tool{
            .ordinal = m_toolCount, .id = textAt(*block, "id"), .name = textAt(*block, "name")};
        simdjson::dom::object input;
        if (const auto found = member(*block, "input");
            found && found->get_object().get(input) == simdjson::SUCCESS && input.size() > 0)
            tool.initial = toJSON(*found);
        ++m_toolCount;
        out.emplace_back(Event::ToolUseStarted{tool.ordinal, tool.id, tool.name});
        m_blocks.insert_or_assign(*index, std::move(tool));
    } else if (type == "thinking") {
        m_blocks.insert_or_assign(
            *index, ThinkingBlock{textAt(*block, "thinking"), textAt(*block, "signature")});
    } else if (type == "redacted_thinking") {
        m_blocks.insert_or_assign(*index, RedactedThinkingBlock{toJSON(*block)});
    } else {
        m_blocks.insert_or_assign(*index, OtherBlock{});
    }
}

void AnthropicStreamDecoder::blockDelta(Element data, std::vector<LLMStreamEvent>& out) {
    const auto delta = member(data, "delta");
    const auto type = delta ? stringAt(*delta, "type") : std::nullopt;
    if (!type)
        return;
    const std::string_view key = fragmentKey(*type);
    applyDelta(indexOf(data), *type, key.empty() ? std::nullopt : stringAt(*delta, key), out);
}

void AnthropicStreamDecoder::applyDelta(std::optional<std::int64_t> index, std::string_view type,
                                        std::optional<std::string_view> fragment,
                                        std::vector<LLMStreamEvent>& out) {
    if (!index)
        return;
    if (type == "text_delta") {
        if (fragment && !fragment->empty())
            out.emplace_back(Event::TextDelta{std::string(*fragment)});
        return;
    }
    const auto open = m_blocks.find(*index);
    if (open == m_blocks.end())
        return;
    if (type == "input_json_delta") {
        auto* tool = std::get_if<ToolBlock>(&open->second);
        if (!tool || !fragment)
            return;
        tool->json += *fragment;
        if (!fragment->empty())
            out.emplace_back(Event::ToolUseInputDelta{tool->ordinal, std::string(*fragment)});
    } else if (type == "thinking_delta") {
        auto* thinking = std::get_if<ThinkingBlock>(&open->second);
        if (!thinking || !fragment)
            return;
        thinking->text += *fragment;
        if (!fragment->empty())
            out.emplace_back(Event::ReasoningSummaryDelta{std::string(*fragment)});
    } else if (type == "signature_delta") {
        auto* thinking = std::get_if<ThinkingBlock>(&open->second);
        if (thinking && fragment)
            thinking->signature += *fragment;
    }
}

void AnthropicStreamDecoder::blockStop(std::optional<std::int64_t> index) {
    if (!index)
        return;
    const auto open = m_blocks.find(*index);
    if (open == m_blocks.end())
        return;
    Block block = std::move(open->second);
    m_blocks.erase(open);

    if (auto* tool = std::get_if<ToolBlock>(&block)) {
        if (tool->json.empty()) {
            m_completedTools.push_back(
                {tool->id, tool->name,
                 tool->initial ? std::move(*tool->initial) : JSONValue::object()});
        } else if (auto input = parseToolArguments(tool->json)) {
            m_completedTools.push_back({tool->id, tool->name, std::move(*input)});
        } else if (!m_brokenTool) {
            m_brokenTool = tool->name;
        }
        if (!m_pendingThinking.empty())
            m_thinkingByToolUse[tool->id] = std::exchange(m_pendingThinking, {});
        m_textBlocksInSegment = 0;
    } else if (auto* thinking = std::get_if<ThinkingBlock>(&block)) {
        if (thinking->signature.empty())
            return; // the vendor would refuse it unsigned
        m_pendingThinking.push_back(
            {JSONValue::object({{"type", "thinking"},
                                {"thinking", std::move(thinking->text)},
                                {"signature", std::move(thinking->signature)}}),
             m_textBlocksInSegment});
    } else if (auto* redacted = std::get_if<RedactedThinkingBlock>(&block)) {
        m_pendingThinking.push_back({std::move(redacted->block), m_textBlocksInSegment});
    }
}

void AnthropicStreamDecoder::messageDelta(Element data, std::vector<LLMStreamEvent>& out) {
    if (const auto usage = member(data, "usage"))
        applyUsage(*usage);
    const auto delta = member(data, "delta");
    if (const auto reason = delta ? stringAt(*delta, "stop_reason") : std::nullopt) {
        m_stopReason = stopReason(*reason);
        if (*m_stopReason == LLMStopReason::refusal)
            m_completedTools.clear(); // a refused answer's calls are never run
        else
            releaseCompletedTools(out);
    }
    out.emplace_back(Event::Usage{m_usage});
}

void AnthropicStreamDecoder::messageStop(std::vector<LLMStreamEvent>& out) {
    const bool cutOff =
        m_stopReason == LLMStopReason::maxTokens || m_stopReason == LLMStopReason::refusal;
    if (m_brokenTool && !cutOff)
        throw LLMError::decoding(fmt::format(
            "The model's input for tool {} was not complete JSON; the call was not executed.",
            *m_brokenTool));
    m_finished = true;
    releaseCompletedTools(out);
    out.emplace_back(Event::Stop{m_stopReason.value_or(LLMStopReason::other)});
}

void AnthropicStreamDecoder::vendorError(Element data) const {
    ProviderFailure failure;
    failure.status = statusOfErrorType(data);
    failure.json = toJSON(data);
    throw AnthropicProvider::mapFailure(failure, m_model, m_scrub);
}

void AnthropicStreamDecoder::applyUsage(Element usage) {
    const std::pair<std::string_view, std::int64_t TokenUsage::*> counts[] = {
        {"input_tokens", &TokenUsage::inputTokens},
        {"output_tokens", &TokenUsage::outputTokens},
        {"cache_read_input_tokens", &TokenUsage::cacheReadTokens},
        {"cache_creation_input_tokens", &TokenUsage::cacheWriteTokens},
    };
    for (const auto& [key, field] : counts)
        if (const auto count = intAt(usage, key))
            m_usage.*field = *count;
}

void AnthropicStreamDecoder::releaseCompletedTools(std::vector<LLMStreamEvent>& out) {
    for (auto& tool : m_completedTools)
        out.emplace_back(Event::ToolUse{std::move(tool)});
    m_completedTools.clear();
}

} // namespace tarq::providers
