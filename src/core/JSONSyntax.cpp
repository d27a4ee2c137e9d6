#include "core/JSONSyntax.h"

#include <fmt/format.h>

#include <cctype>

namespace tarq {

namespace {

constexpr int kMaximumDepth = 512;

class Walker {
public:
    explicit Walker(std::string_view text) : m_text(text) {}

    // The offset of the fault, or none.
    std::optional<std::size_t> walk() {
        skipSpace();
        if (!value(0))
            return m_at;
        skipSpace();
        if (m_at < m_text.size())
            return m_at;
        return std::nullopt;
    }

private:
    bool atEnd() const { return m_at >= m_text.size(); }
    char peek() const { return m_text[m_at]; }

    void skipSpace() {
        while (!atEnd() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r'))
            ++m_at;
    }

    // A word that is not the literal is at fault from its start.
    bool literal(std::string_view word) {
        const std::size_t start = m_at;
        for (const char expected : word) {
            if (atEnd() || peek() != expected) {
                m_at = start;
                return false;
            }
            ++m_at;
        }
        return true;
    }

    bool digits() {
        const std::size_t from = m_at;
        while (!atEnd() && peek() >= '0' && peek() <= '9')
            ++m_at;
        return m_at > from;
    }

    bool number() {
        if (peek() == '-')
            ++m_at;
        if (atEnd())
            return false;
        if (peek() == '0')
            ++m_at;
        else if (!digits())
            return false;
        if (!atEnd() && peek() == '.') {
            ++m_at;
            if (!digits())
                return false;
        }
        if (!atEnd() && (peek() == 'e' || peek() == 'E')) {
            ++m_at;
            if (!atEnd() && (peek() == '+' || peek() == '-'))
                ++m_at;
            if (!digits())
                return false;
        }
        return true;
    }

    bool string() {
        ++m_at; // the opening quote
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(peek());
            if (c == '"') {
                ++m_at;
                return true;
            }
            if (c < 0x20)
                return false;
            if (c != '\\') {
                ++m_at;
                continue;
            }
            ++m_at;
            if (atEnd())
                return false;
            const char escaped = peek();
            if (escaped == 'u') {
                ++m_at;
                for (int i = 0; i < 4; ++i, ++m_at) {
                    if (atEnd() || !std::isxdigit(static_cast<unsigned char>(peek())))
                        return false;
                }
                continue;
            }
            if (std::string_view("\"\\/bfnrt").find(escaped) == std::string_view::npos)
                return false;
            ++m_at;
        }
        return false;
    }

    // `open` at m_at; members are key ":" value for objects.
    bool container(int depth, bool object) {
        if (depth >= kMaximumDepth)
            return false;
        const char close = object ? '}' : ']';
        ++m_at;
        skipSpace();
        if (!atEnd() && peek() == close) {
            ++m_at;
            return true;
        }
        while (true) {
            skipSpace();
            if (object) {
                if (atEnd() || peek() != '"' || !string())
                    return false;
                skipSpace();
                if (atEnd() || peek() != ':')
                    return false;
                ++m_at;
                skipSpace();
            }
            if (!value(depth + 1))
                return false;
            skipSpace();
            if (atEnd())
                return false;
            if (peek() == close) {
                ++m_at;
                return true;
            }
            if (peek() != ',')
                return false;
            ++m_at;
        }
    }

    bool value(int depth) {
        if (atEnd())
            return false;
        switch (peek()) {
        case '{':
            return container(depth, true);
        case '[':
            return container(depth, false);
        case '"':
            return string();
        case 't':
            return literal("true");
        case 'f':
            return literal("false");
        case 'n':
            return literal("null");
        default:
            if (peek() == '-' || (peek() >= '0' && peek() <= '9'))
                return number();
            return false;
        }
    }

    std::string_view m_text;
    std::size_t m_at = 0;
};

bool isWordByte(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.' || c == '-';
}

bool isContinuation(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

} // namespace

std::string JSONSyntaxFault::foundText() const {
    if (found == "\n")
        return "a line break";
    const unsigned char first = found.empty() ? 0 : static_cast<unsigned char>(found.front());
    if (first < 0x20 || first == 0x7F)
        return "a control character";
    return "\u201C" + std::string(found) + "\u201D";
}

std::string JSONSyntaxFault::sentence(std::string_view label) const {
    if (atEnd)
        return fmt::format("{} is not valid JSON: it breaks off at line {}, column {}, before it is "
                           "complete.",
                           label, line, column);
    return fmt::format("{} is not valid JSON: at line {}, column {} it has {}, which cannot stand "
                       "there.",
                       label, line, column, foundText());
}

std::optional<JSONSyntaxFault> firstJSONSyntaxFault(std::string_view text) {
    if (text.find_first_not_of(" \t\n\r") == std::string_view::npos)
        return std::nullopt;
    const auto offset = Walker(text).walk();
    if (!offset)
        return std::nullopt;
    JSONSyntaxFault fault;
    for (std::size_t i = 0; i < *offset && i < text.size(); ++i) {
        if (text[i] == '\n') {
            ++fault.line;
            fault.column = 1;
        } else if (!isContinuation(text[i])) {
            ++fault.column;
        }
    }
    fault.atEnd = *offset >= text.size();
    if (!fault.atEnd) {
        // A word is shown whole (at most 24 bytes), any other character alone.
        std::size_t end = *offset + 1;
        if (isWordByte(text[*offset])) {
            while (end < text.size() && end - *offset < 24 && isWordByte(text[end]))
                ++end;
        } else {
            while (end < text.size() && isContinuation(text[end]))
                ++end;
        }
        fault.found = text.substr(*offset, end - *offset);
    }
    return fault;
}

} // namespace tarq
