#include "providers/ChatCompletionsDecoder.h"

#include "providers/ChatCompletionsSupport.h"
#include "providers/JSONSupport.h"
#include "providers/StreamJSON.h"
#include "providers/Text.h"

#include <simdjson.h>

#include <algorithm>
#include <limits>

namespace tarq::providers {

namespace {

using namespace streamjson;

constexpr std::string_view kEndedEarly =
    "The response stream ended before the completion was finished.";

// The count at `key`, or at `key` inside the object at `outer`; 0 when absent.
std::int64_t count(Element object, std::string_view key, std::string_view outer = {}) {
    const auto found = outer.empty() ? member(object, key) : member(member(object, outer), key);
    return found ? intValue(*found).value_or(0) : 0;
}

std::optional<Element> firstElement(std::optional<Element> value) {
    simdjson::dom::array array;
    if (!value || value->get_array().get(array) != simdjson::SUCCESS)
        return std::nullopt;
    for (const Element first : array)
        return first;
    return std::nullopt;
}

} // namespace

ChatCompletionsDecoder::ChatCompletionsDecoder(std::string model, MapStreamError mapStreamError,
                                               bool readsCost)
    : m_model(std::move(model)), m_mapStreamError(std::move(mapStreamError)),
      m_readsCost(readsCost) {}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::handle(const SSEEvent& event) {
    if (m_finished)
        return {};
    const std::string_view data = trimmedSpaces(event.data);
    if (data == "[DONE]")
        return finish();
    Element chunk;
    try {
        chunk = parsed(data);
    } catch (const JSONParseError&) {
        throw LLMError::decoding("A stream chunk was not valid JSON.");
    }

    if (const auto error = member(chunk, "error"); error && !isNull(*error)) {
        const auto code = member(*error, "code");
        std::optional<std::int64_t> status = code ? intValue(*code) : std::nullopt;
        if (std::string_view text;
            !status && code && code->get_string().get(text) == simdjson::SUCCESS)
            status = decimalInteger(text);
        throwVendorError(status.value_or(500), toJSON(chunk), "");
    }

    std::vector<LLMStreamEvent> events;
    const auto choice = firstElement(member(chunk, "choices"));
    if (const auto delta = member(choice, "delta"); delta && delta->is_object()) {
        if (const auto reasoning = nonEmptyStringAt(*delta, "reasoning"))
            events.emplace_back(LLMStreamEvent::ReasoningSummaryDelta{std::string(*reasoning)});
        if (const auto content = nonEmptyStringAt(*delta, "content"))
            events.emplace_back(LLMStreamEvent::TextDelta{std::string(*content)});
        if (const auto refusal = nonEmptyStringAt(*delta, "refusal")) {
            m_sawRefusal = true;
            events.emplace_back(LLMStreamEvent::TextDelta{std::string(*refusal)});
        }
        simdjson::dom::array calls;
        if (const auto found = member(*delta, "tool_calls");
            found && found->get_array().get(calls) == simdjson::SUCCESS)
            for (const Element element : calls)
                takeToolCallPiece(element, events);
    }
    if (const auto reason = choice ? stringAt(*choice, "finish_reason") : std::nullopt) {
        if (*reason == "error")
            throwVendorError(502, toJSON(chunk), "The provider ended the stream with an error.");
        m_finishReason = std::string(*reason);
        for (auto& released : releaseTools())
            events.push_back(std::move(released));
    }
    if (const auto usage = member(chunk, "usage"); usage && !isNull(*usage))
        events.emplace_back(LLMStreamEvent::Usage{decodeUsage(*usage)});
    return events;
}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::endOfBody() {
    if (m_finished)
        return {};
    return finish();
}

void ChatCompletionsDecoder::takeToolCallPiece(Element element,
                                               std::vector<LLMStreamEvent>& events) {
    const std::int64_t index = intAt(element, "index").value_or(0);
    PendingCall& call = m_calls[index];
    const auto function = member(element, "function");
    if (const auto id = nonEmptyStringAt(element, "id"))
        call.id = *id;
    if (const auto name = function ? nonEmptyStringAt(*function, "name") : std::nullopt)
        call.name = *name;
    if (!call.started && !call.id.empty() && !call.name.empty()) {
        call.started = true;
        events.emplace_back(LLMStreamEvent::ToolUseStarted{index, call.id, call.name});
    }
    if (const auto piece = function ? nonEmptyStringAt(*function, "arguments") : std::nullopt) {
        call.arguments += *piece;
        // Pieces that come before the call is announced only join the arguments.
        if (call.started)
            events.emplace_back(LLMStreamEvent::ToolUseInputDelta{index, std::string(*piece)});
    }
}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::finish() {
    if (!m_finishReason)
        throw LLMError::network(std::string(kEndedEarly));
    std::vector<LLMStreamEvent> events = releaseTools();
    m_finished = true;
    events.emplace_back(LLMStreamEvent::Stop{stopReason()});
    return events;
}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::releaseTools() {
    if (m_emittedTools)
        return {};
    m_emittedTools = true;
    std::vector<LLMStreamEvent> events;
    for (const auto& [index, call] : m_calls) {
        if (call.name.empty())
            continue;
        m_hadToolCalls = true;
        auto input = parseToolArguments(call.arguments);
        if (!input) {
            // Arguments cut by the token limit or a filter are expected to be
            // incomplete: the call is dropped and the stop reason tells why.
            if (m_finishReason == "length" || m_finishReason == "content_filter") {
                m_droppedTool = call.name;
                continue;
            }
            throw LLMError::decoding("The model's arguments for tool " + call.name +
                                     " were not complete JSON; the call was not executed.");
        }
        events.emplace_back(LLMStreamEvent::ToolUse{
            LLMToolUse{call.id.empty() ? "call_" + std::to_string(index) : call.id, call.name,
                       std::move(*input)}});
    }
    return events;
}

TokenUsage ChatCompletionsDecoder::decodeUsage(Element usage) const {
    TokenUsage tokens;
    tokens.outputTokens = count(usage, "completion_tokens");
    tokens.cacheReadTokens = count(usage, "cached_tokens", "prompt_tokens_details");
    tokens.cacheWriteTokens = count(usage, "cache_write_tokens", "prompt_tokens_details");
    // The prompt count includes the cached tokens; input counts only the rest.
    const __int128 uncached =
        __int128{count(usage, "prompt_tokens")} - tokens.cacheReadTokens - tokens.cacheWriteTokens;
    tokens.inputTokens = static_cast<std::int64_t>(
        std::clamp<__int128>(uncached, 0, std::numeric_limits<std::int64_t>::max()));
    if (m_readsCost)
        if (const auto cost = member(usage, "cost"))
            tokens.reportedCostUSD = doubleValue(*cost);
    return tokens;
}

LLMStopReason ChatCompletionsDecoder::stopReason() const {
    if (m_sawRefusal)
        return LLMStopReason::refusal;
    if (!m_finishReason)
        return LLMStopReason::other;
    const std::string& reason = *m_finishReason;
    if (reason == "length")
        return LLMStopReason::maxTokens;
    if (reason == "content_filter")
        return LLMStopReason::contentFilter;
    if (reason == "tool_calls" || reason == "function_call")
        return LLMStopReason::toolUse;
    if (reason == "stop")
        return m_hadToolCalls && !m_droppedTool ? LLMStopReason::toolUse : LLMStopReason::endTurn;
    return LLMStopReason::other;
}

void ChatCompletionsDecoder::throwVendorError(std::int64_t status, const JSONValue& chunk,
                                              std::string text) const {
    throw m_mapStreamError(ProviderFailure{.status = status,
                                           .retryAfterSeconds = std::nullopt,
                                           .json = chunk,
                                           .text = std::move(text)});
}

ChatCompletionsReader::ChatCompletionsReader(ChatCompletionsDecoder decoder)
    : m_decoder(std::move(decoder)) {}

void ChatCompletionsReader::feed(std::string_view bytes, std::vector<LLMStreamEvent>& events) {
    if (m_decoder.isFinished())
        return;
    // Kept whole until the first event; only read when no event ever came.
    if (!m_handledEvent)
        m_raw.append(bytes.substr(0, kMaxRawBytes - std::min(m_raw.size(), kMaxRawBytes)));
    m_parser.feed(bytes, [&](SSEEvent&& event) {
        for (auto& decoded : m_decoder.handle(event))
            events.push_back(std::move(decoded));
        if (!m_handledEvent) {
            m_handledEvent = true;
            std::string().swap(m_raw);
        }
        return !m_decoder.isFinished();
    });
}

void ChatCompletionsReader::endOfBody(std::vector<LLMStreamEvent>& events) {
    if (!m_handledEvent) {
        // A vendor that answers with a JSON error and a success status.
        bool isErrorBody = false;
        try {
            isErrorBody = JSONValue::parse(m_raw).find("error") != nullptr;
        } catch (const JSONParseError&) {
        }
        if (isErrorBody)
            for (auto& decoded : m_decoder.handle(SSEEvent{.data = repairedUTF8(m_raw)}))
                events.push_back(std::move(decoded));
    }
    for (auto& last : m_decoder.endOfBody())
        events.push_back(std::move(last));
}

} // namespace tarq::providers
