#include "workflow/expression/ExpressionParser.h"

#include "workflow/expression/ExpressionLexer.h"

#include <fmt/format.h>

#include <optional>
#include <vector>

namespace tarq::workflow {

namespace {

constexpr std::size_t kKeptTokens = 256;

// Every operand is parsed through here, so the operator is judged by its
// characters rather than by a chain of comparisons.
std::optional<int> precedence(std::string_view op) {
    if (op.empty() || op.size() > 2)
        return std::nullopt;
    const char second = op.size() == 2 ? op[1] : '\0';
    switch (op[0]) {
    case '|':
        return second == '|' ? std::optional<int>(1) : std::nullopt;
    case '&':
        return second == '&' ? std::optional<int>(2) : std::nullopt;
    case '=':
        return second == '=' ? std::optional<int>(3) : std::nullopt;
    case '!':
        return second == '=' ? std::optional<int>(3) : std::nullopt;
    case '<':
    case '>':
        return second == '\0' || second == '=' ? std::optional<int>(4) : std::nullopt;
    case '+':
    case '-':
        return second == '\0' ? std::optional<int>(5) : std::nullopt;
    case '*':
    case '/':
    case '%':
        return second == '\0' ? std::optional<int>(6) : std::nullopt;
    default:
        return std::nullopt;
    }
}

// The parser builds through a Build policy, so that one grammar serves both
// the syntax tree and the summary the validator reads. `Node` is what a
// production yields; the "into" members rebuild their first argument in place.

// Builds the syntax tree.
struct TreeBuild {
    using Node = Expr;

    // Makes `e` a new node of kind T built from `parts`, which may include `e`
    // itself: each part is moved out (into its Box) before `e` is rebuilt in
    // place, which spares a temporary tree node and its moves.
    template <typename T, typename... Parts>
    static void wrap(Expr& e, Parts&&... parts) {
        T node{std::forward<Parts>(parts)...};
        e.node.emplace<T>(std::move(node));
    }

    Expr literal(JSONValue value) { return Expr{Expr::Literal{std::move(value)}}; }
    Expr name(std::string name, std::int64_t at) { return Expr{Expr::Name{std::move(name), at}}; }
    void memberInto(Expr& object, std::string name, CharacterRange range) {
        wrap<Expr::Member>(object, std::move(object), std::move(name), range);
    }
    void indexInto(Expr& object, Expr index, std::int64_t at) {
        wrap<Expr::Index>(object, std::move(object), std::move(index), at);
    }
    Expr call(std::string name, std::vector<Expr> arguments, std::int64_t at) {
        return Expr{Expr::Call{std::move(name), std::move(arguments), at}};
    }
    Expr unary(std::string op, Expr operand, std::int64_t at) {
        return Expr{Expr::Unary{std::move(op), std::move(operand), at}};
    }
    void binaryInto(Expr& left, std::string op, Expr right, std::int64_t at) {
        wrap<Expr::Binary>(left, std::move(op), std::move(left), std::move(right), at);
    }
    Expr array(std::vector<Expr> elements) { return Expr{Expr::Array{std::move(elements)}}; }
    void bind(const std::vector<std::string>&) {}
    void unbind(std::size_t) {}
    Expr lambda(std::vector<std::string> parameters, Expr body) {
        return Expr{Expr::Lambda{std::move(parameters), std::move(body)}};
    }
};

// Collects what ExpressionReferences::collect would find in the tree, node by
// node as the tree would be built, and builds nothing. Each node of the tree
// is visited by collect exactly once, so judging it when it is made is the
// same; the names lambdas bind are known before their bodies are parsed.
struct SummaryBuild {
    // Only what a parent node asks of a child.
    struct Node {
        enum class Kind : std::uint8_t { other, name, string, parameter };
        Kind kind = Kind::other;
        std::string text; // the name, the string's value, or the parameter's name
        bool isBound = false;
    };

    ExpressionParser::Summary& summary;
    std::vector<std::string> bound; // lambda parameters in scope, innermost last

    bool isBound(std::string_view name) const {
        return std::find(bound.begin(), bound.end(), name) != bound.end();
    }
    bool isUnboundName(const Node& node) const { return node.kind == Node::Kind::name && !node.isBound; }

