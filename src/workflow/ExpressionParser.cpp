#include "workflow/ExpressionParser.h"

#include "workflow/ExpressionLexer.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace tarq::workflow {

namespace {

constexpr std::size_t kKeptTokens = 256;

std::optional<int> precedence(std::string_view op) {
    if (op == "||")
        return 1;
    if (op == "&&")
        return 2;
    if (op == "==" || op == "!=")
        return 3;
    if (op == "<" || op == "<=" || op == ">" || op == ">=")
        return 4;
    if (op == "+" || op == "-")
        return 5;
    if (op == "*" || op == "/" || op == "%")
        return 6;
    return std::nullopt;
}

class Parser {
public:
    Parser(std::vector<ExprTok>& tokens, std::int64_t base) : m_tokens(tokens), m_base(base) {}

    Expr parseAll() {
        if (current().kind.is<ExprToken::Eof>())
            throw WorkflowExpressionError("empty expression", m_base);
        Expr tree = expression(0);
        if (!current().kind.is<ExprToken::Eof>())
            throw unexpected(current());
        return tree;
    }

private:
    // Holds one nesting level for as long as it lives.
    class Level {
    public:
        Level(Parser& parser, const ExprTok& at) : m_parser(parser) {
            if (++m_parser.m_depth > ExpressionParser::kMaxDepth)
                throw WorkflowExpressionError(
                    fmt::format("expression is nested too deeply (limit {})", ExpressionParser::kMaxDepth),
                    m_parser.offset(at));
        }
        ~Level() { --m_parser.m_depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Parser& m_parser;
    };

    const ExprTok& current() const { return m_tokens[m_position]; }
    const ExprTok& peek(std::size_t ahead) const {
        return m_tokens[std::min(m_position + ahead, m_tokens.size() - 1)];
    }
    void advance() {
        if (!current().kind.is<ExprToken::Eof>())
            ++m_position;
    }
    std::int64_t offset(const ExprTok& token) const { return m_base + token.start; }

    WorkflowExpressionError unexpected(const ExprTok& token) const {
        return WorkflowExpressionError("unexpected " + describe(token.kind), offset(token));
    }

    void chain() {
        if (++m_chained > ExpressionParser::kMaxChainedOperators) {
            throw WorkflowExpressionError(
                fmt::format("expression has too many chained operators (limit {}); split it into several steps",
                            ExpressionParser::kMaxChainedOperators),
                offset(current()));
        }
    }

    template <typename T>
    void expect(const T& expected) {
        if (current().kind.is<T>()) {
            advance();
            return;
        }
        throw WorkflowExpressionError(
            "expected " + describe(ExprToken{expected}) + ", found " + describe(current().kind), offset(current()));
    }

    Expr expression(int minimum) {
        Level level(*this, current());
        Expr left = unary();
        while (true) {
            const auto* op = current().kind.as<ExprToken::Op>();
            std::optional<int> rank = op ? precedence(op->text) : std::nullopt;
            if (!rank || *rank < minimum)
                return left;
            std::string text = op->text;
            std::int64_t at = offset(current());
            advance();
            chain();
            Expr right = expression(*rank + 1);
            left = Expr{Expr::Binary{std::move(text), std::move(left), std::move(right), at}};
        }
    }

    Expr unary() {
        const auto* op = current().kind.as<ExprToken::Op>();
        if (!op || (op->text != "!" && op->text != "-"))
            return postfix(primary());
        std::string text = op->text;
        std::int64_t at = offset(current());
        advance();
        Level level(*this, current());
        Expr operand = unary();
        return Expr{Expr::Unary{std::move(text), std::move(operand), at}};
    }

    // A consumed token is never read again, so its payload is moved into the tree.
    ExprTok& take() {
        ExprTok& token = m_tokens[m_position];
        advance();
        return token;
    }

    Expr primary() {
        ExprTok& token = take();
        if (auto* number = std::get_if<ExprToken::Number>(&token.kind.kind))
            return Expr{Expr::Literal{std::move(number->value)}};
        if (auto* string = std::get_if<ExprToken::String>(&token.kind.kind))
            return Expr{Expr::Literal{JSONValue(std::move(string->value))}};
        if (auto* ident = std::get_if<ExprToken::Ident>(&token.kind.kind))
            return nameOrCall(std::move(ident->name), offset(token));
        if (token.kind.is<ExprToken::LParen>()) {
            Expr inner = expression(0);
            expect(ExprToken::RParen{});
            return inner;
        }
        if (token.kind.is<ExprToken::LBracket>())
            return arrayLiteral();
        if (token.kind.is<ExprToken::Arrow>())
            throw WorkflowExpressionError("a lambda (x => …) is only allowed as a function argument", offset(token));
        throw unexpected(token);
    }

