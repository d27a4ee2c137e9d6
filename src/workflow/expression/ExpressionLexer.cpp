#include "workflow/expression/ExpressionLexer.h"

#include "workflow/expression/ExpressionText.h"

#include <fmt/format.h>

#include <charconv>
#include <optional>
#include <utility>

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
template <typename Input>
std::optional<char32_t> unicodeEscape(const Input& input, std::size_t first) {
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

// Sets the value of number token `out` from its digits.
void readNumber(std::string_view digits, bool integral, std::int64_t offset, ExprLexeme& out) {
    if (integral) {
        std::int64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            out.isIntegral = true;
            out.integer = value;
            return;
        }
    }
    if (auto value = text::strictDouble(digits)) {
        out.isIntegral = false;
        out.real = *value;
        return;
    }
    throw WorkflowExpressionError(fmt::format("invalid number '{}'", digits), offset);
}

// Reads the string literal whose opening quote is the character at `open`:
// the index just past its closing quote. Appends its value to `content` when
// one is given, and clears `isPlain` when it holds an escape. Faults throw at
// `base` + their offset.
template <typename Input>
std::size_t readStringLiteral(const Input& input, std::size_t open, std::int64_t base, std::string* content,
                              bool& isPlain) {
    const int quote = input.code(open);
    std::size_t i = open + 1;
    while (i < input.size()) {
        // Plain characters are passed over a run at a time.
        std::size_t run = i;
        int c = input.code(i);
        while (c != quote && c != '\\' && c != Characters::kEnd)
            c = input.code(++i);
        if (content)
            *content += input.slice(run, i);
        if (c == quote)
            return i + 1;
        if (c == Characters::kEnd || i + 1 >= input.size())
            break;
        isPlain = false;
        const int escaped = input.code(i + 1);
        char decoded = 0;
        if (escaped == 'n') {
            decoded = '\n';
        } else if (escaped == 't') {
            decoded = '\t';
        } else if (escaped == 'r') {
            decoded = '\r';
        } else if (escaped == '0') {
            decoded = '\0';
        } else if (escaped == '\\' || escaped == '\'' || escaped == '"' || escaped == '/') {
            decoded = static_cast<char>(escaped);
        } else if (escaped == 'u') {
            auto scalar = unicodeEscape(input, i + 2);
            if (!scalar)
                throw WorkflowExpressionError("invalid \\u escape in string literal",
                                              base + static_cast<std::int64_t>(i));
            if (content)
                appendScalar(*content, *scalar);
            i += 6;
            continue;
        } else {
            throw WorkflowExpressionError(fmt::format("unknown escape '\\{}' in string literal", input[i + 1]),
                                          base + static_cast<std::int64_t>(i));
        }
        if (content)
            *content += decoded;
        i += 2;
    }
    throw WorkflowExpressionError("unterminated string literal", base + static_cast<std::int64_t>(open));
}

// A text whose characters are all one byte, read as Characters reads it
// without asking at every character whether it is.
class Bytes {
public:
    explicit Bytes(std::string_view text) : m_text(text) {}

    std::size_t size() const noexcept { return m_text.size(); }
    std::string_view operator[](std::size_t index) const noexcept { return {m_text.data() + index, 1}; }
    std::string_view slice(std::size_t from, std::size_t to) const noexcept {
        return {m_text.data() + from, to - from};
    }
    int code(std::size_t index) const noexcept {
        return index < m_text.size() ? static_cast<unsigned char>(m_text[index]) : Characters::kEnd;
    }

private:
    std::string_view m_text;
};

using Kind = ExprLexeme::Kind;

// `Input` is Bytes or Characters.
template <typename Input>
class Scanner {
public:
    Scanner(const Input& input, std::int64_t base, std::vector<ExprLexeme>& tokens)
        : m_input(input), m_base(base), m_tokens(tokens) {}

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
                stringLiteral();
            } else if (!twoCharacterSymbol(c)) {
                oneCharacterSymbol(c);
            }
        }
        auto end = static_cast<std::int64_t>(n);
        m_tokens.push_back({.kind = Kind::end, .start = end, .end = end});
    }