    Node literal(JSONValue value) {
        if (auto* text = value.asString())
            return {Node::Kind::string, std::move(*text)};
        return {};
    }
    Node name(std::string name, std::int64_t) {
        const bool isNameBound = isBound(name);
        if (!ExpressionReferences::isRoot(name) && !isNameBound)
            summary.references.freeNames.insert(name);
        return {Node::Kind::name, std::move(name), isNameBound};
    }
    void memberInto(Node& object, std::string name, CharacterRange) {
        if (isUnboundName(object)) {
            if (auto* names = summary.references.rootSet(object.text))
                names->insert(name);
        }
        if (object.kind == Node::Kind::name && object.text == "params")
            object = {Node::Kind::parameter, std::move(name)};
        else
            object = {};
    }
    void indexInto(Node& object, Node index, std::int64_t) {
        if (isUnboundName(object) && index.kind == Node::Kind::string) {
            if (auto* names = summary.references.rootSet(object.text))
                names->insert(std::move(index.text));
        }
        object = {};
    }
    Node call(std::string name, std::vector<Node> arguments, std::int64_t) {
        if (name == "secret" && arguments.size() == 1 && arguments.front().kind == Node::Kind::string)
            summary.references.secrets.insert(std::move(arguments.front().text));
        summary.references.functions.insert(std::move(name));
        return {};
    }
    Node unary(std::string, Node, std::int64_t) { return {}; }
    void binaryInto(Node& left, std::string, Node, std::int64_t) { left = {}; }
    Node array(std::vector<Node>) { return {}; }
    void bind(const std::vector<std::string>& parameters) {
        bound.insert(bound.end(), parameters.begin(), parameters.end());
    }
    void unbind(std::size_t count) { bound.resize(bound.size() - count); }
    Node lambda(std::vector<std::string>, Node) { return {}; }
};

// The token walk and the limits, apart from what a production builds.
class Cursor {
protected:
    Cursor(std::vector<ExprTok>& tokens, std::int64_t base) : m_tokens(tokens), m_base(base) {}

    // Holds one nesting level for as long as it lives.
    class Level {
    public:
        Level(Cursor& parser, const ExprTok& at) : m_parser(parser) {
            if (++m_parser.m_depth > ExpressionParser::kMaxDepth)
                throw WorkflowExpressionError(
                    fmt::format("expression is nested too deeply (limit {})", ExpressionParser::kMaxDepth),
                    m_parser.offset(at));
        }
        ~Level() { --m_parser.m_depth; }
        Level(const Level&) = delete;
        Level& operator=(const Level&) = delete;

    private:
        Cursor& m_parser;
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

    // A consumed token is never read again, so its payload is moved into the tree.
    ExprTok& take() {
        ExprTok& token = m_tokens[m_position];
        advance();
        return token;
    }

    std::vector<ExprTok>& m_tokens;
    std::int64_t m_base;
    std::size_t m_position = 0;
    int m_depth = 0;
    int m_chained = 0;
};

// Inside the template the cursor's tokens count as dependent, which is why
// their kind is asked with `.template is<>`.
template <typename Build>
class Parser : Cursor {
public:
    using Node = typename Build::Node;

    Parser(std::vector<ExprTok>& tokens, std::int64_t base, Build& build)
        : Cursor(tokens, base), m_build(build) {}

    Node parseAll() {
        if (current().kind.template is<ExprToken::Eof>())
            throw WorkflowExpressionError("empty expression", m_base);
        Node tree = expression(0);
        if (!current().kind.template is<ExprToken::Eof>())
            throw unexpected(current());
        return tree;
    }

private:
    Node expression(int minimum) {
        Level level(*this, current());
        Node left = unary();
        while (true) {
            const auto* op = current().kind.template as<ExprToken::Op>();
            std::optional<int> rank = op ? precedence(op->text) : std::nullopt;
            if (!rank || *rank < minimum)
                return left;
            std::string text = op->text;
            std::int64_t at = offset(current());
            advance();
            chain();
            Node right = expression(*rank + 1);
            m_build.binaryInto(left, std::move(text), std::move(right), at);
        }
    }

    Node unary() {
        const auto* op = current().kind.template as<ExprToken::Op>();
        if (!op || op->text.size() != 1 || (op->text[0] != '!' && op->text[0] != '-'))
            return postfix(primary());
        std::string text = op->text;
        std::int64_t at = offset(current());
        advance();
        Level level(*this, current());
        Node operand = unary();
        return m_build.unary(std::move(text), std::move(operand), at);
    }

    Node primary() {
        ExprTok& token = take();
        if (auto* number = std::get_if<ExprToken::Number>(&token.kind.kind))
            return m_build.literal(std::move(number->value));
        if (auto* string = std::get_if<ExprToken::String>(&token.kind.kind))
            return m_build.literal(JSONValue(std::move(string->value)));
        if (auto* ident = std::get_if<ExprToken::Ident>(&token.kind.kind))
            return nameOrCall(std::move(ident->name), offset(token));
        if (token.kind.is<ExprToken::LParen>()) {
            Node inner = expression(0);
            expect(ExprToken::RParen{});
            return inner;
        }
        if (token.kind.is<ExprToken::LBracket>())
            return arrayLiteral();
        if (token.kind.is<ExprToken::Arrow>())
            throw WorkflowExpressionError("a lambda (x => …) is only allowed as a function argument", offset(token));
        throw unexpected(token);
    }

