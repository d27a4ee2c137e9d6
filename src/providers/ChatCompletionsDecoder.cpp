#include "providers/ChatCompletionsDecoder.h"

#include "providers/ChatCompletionsSupport.h"
#include "providers/JSONScanner.h"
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
    std::vector<LLMStreamEvent> events;
    handle(event, events);
    return events;
}

void ChatCompletionsDecoder::handle(const SSEEvent& event, std::vector<LLMStreamEvent>& out) {
    appendAllOrNothing(out, [&] { decode(event, out); });
}

void ChatCompletionsDecoder::decode(const SSEEvent& event, std::vector<LLMStreamEvent>& events) {
    if (m_finished)
        return;
    const std::string_view data = trimmedSpaces(event.data);
    if (data == "[DONE]")
        return finish(events);
    if (m_quickScan && decodeQuickly(data, events))
        return;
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

    const auto choice = firstElement(member(chunk, "choices"));
    if (const auto delta = member(choice, "delta"); delta && delta->is_object()) {
        takeTexts(stringAt(*delta, "reasoning"), stringAt(*delta, "content"),
                  stringAt(*delta, "refusal"), events);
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
        releaseTools(events);
    }
    if (const auto usage = member(chunk, "usage"); usage && !isNull(*usage))
        events.emplace_back(LLMStreamEvent::Usage{decodeUsage(*usage)});
}

// Reads a chunk as the full parse would when its text is plain and its first
// choice carries nothing but texts: no error, tool calls, finish reason or
// usage (null is taken as absent); other members are checked and passed over.
// False, with nothing done, for anything else.
bool ChatCompletionsDecoder::decodeQuickly(std::string_view data,
                                           std::vector<LLMStreamEvent>& events) {
    static constexpr std::string_view kTextKeys[] = {"reasoning", "content", "refusal"};
    JSONScanner::Member texts[std::size(kTextKeys)];
    bool seenChoices = false, seenDelta = false, seenFinish = false, seenCalls = false;
    JSONScanner scan(data);
    // Absent, or null, for a member whose other values need the full parse.
    const auto onlyNull = [&](bool& seen) { return !std::exchange(seen, true) && scan.null(); };
    const auto readDelta = [&](std::string_view key) {
        for (std::size_t i = 0; i < std::size(kTextKeys); ++i)
            if (key == kTextKeys[i])
                return scan.memberOnce(texts[i]);
        if (key == "tool_calls")
            return !std::exchange(seenCalls, true) &&
                   (scan.peek() == 'n' ? scan.null()
                                       : scan.array([](std::size_t) { return false; }));
        return scan.skip();
    };
    const auto readChoice = [&](std::string_view key) {
        if (key == "delta")
            return !std::exchange(seenDelta, true) && scan.object(readDelta);
        if (key == "finish_reason")
            return onlyNull(seenFinish);
        return scan.skip();
    };
    bool seenError = false, seenUsage = false;
    const bool read = scan.object([&](std::string_view key) {
        if (key == "choices")
            return !std::exchange(seenChoices, true) && scan.array([&](std::size_t position) {
                return position == 0 ? scan.object(readChoice) : scan.skip();
            });
        if (key == "error")
            return onlyNull(seenError);
        if (key == "usage")
            return onlyNull(seenUsage);
        return scan.skip();
    });
    if (!read || !scan.atEnd())
        return false;
    ++m_quickScanned;
    std::optional<std::string_view> found[std::size(kTextKeys)];
    for (std::size_t i = 0; i < std::size(kTextKeys); ++i)
        if (texts[i].text)
            found[i] = JSONScanner::unescaped(*texts[i].text, m_unescaped[i]);
    takeTexts(found[0], found[1], found[2], events);
    for (auto& buffer : m_unescaped)
        releaseIfLarge(buffer);
    return true;
}

void ChatCompletionsDecoder::takeTexts(std::optional<std::string_view> reasoning,
                                       std::optional<std::string_view> content,
                                       std::optional<std::string_view> refusal,
                                       std::vector<LLMStreamEvent>& events) {
    if (reasoning && !reasoning->empty())
        events.emplace_back(LLMStreamEvent::ReasoningSummaryDelta{std::string(*reasoning)});
    if (content && !content->empty())
        events.emplace_back(LLMStreamEvent::TextDelta{std::string(*content)});
    if (refusal && !refusal->empty()) {
        m_sawRefusal = true;
        events.emplace_back(LLMStreamEvent::TextDelta{std::string(*refusal)});
    }
}

std::vector<LLMStreamEvent> ChatCompletionsDecoder::endOfBody() {
    std::vector<LLMStreamEvent> events;
    if (!m_finished)
        finish(events);
    return events;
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

void ChatCompletionsDecoder::finish(std::vector<LLMStreamEvent>& events) {
    if (!m_finishReason)
        throw LLMError::network(std::string(kEndedEarly));
    releaseTools(events);
    m_finished = true;
    events.emplace_back(LLMStreamEvent::Stop{stopReason()});
}

void ChatCompletionsDecoder::releaseTools(std::vector<LLMStreamEvent>& events) {
    if (m_emittedTools)
        return;
    m_emittedTools = true;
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
        m_decoder.handle(event, events);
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
