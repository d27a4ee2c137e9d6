#include "desktop/AppleScriptValueParser.h"

#include "core/Unicode.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <string>
#include <vector>

namespace tarq::desktop {

namespace {

// One user-perceived character and the code point it starts with.
struct Character {
    std::string_view text;
    UChar32 first = 0;
};

class Parser {
public:
    explicit Parser(std::string_view text) {
        const auto bounds = unicode::graphemeBoundaries(text);
        m_chars.reserve(bounds.size());
        for (std::size_t i = 0; i + 1 < bounds.size(); ++i) {
            const std::string_view piece = text.substr(bounds[i], bounds[i + 1] - bounds[i]);
            UChar32 first = 0;
            std::int32_t offset = 0;
            U8_NEXT(reinterpret_cast<const std::uint8_t*>(piece.data()), offset,
                    static_cast<std::int32_t>(piece.size()), first);
            m_chars.push_back({piece, first});
        }
    }

    bool atEnd() const { return m_position >= m_chars.size(); }

    void skipSpaces() {
        while (!atEnd() && (is(" ") || is("\n") || is("\t")))
            ++m_position;
    }

    std::optional<JSONValue> value(int depth) {
        skipSpaces();
        if (atEnd())
            return std::nullopt;
        if (is("\"")) {
            auto text = string();
            if (!text)
                return std::nullopt;
            return JSONValue(std::move(*text));
        }
        if (is("{"))
            return collection(depth + 1);
        if (is("-") || isNumberCategory(current().first))
            return number();
        if (keyword("true"))
            return JSONValue(true);
        if (keyword("false"))
            return JSONValue(false);
        if (keyword("missing value") || keyword("null"))
            return JSONValue(nullptr);
        return std::nullopt;
    }

private:
    const Character& current() const { return m_chars[m_position]; }
    bool is(std::string_view c) const { return !atEnd() && current().text == c; }
    bool isAt(std::size_t position, std::string_view c) const {
        return position < m_chars.size() && m_chars[position].text == c;
    }

    static bool isNumberCategory(UChar32 c) {
        const auto type = u_charType(c);
        return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
    }
    static bool isLetter(UChar32 c) { return u_isalpha(c); }
    bool isASCIIDigitAt(std::size_t position) const {
        if (position >= m_chars.size())
            return false;
        const auto& c = m_chars[position].text;
        return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
    }

    bool keyword(std::string_view word) {
        const auto wordChars = unicode::graphemeBoundaries(word);
        std::size_t position = m_position;
        for (std::size_t i = 0; i + 1 < wordChars.size(); ++i, ++position) {
            if (!isAt(position, word.substr(wordChars[i], wordChars[i + 1] - wordChars[i])))
                return false;
        }
        if (position < m_chars.size() && isLetter(m_chars[position].first))
            return false;
        m_position = position;
        return true;
    }

    std::optional<std::string> string() {
        ++m_position;
        std::string out;
        while (!atEnd()) {
            const std::string_view c = current().text;
            if (c == "\"") {
                ++m_position;
                return out;
            }
            if (c == "\\" && m_position + 1 < m_chars.size()) {
                const std::string_view next = m_chars[m_position + 1].text;
                if (next == "n")
                    out += '\n';
                else if (next == "r")
                    out += '\r';
                else if (next == "t")
                    out += '\t';
                else
                    out += next;
                m_position += 2;
                continue;
            }
            out += c;
            ++m_position;
        }
        return std::nullopt;
    }

    std::optional<JSONValue> number() {
        std::string text;
        if (is("-")) {
            text += '-';
            ++m_position;
        }
        const std::size_t digitsStart = m_position;
        while (isASCIIDigitAt(m_position))
            text += m_chars[m_position++].text;
        if (m_position == digitsStart)
            return std::nullopt;
        bool real = false;
        if ((is(".") || is(",")) && isASCIIDigitAt(m_position + 1)) {
            text += '.';
            ++m_position;
            while (isASCIIDigitAt(m_position))
                text += m_chars[m_position++].text;
            real = true;
        }
        if (is("E") || is("e")) {
            text += 'e';
            ++m_position;
            if (is("+") || is("-"))
                text += m_chars[m_position++].text;
            while (isASCIIDigitAt(m_position))
                text += m_chars[m_position++].text;
            real = true;
        }
        if (!real) {
            std::int64_t integer = 0;
            const auto [ptr, error] =
                std::from_chars(text.data(), text.data() + text.size(), integer);
            if (error == std::errc{} && ptr == text.data() + text.size())
                return JSONValue(integer);
        }
        // An exponent without digits ("1e", "2E+") is no number.
        if (!text.empty() && (text.back() == 'e' || text.back() == '+' || text.back() == '-'))
            return std::nullopt;
        char* end = nullptr;
        errno = 0;
        const double number = std::strtod(text.c_str(), &end);
        if (end != text.c_str() + text.size())
            return std::nullopt;
        return JSONValue(number);
    }

    // A label candidate at the position, with its colon consumed; nothing (and
    // the position unchanged) when there is none.
    std::optional<std::string> label() {
        const std::size_t start = m_position;
        if (atEnd())
            return std::nullopt;
        std::string candidate;
        if (is("|")) {
            ++m_position;
            while (!atEnd() && !is("|"))
                candidate += m_chars[m_position++].text;
            if (atEnd()) {
                m_position = start;
                return std::nullopt;
            }
            ++m_position;
        } else {
            if (!(isLetter(current().first) || is("_"))) {
                m_position = start;
                return std::nullopt;
            }
            while (!atEnd() && (isLetter(current().first) || isNumberCategory(current().first) ||
                                is("_") || is(" ")))
                candidate += m_chars[m_position++].text;
        }
        if (!is(":")) {
            m_position = start;
            return std::nullopt;
        }
        ++m_position;
        const auto first = candidate.find_first_not_of(" \t");
        if (first == std::string::npos)
            return std::string();
        const auto last = candidate.find_last_not_of(" \t");
        return candidate.substr(first, last - first + 1);
    }

    std::optional<JSONValue> collection(int depth) {
        if (depth > AppleScriptValueParser::maxDepth)
            return std::nullopt;
        ++m_position;
        skipSpaces();
        if (is("}")) {
            ++m_position;
            return JSONValue(JSONValue::Array{});
        }
        std::optional<bool> isRecord;
        JSONValue::Array list;
        JSONValue::Object record;
        while (true) {
            skipSpaces();
            auto name = label();
            const bool labelled = name.has_value();
            if (!isRecord)
                isRecord = labelled;
            else if (*isRecord != labelled)
                return std::nullopt;
            auto element = value(depth);
            if (!element)
                return std::nullopt;
            if (labelled)
                record.insert_or_assign(std::move(*name), std::move(*element));
            else
                list.push_back(std::move(*element));
            skipSpaces();
            if (atEnd())
                return std::nullopt;
            if (is(",")) {
                ++m_position;
                continue;
            }
            if (is("}")) {
                ++m_position;
                return *isRecord ? JSONValue(std::move(record)) : JSONValue(std::move(list));
            }
            return std::nullopt;
        }
    }

    std::vector<Character> m_chars;
    std::size_t m_position = 0;
};

} // namespace

std::optional<JSONValue> AppleScriptValueParser::parse(std::string_view text) {
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    if (trimmed.empty())
        return std::nullopt;
    Parser parser(trimmed);
    auto value = parser.value(0);
    if (!value)
        return std::nullopt;
    parser.skipSpaces();
    if (!parser.atEnd())
        return std::nullopt;
    return value;
}

} // namespace tarq::desktop