private:
    int code(std::size_t index) const { return m_input.code(index); }
    std::int64_t offset(std::size_t index) const { return m_base + static_cast<std::int64_t>(index); }

    ExprLexeme& emit(Kind kind, std::size_t start) {
        return m_tokens.emplace_back(ExprLexeme{.kind = kind,
                                                .text = m_input.slice(start, m_at),
                                                .start = static_cast<std::int64_t>(start),
                                                .end = static_cast<std::int64_t>(m_at)});
    }

    bool followsDot() const { return !m_tokens.empty() && m_tokens.back().is(Kind::dot); }

    bool dotFollowsSteps() const {
        if (m_tokens.size() < 2)
            return false;
        const auto& name = m_tokens[m_tokens.size() - 2];
        return name.is(Kind::name) && name.text == "steps";
    }

    // Step ids may hold "-", so after "steps." a hyphen followed by a name
    // character continues the name.
    void memberName() {
        std::size_t start = m_at;
        bool hyphens = dotFollowsSteps();
        ++m_at;
        while (isNameCharacter(code(m_at)) || (hyphens && code(m_at) == '-' && isNameCharacter(code(m_at + 1))))
            ++m_at;
        emit(Kind::name, start);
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
        ExprLexeme token{.kind = Kind::number,
                         .text = m_input.slice(start, m_at),
                         .start = static_cast<std::int64_t>(start),
                         .end = static_cast<std::int64_t>(m_at)};
        readNumber(token.text, integral, offset(start), token);
        m_tokens.push_back(token);
    }

    void identifier() {
        std::size_t start = m_at;
        while (isNameCharacter(code(m_at)))
            ++m_at;
        emit(Kind::name, start);
    }

    void stringLiteral() {
        const std::size_t open = m_at;
        bool isPlain = true;
        m_at = readStringLiteral(m_input, open, m_base, nullptr, isPlain);
        emit(Kind::string, open).isPlain = isPlain;
    }

    bool twoCharacterSymbol(int first) {
        const int second = code(m_at + 1);
        const std::size_t start = m_at;
        if (first == '=' && second == '>') {
            m_at += 2;
            emit(Kind::arrow, start);
            return true;
        }
        const bool pair = (second == '=' && (first == '=' || first == '!' || first == '<' || first == '>'))
                          || (first == '&' && second == '&') || (first == '|' && second == '|');
        if (!pair)
            return false;
        m_at += 2;
        emit(Kind::op, start);
        return true;
    }

    void emitOne(Kind kind) {
        const std::size_t start = m_at++;
        emit(kind, start);
    }

    void oneCharacterSymbol(int c) {
        switch (c) {
        case '(': return emitOne(Kind::leftParen);
        case ')': return emitOne(Kind::rightParen);
        case '[': return emitOne(Kind::leftBracket);
        case ']': return emitOne(Kind::rightBracket);
        case ',': return emitOne(Kind::comma);
        case '.': return emitOne(Kind::dot);
        case '<': case '>': case '!': case '+': case '-': case '*': case '/': case '%':
            return emitOne(Kind::op);
        case '=':
            throw WorkflowExpressionError("assignment is not part of the expression language; use '==' to compare",
                                          offset(m_at));
        default:
            throw WorkflowExpressionError(fmt::format("unexpected character '{}'", m_input[m_at]), offset(m_at));
        }
    }

    const Input& m_input;
    std::int64_t m_base;
    std::size_t m_at = 0;
    std::vector<ExprLexeme>& m_tokens;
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

JSONValue ExprLexeme::number() const {
    return isIntegral ? JSONValue(integer) : JSONValue(real);
}

std::string ExprLexeme::stringValue() const {
    if (isPlain)
        return std::string(text.substr(1, text.size() - 2));
    std::string value;
    bool plain = true;
    const Characters characters(text);
    if (characters.isBytewise())
        readStringLiteral(Bytes(text), 0, 0, &value, plain);
    else
        readStringLiteral(characters, 0, 0, &value, plain);
    return value;
}

ExprToken ExprLexeme::token() const {
    switch (kind) {
    case Kind::number: return {ExprToken::Number{number()}};
    case Kind::string: return {ExprToken::String{stringValue()}};
    case Kind::name: return {ExprToken::Ident{std::string(text)}};
    case Kind::op: return {ExprToken::Op{std::string(text)}};
    case Kind::leftParen: return {ExprToken::LParen{}};
    case Kind::rightParen: return {ExprToken::RParen{}};
    case Kind::leftBracket: return {ExprToken::LBracket{}};
    case Kind::rightBracket: return {ExprToken::RBracket{}};
    case Kind::comma: return {ExprToken::Comma{}};
    case Kind::dot: return {ExprToken::Dot{}};
    case Kind::arrow: return {ExprToken::Arrow{}};
    case Kind::end: return {ExprToken::Eof{}};
    }
    std::unreachable();
}

std::vector<ExprTok> ExpressionLexer::tokenize() const {
    std::vector<ExprTok> tokens;
    tokenize(tokens);
    return tokens;
}

namespace {

void scanInto(std::string_view text, std::int64_t base, std::vector<ExprLexeme>& lexemes) {
    const Characters characters(text);
    if (characters.isBytewise()) {
        const Bytes bytes(text);
        Scanner(bytes, base, lexemes).run();
    } else {
        Scanner(characters, base, lexemes).run();
    }
}

} // namespace

void ExpressionLexer::tokenize(std::vector<ExprTok>& tokens) const {
    tokens.clear();
    std::vector<ExprLexeme> lexemes;
    // On a fault the tokens before it are kept.
    const auto convert = [&] {
        for (const auto& lexeme : lexemes)
            tokens.push_back({lexeme.token(), lexeme.start, lexeme.end});
    };
    try {
        scanInto(m_text, m_base, lexemes);
    } catch (const WorkflowExpressionError&) {
        convert();
        throw;
    }
    convert();
}

void ExpressionLexer::scan(std::vector<ExprLexeme>& lexemes) const {
    lexemes.clear();
    scanInto(m_text, m_base, lexemes);
}

} // namespace tarq::workflow
