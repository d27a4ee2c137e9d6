#include "workflow/ExpressionLexer.h"

#include "workflow/ExpressionText.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace tarq::workflow {

namespace {

bool isASCIIDigit(std::string_view c) {
    return c.size() == 1 && c[0] >= '0' && c[0] <= '9';
}

bool isASCIILetter(std::string_view c) {
    return c.size() == 1 && ((c[0] >= 'a' && c[0] <= 'z') || (c[0] >= 'A' && c[0] <= 'Z'));
}

bool isNameCharacter(std::string_view c) {
    return isASCIILetter(c) || isASCIIDigit(c) || c == "_";
}

bool isWhitespace(std::string_view c) {
    return c == " " || c == "\t" || c == "\n" || c == "\r" || c == "\r\n";
}

void appendScalar(std::string& out, char32_t scalar) {
    if (scalar < 0x80) {
        out += static_cast<char>(scalar);
    } else if (scalar < 0x800) {
        out += static_cast<char>(0xC0 | (scalar >> 6));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    } else {
        out += static_cast<char>(0xE0 | (scalar >> 12));
        out += static_cast<char>(0x80 | ((scalar >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (scalar & 0x3F));
    }
}

// The four characters after "\u" read as the standard integer reader reads
// base 16 (a leading "+", or "-" for zero, is allowed); nothing for anything
// else and for surrogates. Escapes stop at U+FFFF.
std::optional<char32_t> unicodeEscape(const text::Characters& input, std::size_t first) {
    if (first + 4 > input.size())
        return std::nullopt;
    std::string_view digits = input.slice(first, first + 4);
    if (digits.size() != 4)
        return std::nullopt; // a character of more than one byte is no digit
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, 16);
    if (error != std::errc() || end != digits.data() + digits.size())
        return std::nullopt;
    if ((negative && value != 0) || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return static_cast<char32_t>(value);
}

JSONValue numberValue(std::string_view digits, bool integral, std::int64_t offset) {
    if (integral) {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size())
            return JSONValue(value);
    }
    if (auto value = text::strictDouble(digits))
        return JSONValue(*value);
    throw WorkflowExpressionError(fmt::format("invalid number '{}'", digits), offset);
}

class Scanner {
public:
    Scanner(std::string_view source, std::int64_t base) : m_input(source), m_base(base) {}

    std::vector<ExprTok> run() {
        const std::size_t n = m_input.size();
        if (n > ExpressionLexer::kMaxCharacters) {
            throw WorkflowExpressionError(
                fmt::format("expression is longer than {} characters", ExpressionLexer::kMaxCharacters), m_base);
        }
        while (m_at < n) {
            std::string_view c = m_input[m_at];
            if (isWhitespace(c)) {
                ++m_at;
            } else if (followsDot() && isNameCharacter(c)) {
                memberName();
            } else if (isASCIIDigit(c)) {
                number();
            } else if (isASCIILetter(c) || c == "_") {
                identifier();
            } else if (c == "'" || c == "\"") {
                stringLiteral();
            } else if (!twoCharacterSymbol()) {
                oneCharacterSymbol(c);
            }
        }
        auto end = static_cast<std::int64_t>(n);
        m_tokens.push_back({ExprToken{ExprToken::Eof{}}, end, end});
        return std::move(m_tokens);
    }

private:
    bool at(std::size_t index, std::string_view expected) const {
        return index < m_input.size() && m_input[index] == expected;
    }
    bool nameCharacterAt(std::size_t index) const {
        return index < m_input.size() && isNameCharacter(m_input[index]);
    }
    bool digitAt(std::size_t index) const {
        return index < m_input.size() && isASCIIDigit(m_input[index]);
    }
    std::int64_t offset(std::size_t index) const { return m_base + static_cast<std::int64_t>(index); }

    void emit(ExprToken::Variant kind, std::size_t start) {
        m_tokens.push_back({ExprToken{std::move(kind)}, static_cast<std::int64_t>(start), static_cast<std::int64_t>(m_at)});
    }

    bool followsDot() const { return !m_tokens.empty() && m_tokens.back().kind.is<ExprToken::Dot>(); }

    bool dotFollowsSteps() const {
        if (m_tokens.size() < 2)
            return false;
        const auto* name = m_tokens[m_tokens.size() - 2].kind.as<ExprToken::Ident>();
        return name && name->name == "steps";
    }

    // Step ids may hold "-", so after "steps." a hyphen followed by a name
    // character continues the name.
    void memberName() {
        std::size_t start = m_at;
        bool hyphens = dotFollowsSteps();
        ++m_at;
        while (nameCharacterAt(m_at) || (hyphens && at(m_at, "-") && nameCharacterAt(m_at + 1)))
            ++m_at;
        emit(ExprToken::Ident{std::string(m_input.slice(start, m_at))}, start);
    }

    void number() {
        std::size_t start = m_at;
        while (digitAt(m_at))
            ++m_at;
        bool integral = true;
        if (at(m_at, ".") && digitAt(m_at + 1)) {
            integral = false;
            m_at += 1;
            while (digitAt(m_at))
                ++m_at;
        }
        if (at(m_at, "e") || at(m_at, "E")) {
            std::size_t digits = m_at + 1;
            if (at(digits, "+") || at(digits, "-"))
                ++digits;
            if (digitAt(digits)) {
                integral = false;
                m_at = digits;
                while (digitAt(m_at))
                    ++m_at;
            }
        }
        std::string_view text = m_input.slice(start, m_at);
        emit(ExprToken::Number{numberValue(text, integral, offset(start))}, start);
    }

    void identifier() {
        std::size_t start = m_at;
        while (nameCharacterAt(m_at))
            ++m_at;
        emit(ExprToken::Ident{std::string(m_input.slice(start, m_at))}, start);
    }

    void stringLiteral() {
        const std::size_t open = m_at;
        const std::string_view quote = m_input[open];
        std::string content;
        std::size_t i = open + 1;
        while (i < m_input.size()) {
            std::string_view c = m_input[i];
            if (c == quote) {
                m_at = i + 1;
                emit(ExprToken::String{std::move(content)}, open);
                return;
            }
            if (c != "\\") {
                content += c;
                ++i;
                continue;
            }
            if (i + 1 >= m_input.size())
                break;
            std::string_view escaped = m_input[i + 1];
            if (escaped == "n") {
                content += '\n';
            } else if (escaped == "t") {
                content += '\t';
            } else if (escaped == "r") {
                content += '\r';
            } else if (escaped == "0") {
                content += '\0';
            } else if (escaped == "\\" || escaped == "'" || escaped == "\"" || escaped == "/") {
                content += escaped;
            } else if (escaped == "u") {
                auto scalar = unicodeEscape(m_input, i + 2);
                if (!scalar)
                    throw WorkflowExpressionError("invalid \\u escape in string literal", offset(i));
                appendScalar(content, *scalar);
                i += 6;
                continue;
            } else {
                throw WorkflowExpressionError(fmt::format("unknown escape '\\{}' in string literal", escaped), offset(i));
            }
            i += 2;
        }
        throw WorkflowExpressionError("unterminated string literal", offset(open));
    }

    bool twoCharacterSymbol() {
        if (m_at + 1 >= m_input.size())
            return false;
        std::string_view pair = m_input.slice(m_at, m_at + 2);
        std::size_t start = m_at;
        if (pair == "=>") {
            m_at += 2;
            emit(ExprToken::Arrow{}, start);
            return true;
        }
        for (std::string_view op : {"==", "!=", "<=", ">=", "&&", "||"}) {
            if (pair == op) {
                m_at += 2;
                emit(ExprToken::Op{std::string(op)}, start);
                return true;
            }
        }
        return false;
    }

    void oneCharacterSymbol(std::string_view c) {
        std::size_t start = m_at;
        ExprToken::Variant kind;
        if (c == "(") {
            kind = ExprToken::LParen{};
        } else if (c == ")") {
            kind = ExprToken::RParen{};
        } else if (c == "[") {
            kind = ExprToken::LBracket{};
        } else if (c == "]") {
            kind = ExprToken::RBracket{};
        } else if (c == ",") {
            kind = ExprToken::Comma{};
        } else if (c == ".") {
            kind = ExprToken::Dot{};
        } else if (c.size() == 1 && std::string_view("<>!+-*/%").find(c[0]) != std::string_view::npos) {
            kind = ExprToken::Op{std::string(c)};
        } else if (c == "=") {
            throw WorkflowExpressionError("assignment is not part of the expression language; use '==' to compare",
                                          offset(m_at));
        } else {
            throw WorkflowExpressionError(fmt::format("unexpected character '{}'", c), offset(m_at));
        }
        ++m_at;
        emit(std::move(kind), start);
    }

    text::Characters m_input;
    std::int64_t m_base;
    std::size_t m_at = 0;
    std::vector<ExprTok> m_tokens;
};

} // namespace

std::string describe(const ExprToken& token) {
    struct Namer {
        std::string operator()(const ExprToken::Number& t) const { return "number " + t.value.serialized(); }
        std::string operator()(const ExprToken::String&) const { return "string literal"; }
        std::string operator()(const ExprToken::Ident& t) const { return "'" + t.name + "'"; }
        std::string operator()(const ExprToken::Op& t) const { return "'" + t.text + "'"; }
        std::string operator()(const ExprToken::LParen&) const { return "'('"; }
        std::string operator()(const ExprToken::RParen&) const { return "')'"; }
        std::string operator()(const ExprToken::LBracket&) const { return "'['"; }
        std::string operator()(const ExprToken::RBracket&) const { return "']'"; }
        std::string operator()(const ExprToken::Comma&) const { return "','"; }
        std::string operator()(const ExprToken::Dot&) const { return "'.'"; }
        std::string operator()(const ExprToken::Arrow&) const { return "'=>'"; }
        std::string operator()(const ExprToken::Eof&) const { return "end of expression"; }
    };
    return std::visit(Namer{}, token.kind);
}

std::vector<ExprTok> ExpressionLexer::tokenize() const {
    return Scanner(m_text, m_base).run();
}

} // namespace tarq::workflow