    Node nameOrCall(std::string name, std::int64_t at) {
        const std::string_view word = name;
        if (word == "true")
            return m_build.literal(JSONValue(true));
        if (word == "false")
            return m_build.literal(JSONValue(false));
        if (word == "null")
            return m_build.literal(JSONValue());
        if (!current().kind.template is<ExprToken::LParen>())
            return m_build.name(std::move(name), at);
        advance();
        std::vector<Node> arguments;
        if (!current().kind.template is<ExprToken::RParen>()) {
            arguments.push_back(argument());
            while (current().kind.template is<ExprToken::Comma>()) {
                advance();
                arguments.push_back(argument());
            }
        }
        expect(ExprToken::RParen{});
        return m_build.call(std::move(name), std::move(arguments), at);
    }

    Node arrayLiteral() {
        std::vector<Node> elements;
        if (!current().kind.template is<ExprToken::RBracket>()) {
            elements.push_back(expression(0));
            while (current().kind.template is<ExprToken::Comma>()) {
                advance();
                elements.push_back(expression(0));
            }
        }
        expect(ExprToken::RBracket{});
        return m_build.array(std::move(elements));
    }

    Node postfix(Node e) {
        while (true) {
            const ExprTok& token = current();
            if (token.kind.is<ExprToken::LParen>())
                throw WorkflowExpressionError("only named functions can be called", offset(token));
            if (token.kind.is<ExprToken::LBracket>()) {
                std::int64_t at = offset(token);
                advance();
                chain();
                Node index = expression(0);
                expect(ExprToken::RBracket{});
                m_build.indexInto(e, std::move(index), at);
            } else if (token.kind.is<ExprToken::Dot>()) {
                advance();
                chain();
                if (!current().kind.template is<ExprToken::Ident>())
                    throw WorkflowExpressionError("expected a property name after '.'", offset(current()));
                ExprTok& nameToken = take();
                CharacterRange range{m_base + nameToken.start, m_base + nameToken.end};
                std::string member = std::move(std::get<ExprToken::Ident>(nameToken.kind.kind).name);
                m_build.memberInto(e, std::move(member), range);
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
            const auto* name = peek(ahead).kind.template as<ExprToken::Ident>();
            if (!name)
                return std::nullopt;
            names.push_back(name->name);
            ++ahead;
            if (peek(ahead).kind.template is<ExprToken::Comma>()) {
                ++ahead;
                continue;
            }
            if (peek(ahead).kind.template is<ExprToken::RParen>() && peek(ahead + 1).kind.template is<ExprToken::Arrow>())
                return names;
            return std::nullopt;
        }
    }

    Node argument() {
        if (const auto* name = current().kind.template as<ExprToken::Ident>(); name && peek(1).kind.template is<ExprToken::Arrow>()) {
            std::vector<std::string> parameters{name->name};
            advance();
            advance();
            return lambda(std::move(parameters));
        }
        if (current().kind.template is<ExprToken::LParen>()) {
            if (auto parameters = parenthesisedLambdaHead()) {
                for (std::size_t i = 0; i < parameters->size() * 2 + 2; ++i)
                    advance();
                return lambda(std::move(*parameters));
            }
        }
        return expression(0);
    }

    // The body after a lambda head, its parameters bound while it is parsed.
    Node lambda(std::vector<std::string> parameters) {
        m_build.bind(parameters);
        Node body = expression(0);
        m_build.unbind(parameters.size());
        return m_build.lambda(std::move(parameters), std::move(body));
    }

    Build& m_build;
};

// Validation parses thousands of short texts; one token buffer per thread
// keeps its capacity between them. Parsing never re-enters itself.
template <typename Build>
typename Build::Node parseWith(std::string_view text, std::int64_t base, Build& build) {
    thread_local std::vector<ExprTok> tokens;
    // A rare huge text does not leave its buffer behind.
    struct Trim {
        ~Trim() {
            if (tokens.capacity() > kKeptTokens)
                std::vector<ExprTok>().swap(tokens);
        }
    } trim;
    ExpressionLexer(text, base).tokenize(tokens);
    return Parser<Build>(tokens, base, build).parseAll();
}

} // namespace

Expr ExpressionParser::parse(std::string_view text, std::int64_t base) {
    TreeBuild build;
    return parseWith(text, base, build);
}

ExpressionParser::Summary ExpressionParser::summarize(std::string_view text, std::int64_t base) {
    Summary summary;
    SummaryBuild build{summary, {}};
    auto top = parseWith(text, base, build);
    if (top.kind == SummaryBuild::Node::Kind::parameter)
        summary.parameter = std::move(top.text);
    return summary;
}

} // namespace tarq::workflow
