#include "providers/ChatCompletionsDecoder.h"

#include "providers/ChatCompletionsSupport.h"
#include "providers/JSONSupport.h"
#include "providers/Text.h"

#include <algorithm>
#include <limits>

namespace tarq::providers {

namespace {

constexpr std::string_view kEndedEarly =
    "The response stream ended before the completion was finished.";

// The member when it is a string of at least one character.
const std::string* nonEmptyString(const JSONValue* value) {
    const std::string* text = value ? value->asString() : nullptr;
    return text && !text->empty() ? text : nullptr;
}

const JSONValue* member(const JSONValue* value, std::string_view key) {
    return value ? value->find(key) : nullptr;
}

std::int64_t count(const JSONValue& object, std::string_view path) {
    const JSONValue* value = object.findAtPath(path);
    return value ? value->intValue().value_or(0) : 0;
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
    JSONValue chunk;
    try {
        chunk = JSONValue::parse(data);
    } catch (const JSONParseError&) {
        throw LLMError::decoding("A stream chunk was not valid JSON.");
    }

    if (const JSONValue* error = chunk.find("error"); error && !error->isNull()) {
        const JSONValue* code = error->find("code");
        std::optional<std::int64_t> status = code ? code->intValue() : std::nullopt;
        if (!status && code && code->isString())
            status = decimalInteger(*code->asString());
        throwVendorError(status.value_or(500), chunk, "");
    }

    std::vector<LLMStreamEvent> events;
    const JSONValue* choices = chunk.find("choices");
    const JSONValue* choice = choices ? choices->at(0) : nullptr;
    if (const JSONValue* delta = member(choice, "delta"); delta && delta->isObject()) {
        if (const auto* reasoning = nonEmptyString(delta->find("reasoning")))
            events.emplace_back(LLMStreamEvent::ReasoningSummaryDelta{*reasoning});
        if (const auto* content = nonEmptyString(delta->find("content")))
            events.emplace_back(LLMStreamEvent::TextDelta{*content});
        if (const auto* refusal = nonEmptyString(delta->find("refusal"))) {
            m_sawRefusal = true;
            events.emplace_back(LLMStreamEvent::TextDelta{*refusal});
        }
        if (const JSONValue* calls = delta->find("tool_calls"); calls && calls->isArray())
            for (const auto& element : *calls->asArray())
                takeToolCallPiece(element, events);
    }
    if (const JSONValue* reason = member(choice, "finish_reason"); reason && reason->isString()) {
        if (*reason->asString() == "error")
            throwVendorError(502, chunk, "The provider ended the stream with an error.");
        m_finishReason = *reason->asString();
        for (auto& released : releaseTools())
            events.push_back(std::move(released));
    }
    if (const JSONValue* usage = chunk.find("usage"); usage && !usage->isNull())
        events.emplace_back(LLMStreamEvent::Usage{decodeUsage(*usage)});
    return events;
}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::endOfBody() {
    if (m_finished)
        return {};
    return finish();
}

void ChatCompletionsDecoder::takeToolCallPiece(const JSONValue& element,
                                               std::vector<LLMStreamEvent>& events) {
    const JSONValue* indexValue = element.find("index");
    const std::int64_t index = indexValue ? indexValue->intValue().value_or(0) : 0;
    PendingCall& call = m_calls[index];
    const JSONValue* function = element.find("function");
    if (const auto* id = nonEmptyString(element.find("id")))
        call.id = *id;
    if (const auto* name = nonEmptyString(member(function, "name")))
        call.name = *name;
    if (!call.started && !call.id.empty() && !call.name.empty()) {
        call.started = true;
        events.emplace_back(LLMStreamEvent::ToolUseStarted{index, call.id, call.name});
    }
    if (const auto* piece = nonEmptyString(member(function, "arguments"))) {
        call.arguments += *piece;
        // Pieces that come before the call is announced only join the arguments.
        if (call.started)
            events.emplace_back(LLMStreamEvent::ToolUseInputDelta{index, *piece});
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

TokenUsage ChatCompletionsDecoder::decodeUsage(const JSONValue& usage) const {
    TokenUsage tokens;
    tokens.outputTokens = count(usage, "completion_tokens");
    tokens.cacheReadTokens = count(usage, "prompt_tokens_details.cached_tokens");
    tokens.cacheWriteTokens = count(usage, "prompt_tokens_details.cache_write_tokens");
    // The prompt count includes the cached tokens; input counts only the rest.
    const __int128 uncached =
        __int128{count(usage, "prompt_tokens")} - tokens.cacheReadTokens - tokens.cacheWriteTokens;
    tokens.inputTokens = static_cast<std::int64_t>(
        std::clamp<__int128>(uncached, 0, std::numeric_limits<std::int64_t>::max()));
    if (m_readsCost)
        if (const JSONValue* cost = usage.find("cost"))
            tokens.reportedCostUSD = cost->doubleValue();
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
    for (const char byte : bytes) {
        if (m_decoder.isFinished())
            break;
        if (!m_handledEvent && m_raw.size() < kMaxRawBytes)
            m_raw += byte;
        auto event = m_parser.consume(byte);
        if (!event)
            continue;
        for (auto& decoded : m_decoder.handle(*event))
            events.push_back(std::move(decoded));
        if (!m_handledEvent) {
            m_handledEvent = true;
            std::string().swap(m_raw);
        }
    }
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
