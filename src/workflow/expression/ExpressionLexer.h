#pragma once

#include "workflow/expression/WorkflowExpressionError.h"

#include "core/JSONValue.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::workflow {

// One token of an expression. Payloads: `Number` holds an int or a number
// value, `String` the decoded content of a literal, `Ident` a name, `Op` one of
// the 14 operator texts.
struct ExprToken {
    struct Number { JSONValue value; bool operator==(const Number&) const = default; };
    struct String { std::string value; bool operator==(const String&) const = default; };
    struct Ident { std::string name; bool operator==(const Ident&) const = default; };
    struct Op { std::string text; bool operator==(const Op&) const = default; };
    struct LParen { bool operator==(const LParen&) const = default; };
    struct RParen { bool operator==(const RParen&) const = default; };
    struct LBracket { bool operator==(const LBracket&) const = default; };
    struct RBracket { bool operator==(const RBracket&) const = default; };
    struct Comma { bool operator==(const Comma&) const = default; };
    struct Dot { bool operator==(const Dot&) const = default; };
    struct Arrow { bool operator==(const Arrow&) const = default; };
    struct Eof { bool operator==(const Eof&) const = default; };

    using Variant = std::variant<Number, String, Ident, Op, LParen, RParen, LBracket, RBracket, Comma, Dot, Arrow, Eof>;
    Variant kind;

    template <typename T>
    bool is() const noexcept { return std::holds_alternative<T>(kind); }
    template <typename T>
    const T* as() const noexcept { return std::get_if<T>(&kind); }

    bool operator==(const ExprToken&) const = default;
};

// The name of a token in parser messages: number 42, string literal, 'total',
// '+', '(', '=>', end of expression.
std::string describe(const ExprToken& token);

// A token with its character offsets in the lexer's own input (the base is not
// added): `start` of its first character, `end` just past its last.
struct ExprTok {
    ExprToken kind;
    std::int64_t start = 0;
    std::int64_t end = 0;
    bool operator==(const ExprTok&) const = default;
};

// A token as the parser reads it, borrowing the lexer's input: nothing is
// decoded or copied. `text` is the token as written (a string literal with its
// quotes); offsets are as in ExprTok. A number carries its value.
struct ExprLexeme {
    enum class Kind : std::uint8_t {
        number, string, name, op, leftParen, rightParen, leftBracket, rightBracket, comma, dot, arrow, end
    };
    Kind kind = Kind::end;
    bool isIntegral = false; // number: the value is `integer`, else `real`
    bool isPlain = false;    // string literal without escapes: its value is the text between the quotes
    std::string_view text;
    std::int64_t start = 0;
    std::int64_t end = 0;
    std::int64_t integer = 0;
    double real = 0;

    bool is(Kind expected) const noexcept { return kind == expected; }
    // The value of a number token.
    JSONValue number() const;
    // The decoded value of a string literal token.
    std::string stringValue() const;
    // The same token with its payload.
    ExprToken token() const;
};

// Turns one expression text into tokens. Pure; the first fault throws
// WorkflowExpressionError at `base` + the character offset of the fault.
class ExpressionLexer {
public:
    static constexpr std::size_t kMaxCharacters = 16'384;

    // `text` must outlive the lexer.
    ExpressionLexer(std::string_view text, std::int64_t base) : m_text(text), m_base(base) {}

    // The tokens of the text, ending with exactly one Eof token.
    std::vector<ExprTok> tokenize() const;
    // The same into `tokens`, which is cleared first; lets a caller that
    // tokenizes many texts reuse one buffer. On a fault `tokens` holds the
    // tokens before it.
    void tokenize(std::vector<ExprTok>& tokens) const;
    // The same as lexemes that view the text, into `lexemes`, which is cleared
    // first. Throws as tokenize does.
    void scan(std::vector<ExprLexeme>& lexemes) const;

private:
    std::string_view m_text;
    std::int64_t m_base;
};

} // namespace tarq::workflow
