#include "providers/SSEParser.h"

#include "providers/Text.h"

#include "core/LLMError.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cstring>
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
    std::optional<SSEEvent> dispatched;
    feedEach(std::string_view(&byte, 1), [&](SSEEvent&& event) {
        dispatched = std::move(event);
        return true;
    });
    return dispatched;
}

std::vector<SSEEvent> SSEParser::feed(std::string_view bytes) {
    std::vector<SSEEvent> events;
    feedEach(bytes, [&](SSEEvent&& event) {
        events.push_back(std::move(event));
        return true;
    });
    return events;
}

std::size_t SSEParser::feed(std::string_view bytes, const OnEvent& onEvent) {
    return feedEach(bytes, onEvent);
}

template <typename Handler>
std::size_t SSEParser::feedEach(std::string_view bytes, Handler&& onEvent) {
    const char* const begin = bytes.data();
    const char* const end = begin + bytes.size();
    const char* at = begin;
    // Where the next LF and the next CR stand, each searched for again only
    // once passed, so that a stream using one kind of line end alone is still
    // read in linear time. Null: not searched yet.
    const char* nextLF = nullptr;
    const char* nextCR = nullptr;
    // Lines cut out of well-formed bytes at ASCII line ends are well-formed
    // themselves: one check of the piece spares one per line.
    const bool wellFormed = isWellFormedUTF8(bytes);
    const auto next = [&](char wanted, const char*& found) {
        if (found == nullptr || found < at) {
            const void* hit = std::memchr(at, wanted, static_cast<std::size_t>(end - at));
            found = hit ? static_cast<const char*>(hit) : end;
        }
        return found;
    };
    while (at != end) {
        if (std::exchange(m_skipNextLF, false) && *at == '\n') {
            ++at;
            continue;
        }
        const char* lineEnd = std::min(next('\n', nextLF), next('\r', nextCR));
        if (lineEnd == end) {
            appendToLine(std::string_view(at, static_cast<std::size_t>(end - at)));
            return bytes.size();
        }
        const std::string_view piece(at, static_cast<std::size_t>(lineEnd - at));
        bool dispatches = false;
        if (m_line.empty()) {
            // The whole line is in these bytes: read it where it stands.
            if (piece.size() > m_maxEventBytes)
                tooLarge();
            dispatches = endLine(piece, wellFormed);
        } else {
            appendToLine(piece);
            dispatches = endLine(m_line, false);
        }
        m_skipNextLF = *lineEnd == '\r';
        at = lineEnd + 1;
        if (dispatches && !dispatch(onEvent))
            break;
    }
    return static_cast<std::size_t>(at - begin);
}

template <typename Handler> bool SSEParser::dispatch(Handler& onEvent) {
    m_pending.id = m_lastID;
    bool more = false;
    try {
        more = onEvent(std::move(m_pending));
    } catch (...) {
        resetPending();
        throw;
    }
    resetPending();
    return more;
}

void SSEParser::finish() {
    m_line.clear();
    resetPending();
    m_skipNextLF = false;
}

void SSEParser::appendToLine(std::string_view bytes) {
    if (m_line.size() + bytes.size() > m_maxEventBytes)
        tooLarge();
    m_line.append(bytes);
}

bool SSEParser::endLine(std::string_view line, bool wellFormed) {
    if (std::exchange(m_atStreamStart, false) && line.starts_with("\xEF\xBB\xBF"))
        line.remove_prefix(3);
    bool dispatches = false;
    if (line.empty()) {
        dispatches = m_hasData;
        if (!dispatches)
            resetPending();
    } else if (line.front() != ':') {
        const auto colon = line.find(':');
        std::string_view value;
        if (colon != std::string_view::npos) {
            value = line.substr(colon + 1);
            if (value.starts_with(' '))
                value.remove_prefix(1);
        }
        takeField(line.substr(0, colon), value, wellFormed);
    }
    m_line.clear();
    return dispatches;
}

// Names are compared on the raw bytes: repairing ill-formed UTF-8 only ever
// adds U+FFFD, so it cannot turn another name into a known one.
void SSEParser::takeField(std::string_view name, std::string_view value, bool wellFormed) {
    if (name == "data") {
        // Valid text, the usual case, is appended as it stands.
        std::string repaired;
        if (!wellFormed && !isWellFormedUTF8(value))
            value = repaired = repairedUTF8(value);
        std::string& data = m_pending.data;
        if (data.size() + (m_hasData ? 1 : 0) + value.size() > m_maxEventBytes)
            tooLarge();
        if (m_hasData)
            data += '\n';
        data += value;
        m_hasData = true;
    } else if (name == "event") {
        if (!m_pending.event)
            m_pending.event = std::move(m_spareName);
        if (wellFormed || isWellFormedUTF8(value))
            m_pending.event->assign(value);
        else
            *m_pending.event = repairedUTF8(value);
    } else if (name == "id") {
        if (value.find('\0') == std::string_view::npos)
            m_lastID = repairedUTF8(value);
    } else if (name == "retry") {
        if (auto retry = parseRetry(value))
            m_pending.retry = retry;
    }
}

void SSEParser::resetPending() {
    m_pending.data.clear();
    releaseIfLarge(m_pending.data);
    m_hasData = false;
    if (m_pending.event) {
        m_spareName = std::move(*m_pending.event);
        m_pending.event.reset();
    }
    m_pending.retry.reset();
}

void SSEParser::tooLarge() const {
    throw LLMError::decoding(
        fmt::format("a line or event of the event stream exceeds {}.", sizeText(m_maxEventBytes)));
}

} // namespace tarq::providers
