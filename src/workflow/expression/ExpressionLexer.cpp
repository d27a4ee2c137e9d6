#include "workflow/expression/ExpressionLexer.h"

#include "workflow/expression/ExpressionText.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>

namespace tarq::workflow {

namespace {

using text::Characters;

// Character tests on Characters::code values.
bool isASCIIDigit(int c) {
    return c >= '0' && c <= '9';
}

bool isASCIILetter(int c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isNameCharacter(int c) {
    return isASCIILetter(c) || isASCIIDigit(c) || c == '_';
}

bool isWhitespace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == Characters::kCRLF;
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
    Scanner(std::string_view source, std::int64_t base, std::vector<ExprTok>& tokens)
        : m_input(source), m_base(base), m_tokens(tokens) {}

    void run() {
        const std::size_t n = m_input.size();
        if (n > ExpressionLexer::kMaxCharacters) {
            throw WorkflowExpressionError(
                fmt::format("expression is longer than {} characters", ExpressionLexer::kMaxCharacters), m_base);
        }
        while (m_at < n) {
            const int c = m_input.code(m_at);
            if (isWhitespace(c)) {
                ++m_at;
            } else if (isNameCharacter(c) && followsDot()) {
                memberName();
            } else if (isASCIIDigit(c)) {
                number();
            } else if (isASCIILetter(c) || c == '_') {
                identifier();
            } else if (c == '\'' || c == '"') {
                stringLiteral(c);
            } else if (!twoCharacterSymbol(c)) {
                oneCharacterSymbol(c);
            }
        }
        auto end = static_cast<std::int64_t>(n);
        m_tokens.push_back({ExprToken{ExprToken::Eof{}}, end, end});
    }

private:
    int code(std::size_t index) const { return m_input.code(index); }
    std::int64_t offset(std::size_t index) const { return m_base + static_cast<std::int64_t>(index); }

    template <typename Kind>
    void emit(Kind&& kind, std::size_t start) {
        m_tokens.push_back(ExprTok{ExprToken{std::forward<Kind>(kind)}, static_cast<std::int64_t>(start),
                                   static_cast<std::int64_t>(m_at)});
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
        while (isNameCharacter(code(m_at)) || (hyphens && code(m_at) == '-' && isNameCharacter(code(m_at + 1))))
            ++m_at;
        emit(ExprToken::Ident{std::string(m_input.slice(start, m_at))}, start);
    }

    void skipDigits() {
        while (isASCIIDigit(code(m_at)))
            ++m_at;
    }

    void number() {
        std::size_t start = m_at;
        skipDigits();
        bool integral = true;
        if (code(m_at) == '.' && isASCIIDigit(code(m_at + 1))) {
            integral = false;
            m_at += 1;
            skipDigits();
        }
        if (code(m_at) == 'e' || code(m_at) == 'E') {
            std::size_t digits = m_at + 1;
            if (code(digits) == '+' || code(digits) == '-')
                ++digits;
            if (isASCIIDigit(code(digits))) {
                integral = false;
                m_at = digits;
                skipDigits();
            }
        }
        std::string_view text = m_input.slice(start, m_at);
        emit(ExprToken::Number{numberValue(text, integral, offset(start))}, start);
    }

    void identifier() {
        std::size_t start = m_at;
        while (isNameCharacter(code(m_at)))
            ++m_at;
        emit(ExprToken::Ident{std::string(m_input.slice(start, m_at))}, start);
    }

    void stringLiteral(int quote) {
        const std::size_t open = m_at;
        std::string content;
        std::size_t i = open + 1;
        while (i < m_input.size()) {
            // Plain characters are copied a run at a time.
            std::size_t run = i;
            int c = code(i);
            while (c != quote && c != '\\' && c != Characters::kEnd)
                c = code(++i);
            content += m_input.slice(run, i);
            if (c == quote) {
                m_at = i + 1;
                emit(ExprToken::String{std::move(content)}, open);
                return;
            }
            if (c == Characters::kEnd || i + 1 >= m_input.size())
                break;
            const int escaped = code(i + 1);
            if (escaped == 'n') {
                content += '\n';
            } else if (escaped == 't') {
                content += '\t';
            } else if (escaped == 'r') {
                content += '\r';
            } else if (escaped == '0') {
                content += '\0';
            } else if (escaped == '\\' || escaped == '\'' || escaped == '"' || escaped == '/') {
                content += static_cast<char>(escaped);
            } else if (escaped == 'u') {
                auto scalar = unicodeEscape(m_input, i + 2);
                if (!scalar)
                    throw WorkflowExpressionError("invalid \\u escape in string literal", offset(i));
                appendScalar(content, *scalar);
                i += 6;
                continue;
            } else {
                throw WorkflowExpressionError(
                    fmt::format("unknown escape '\\{}' in string literal", m_input[i + 1]), offset(i));
            }
            i += 2;
        }
        throw WorkflowExpressionError("unterminated string literal", offset(open));
    }

    bool twoCharacterSymbol(int first) {
        const int second = code(m_at + 1);
        const std::size_t start = m_at;
        if (first == '=' && second == '>') {
            m_at += 2;
            emit(ExprToken::Arrow{}, start);
            return true;
        }
        const bool pair = (second == '=' && (first == '=' || first == '!' || first == '<' || first == '>'))
                          || (first == '&' && second == '&') || (first == '|' && second == '|');
        if (!pair)
            return false;
        m_at += 2;
        emit(ExprToken::Op{std::string(m_input.slice(start, m_at))}, start);
        return true;
    }

    template <typename Kind>
    void emitOne(Kind kind) {
        const std::size_t start = m_at++;
        emit(std::move(kind), start);
    }

    void oneCharacterSymbol(int c) {
        switch (c) {
        case '(': return emitOne(ExprToken::LParen{});
        case ')': return emitOne(ExprToken::RParen{});
        case '[': return emitOne(ExprToken::LBracket{});
        case ']': return emitOne(ExprToken::RBracket{});
        case ',': return emitOne(ExprToken::Comma{});
        case '.': return emitOne(ExprToken::Dot{});
        case '<': case '>': case '!': case '+': case '-': case '*': case '/': case '%':
            return emitOne(ExprToken::Op{std::string(1, static_cast<char>(c))});
        case '=':
            throw WorkflowExpressionError("assignment is not part of the expression language; use '==' to compare",
                                          offset(m_at));
        default:
            throw WorkflowExpressionError(fmt::format("unexpected character '{}'", m_input[m_at]), offset(m_at));
        }
    }

    Characters m_input;
    std::int64_t m_base;
    std::size_t m_at = 0;
    std::vector<ExprTok>& m_tokens;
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
    std::vector<ExprTok> tokens;
    tokenize(tokens);
    return tokens;
}

void ExpressionLexer::tokenize(std::vector<ExprTok>& tokens) const {
    tokens.clear();
    Scanner(m_text, m_base, tokens).run();
}

} // namespace tarq::workflow