    Expr nameOrCall(std::string name, std::int64_t at) {
        if (name == "true")
            return Expr{Expr::Literal{JSONValue(true)}};
        if (name == "false")
            return Expr{Expr::Literal{JSONValue(false)}};
        if (name == "null")
            return Expr{Expr::Literal{JSONValue()}};
        if (!current().kind.is<ExprToken::LParen>())
            return Expr{Expr::Name{std::move(name), at}};
        advance();
        std::vector<Expr> arguments;
        if (!current().kind.is<ExprToken::RParen>()) {
            arguments.push_back(argument());
            while (current().kind.is<ExprToken::Comma>()) {
                advance();
                arguments.push_back(argument());
            }
        }
        expect(ExprToken::RParen{});
        return Expr{Expr::Call{std::move(name), std::move(arguments), at}};
    }

    Expr arrayLiteral() {
        std::vector<Expr> elements;
        if (!current().kind.is<ExprToken::RBracket>()) {
            elements.push_back(expression(0));
            while (current().kind.is<ExprToken::Comma>()) {
                advance();
                elements.push_back(expression(0));
            }
        }
        expect(ExprToken::RBracket{});
        return Expr{Expr::Array{std::move(elements)}};
    }

    Expr postfix(Expr e) {
        while (true) {
            const ExprTok& token = current();
            if (token.kind.is<ExprToken::LParen>())
                throw WorkflowExpressionError("only named functions can be called", offset(token));
            if (token.kind.is<ExprToken::LBracket>()) {
                std::int64_t at = offset(token);
                advance();
                chain();
                Expr index = expression(0);
                expect(ExprToken::RBracket{});
                e = Expr{Expr::Index{std::move(e), std::move(index), at}};
            } else if (token.kind.is<ExprToken::Dot>()) {
                advance();
                chain();
                if (!current().kind.is<ExprToken::Ident>())
                    throw WorkflowExpressionError("expected a property name after '.'", offset(current()));
                ExprTok& nameToken = take();
                CharacterRange range{m_base + nameToken.start, m_base + nameToken.end};
                std::string member = std::move(std::get<ExprToken::Ident>(nameToken.kind.kind).name);
                e = Expr{Expr::Member{std::move(e), std::move(member), range}};
            } else {
                return e;
            }
        }
    }

    // A head of identifiers separated by single commas, then ")" and "=>".
    std::optional<std::vector<std::string>> parenthesisedLambdaHead() const {
        std::vector<std::string> names;
        std::size_t ahead = 1;
        while (true) {
            const auto* name = peek(ahead).kind.as<ExprToken::Ident>();
            if (!name)
                return std::nullopt;
            names.push_back(name->name);
            ++ahead;
            if (peek(ahead).kind.is<ExprToken::Comma>()) {
                ++ahead;
                continue;
            }
            if (peek(ahead).kind.is<ExprToken::RParen>() && peek(ahead + 1).kind.is<ExprToken::Arrow>())
                return names;
            return std::nullopt;
        }
    }

    Expr argument() {
        if (const auto* name = current().kind.as<ExprToken::Ident>(); name && peek(1).kind.is<ExprToken::Arrow>()) {
            std::vector<std::string> parameters{name->name};
            advance();
            advance();
            Expr body = expression(0);
            return Expr{Expr::Lambda{std::move(parameters), std::move(body)}};
        }
        if (current().kind.is<ExprToken::LParen>()) {
            if (auto parameters = parenthesisedLambdaHead()) {
                for (std::size_t i = 0; i < parameters->size() * 2 + 2; ++i)
                    advance();
                Expr body = expression(0);
                return Expr{Expr::Lambda{std::move(*parameters), std::move(body)}};
            }
        }
        return expression(0);
    }

    std::vector<ExprTok>& m_tokens;
    std::int64_t m_base;
    std::size_t m_position = 0;
    int m_depth = 0;
    int m_chained = 0;
};

} // namespace

Expr ExpressionParser::parse(std::string_view text, std::int64_t base) {
    // Validation parses thousands of short texts; one token buffer per thread
    // keeps its capacity between them. Parsing never re-enters itself.
    thread_local std::vector<ExprTok> tokens;
    // A rare huge text does not leave its buffer behind.
    struct Trim {
        ~Trim() {
            if (tokens.capacity() > kKeptTokens)
                std::vector<ExprTok>().swap(tokens);
        }
    } trim;
    ExpressionLexer(text, base).tokenize(tokens);
    return Parser(tokens, base).parseAll();
}

} // namespace tarq::workflow
