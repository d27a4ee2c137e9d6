#include "providers/SSEParser.h"

#include "providers/Text.h"

#include "core/LLMError.h"

#include <fmt/format.h>

#include <charconv>
#include <utility>

namespace tarq::providers {

namespace {

// The whole text as a decimal integer with an optional sign, fitting 64 bits.
std::optional<std::int64_t> parseRetry(std::string_view text) {
    std::string_view digits = text;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-'))
        digits.remove_prefix(1);
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    // from_chars takes a minus sign but not a plus.
    const std::string_view parsed = text.front() == '+' ? digits : text;
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(parsed.data(), parsed.data() + parsed.size(), value);
    if (error != std::errc() || end != parsed.data() + parsed.size())
        return std::nullopt;
    return value;
}

} // namespace

SSEParser::SSEParser(std::size_t maxEventBytes) : m_maxEventBytes(maxEventBytes) {}

std::optional<SSEEvent> SSEParser::consume(char byte) {
    if (std::exchange(m_skipNextLF, false) && byte == '\n')
        return std::nullopt;
    if (byte == '\r') {
        m_skipNextLF = true;
        return endLine();
    }
    if (byte == '\n')
        return endLine();
    appendToLine(std::string_view(&byte, 1));
    return std::nullopt;
}

std::vector<SSEEvent> SSEParser::feed(std::string_view bytes) {
    std::vector<SSEEvent> events;
    while (!bytes.empty()) {
        if (std::exchange(m_skipNextLF, false) && bytes.front() == '\n') {
            bytes.remove_prefix(1);
            continue;
        }
        const auto end = bytes.find_first_of("\r\n");
        if (end == std::string_view::npos) {
            appendToLine(bytes);
            break;
        }
        appendToLine(bytes.substr(0, end));
        m_skipNextLF = bytes[end] == '\r';
        bytes.remove_prefix(end + 1);
        if (auto event = endLine())
            events.push_back(std::move(*event));
    }
    return events;
}

void SSEParser::finish() {
    m_line.clear();
    m_data.clear();
    m_hasData = false;
    m_eventName.reset();
    m_retry.reset();
    m_skipNextLF = false;
}

void SSEParser::appendToLine(std::string_view bytes) {
    if (m_line.size() + bytes.size() > m_maxEventBytes)
        tooLarge();
    m_line.append(bytes);
}

std::optional<SSEEvent> SSEParser::endLine() {
    std::string_view line = m_line;
    if (std::exchange(m_atStreamStart, false) && line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);
    std::optional<SSEEvent> event;
    if (line.empty()) {
        event = dispatch();
    } else if (line.front() != ':') {
        const auto colon = line.find(':');
        std::string_view value;
        if (colon != std::string_view::npos) {
            value = line.substr(colon + 1);
            if (value.starts_with(' '))
                value.remove_prefix(1);
        }
        takeField(line.substr(0, colon), value);
    }
    m_line.clear();
    return event;
}

// Names are compared on the raw bytes: repairing ill-formed UTF-8 only ever
// adds U+FFFD, so it cannot turn another name into a known one.
void SSEParser::takeField(std::string_view name, std::string_view value) {
    if (name == "data") {
        const std::string text = repairedUTF8(value);
        if (m_data.size() + (m_hasData ? 1 : 0) + text.size() > m_maxEventBytes)
            tooLarge();
        if (m_hasData)
            m_data += '\n';
        m_data += text;
        m_hasData = true;
    } else if (name == "event") {
        m_eventName = repairedUTF8(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos)
            m_lastID = repairedUTF8(value);
    } else if (name == "retry") {
        if (auto retry = parseRetry(value))
            m_retry = retry;
    }
}

std::optional<SSEEvent> SSEParser::dispatch() {
    std::optional<SSEEvent> event;
    if (m_hasData)
        event = SSEEvent{std::move(m_eventName), std::move(m_data), m_lastID, m_retry};
    m_data.clear();
    m_hasData = false;
    m_eventName.reset();
    m_retry.reset();
    return event;
}

void SSEParser::tooLarge() const {
    throw LLMError::decoding(
        fmt::format("a line or event of the event stream exceeds {}.", sizeText(m_maxEventBytes)));
}

} // namespace tarq::providers
