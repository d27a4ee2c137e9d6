#include "workflow/expression/ExpressionParser.h"

#include "workflow/expression/ExpressionLexer.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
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
// the syntax tree and the recogniser the validator reads. `Node` is what a
// production yields, `List` what a call's arguments or an array's elements
// gather into; the "into" members rebuild their first argument in place.

// Builds the syntax tree.
struct TreeBuild {
    using Node = Expr;
    using List = std::vector<Expr>;

    // Makes `e` a new node of kind T built from `parts`, which may include `e`
    // itself: each part is moved out (into its Box) before `e` is rebuilt in
    // place, which spares a temporary tree node and its moves.
    template <typename T, typename... Parts>
    static void wrap(Expr& e, Parts&&... parts) {
        T node{std::forward<Parts>(parts)...};
        e.node.emplace<T>(std::move(node));
    }

    List list() { return {}; }
    void push(List& list, Expr e) { list.push_back(std::move(e)); }
    Expr literal(JSONValue value) { return Expr{Expr::Literal{std::move(value)}}; }
    Expr string(const ExprLexeme& token) { return Expr{Expr::Literal{JSONValue(token.stringValue())}}; }
    Expr name(std::string_view name, std::int64_t at) { return Expr{Expr::Name{std::string(name), at}}; }
    void memberInto(Expr& object, std::string_view name, CharacterRange range) {
        wrap<Expr::Member>(object, std::move(object), std::string(name), range);
    }
    void indexInto(Expr& object, Expr index, std::int64_t at) {
        wrap<Expr::Index>(object, std::move(object), std::move(index), at);
    }
    Expr call(std::string_view name, List arguments, std::int64_t at) {
        return Expr{Expr::Call{std::string(name), std::move(arguments), at}};
    }
    Expr unary(std::string_view op, Expr operand, std::int64_t at) {
        return Expr{Expr::Unary{std::string(op), std::move(operand), at}};
    }
    void binaryInto(Expr& left, std::string_view op, Expr right, std::int64_t at) {
        wrap<Expr::Binary>(left, std::string(op), std::move(left), std::move(right), at);
    }
    Expr array(List elements) { return Expr{Expr::Array{std::move(elements)}}; }
    void bind(const std::vector<std::string_view>&) {}
    void unbind(std::size_t) {}
    Expr lambda(const std::vector<std::string_view>& parameters, Expr body) {
        return Expr{Expr::Lambda{{parameters.begin(), parameters.end()}, std::move(body)}};
    }
};

// Hands out what ExpressionReferences::collect would find in the tree, node by
// node as the tree would be built, and builds nothing. Each node of the tree
// is visited by collect exactly once, so judging it when it is made is the
// same; the names lambdas bind are known before their bodies are parsed.
struct MentionBuild {
    using Mention = ExpressionMention;

    // Only what a parent node asks of a child.
    struct Node {
        enum class Kind : std::uint8_t { other, name, string, parameter };
        Kind kind = Kind::other;
        std::string_view text;              // the name, or the parameter's name
        const ExprLexeme* literal = nullptr; // a string literal's token
        bool isBound = false;
    };
    // A call needs no more of its arguments than the first and their count.
    struct List {
        std::size_t size = 0;
        Node first;
    };

    std::vector<Mention>& mentions;
    std::deque<std::string>& decoded;
    std::vector<std::string_view> bound; // lambda parameters in scope, innermost last

    bool isBound(std::string_view name) const {
        return std::find(bound.begin(), bound.end(), name) != bound.end();
    }
    bool isUnboundName(const Node& node) const { return node.kind == Node::Kind::name && !node.isBound; }
    // What a reference through a root name is to.
    static std::optional<Mention::Kind> rootKind(std::string_view root) {
        if (root == "steps")
            return Mention::Kind::step;
        if (root == "params")
            return Mention::Kind::parameter;
        if (root == "vars")
            return Mention::Kind::variable;
        if (root == "env")
            return Mention::Kind::environment;
        return std::nullopt;
    }
    // A string literal's value, viewing the text unless it holds escapes.
    std::string_view value(const ExprLexeme& literal) {
        if (literal.isPlain)
            return literal.text.substr(1, literal.text.size() - 2);
        return decoded.emplace_back(literal.stringValue());
    }

    List list() { return {}; }
    void push(List& list, Node node) {
        if (list.size++ == 0)
            list.first = node;
    }
    Node literal(const JSONValue&) { return {}; }
    Node string(const ExprLexeme& token) { return {Node::Kind::string, {}, &token}; }
    Node name(std::string_view name, std::int64_t) {
        const bool isNameBound = isBound(name);
        if (!ExpressionReferences::isRoot(name) && !isNameBound)
            mentions.push_back({Mention::Kind::freeName, name});
        return {Node::Kind::name, name, nullptr, isNameBound};
    }
    void memberInto(Node& object, std::string_view name, CharacterRange) {
        if (isUnboundName(object)) {
            if (auto kind = rootKind(object.text))
                mentions.push_back({*kind, name});
        }
        if (object.kind == Node::Kind::name && object.text == "params")
            object = {Node::Kind::parameter, name};
        else
            object = {};
    }
    void indexInto(Node& object, Node index, std::int64_t) {
        if (isUnboundName(object) && index.kind == Node::Kind::string) {
            if (auto kind = rootKind(object.text))
                mentions.push_back({*kind, value(*index.literal)});
        }
        object = {};
    }
    Node call(std::string_view name, List arguments, std::int64_t) {
        if (name == "secret" && arguments.size == 1 && arguments.first.kind == Node::Kind::string)
            mentions.push_back({Mention::Kind::secret, value(*arguments.first.literal)});
        mentions.push_back({Mention::Kind::function, name});
        return {};
    }
    Node unary(std::string_view, Node, std::int64_t) { return {}; }
    void binaryInto(Node& left, std::string_view, Node, std::int64_t) { left = {}; }
    Node array(List) { return {}; }
    void bind(const std::vector<std::string_view>& parameters) {
        bound.insert(bound.end(), parameters.begin(), parameters.end());
    }
    void unbind(std::size_t count) { bound.resize(bound.size() - count); }
    Node lambda(const std::vector<std::string_view>&, Node) { return {}; }
};

using Kind = ExprLexeme::Kind;

// The token walk and the limits, apart from what a production builds.
class Cursor {
protected:
    Cursor(const std::vector<ExprLexeme>& tokens, std::int64_t base) : m_tokens(tokens), m_base(base) {}

    // Holds one nesting level for as long as it lives.
    class Level {
    public:
        Level(Cursor& parser, const ExprLexeme& at) : m_parser(parser) {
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

    const ExprLexeme& current() const { return m_tokens[m_position]; }
    const ExprLexeme& peek(std::size_t ahead) const {
        return m_tokens[std::min(m_position + ahead, m_tokens.size() - 1)];
    }
    void advance() {
        if (!current().is(Kind::end))
            ++m_position;
    }
    std::int64_t offset(const ExprLexeme& token) const { return m_base + token.start; }

    WorkflowExpressionError unexpected(const ExprLexeme& token) const {
        return WorkflowExpressionError("unexpected " + describe(token.token()), offset(token));
    }

    void chain() {
        if (++m_chained > ExpressionParser::kMaxChainedOperators) {
            throw WorkflowExpressionError(
                fmt::format("expression has too many chained operators (limit {}); split it into several steps",
                            ExpressionParser::kMaxChainedOperators),
                offset(current()));
        }
    }

    void expect(Kind expected) {
        if (current().is(expected)) {
            advance();
            return;
        }
        throw WorkflowExpressionError("expected " + describe(ExprLexeme{.kind = expected}.token()) + ", found "
                                          + describe(current().token()),
                                      offset(current()));
    }

    const ExprLexeme& take() {
        const ExprLexeme& token = m_tokens[m_position];
        advance();
        return token;
    }

    const std::vector<ExprLexeme>& m_tokens;
    std::int64_t m_base;
    std::size_t m_position = 0;
    int m_depth = 0;
    int m_chained = 0;
};

template <typename Build>
class Parser : Cursor {
public:
    using Node = typename Build::Node;

    Parser(const std::vector<ExprLexeme>& tokens, std::int64_t base, Build& build)
        : Cursor(tokens, base), m_build(build) {}

    Node parseAll() {
        if (current().is(Kind::end))
            throw WorkflowExpressionError("empty expression", m_base);
        Node tree = expression(0);
        if (!current().is(Kind::end))
            throw unexpected(current());
        return tree;
    }

private:
    Node expression(int minimum) {
        Level level(*this, current());
        Node left = unary();
        while (true) {
            const auto& op = current();
            std::optional<int> rank = op.is(Kind::op) ? precedence(op.text) : std::nullopt;
            if (!rank || *rank < minimum)
                return left;
            const std::string_view text = op.text;
            std::int64_t at = offset(op);
            advance();
            chain();
            Node right = expression(*rank + 1);
            m_build.binaryInto(left, text, std::move(right), at);
        }
    }

    Node unary() {
        const auto& op = current();
        if (!op.is(Kind::op) || op.text.size() != 1 || (op.text[0] != '!' && op.text[0] != '-'))
            return postfix(primary());
        const std::string_view text = op.text;
        std::int64_t at = offset(op);
        advance();
        Level level(*this, current());
        Node operand = unary();
        return m_build.unary(text, std::move(operand), at);
    }

    Node primary() {
        const ExprLexeme& token = take();
        switch (token.kind) {
        case Kind::number:
            return m_build.literal(token.number());
        case Kind::string:
            return m_build.string(token);
        case Kind::name:
            return nameOrCall(token.text, offset(token));
        case Kind::leftParen: {
            Node inner = expression(0);
            expect(Kind::rightParen);
            return inner;
        }
        case Kind::leftBracket:
            return arrayLiteral();
        case Kind::arrow:
            throw WorkflowExpressionError("a lambda (x => …) is only allowed as a function argument", offset(token));
        case Kind::op:
        case Kind::rightParen:
        case Kind::rightBracket:
        case Kind::comma:
        case Kind::dot:
        case Kind::end:
            throw unexpected(token);
        }
        std::unreachable();
    }

    Node nameOrCall(std::string_view name, std::int64_t at) {
        if (name == "true")
            return m_build.literal(JSONValue(true));
        if (name == "false")
            return m_build.literal(JSONValue(false));
        if (name == "null")
            return m_build.literal(JSONValue());
        if (!current().is(Kind::leftParen))
            return m_build.name(name, at);
        advance();
        auto arguments = m_build.list();
        if (!current().is(Kind::rightParen)) {
            m_build.push(arguments, argument());
            while (current().is(Kind::comma)) {
                advance();
                m_build.push(arguments, argument());
            }
        }
        expect(Kind::rightParen);
        return m_build.call(name, std::move(arguments), at);
    }

    Node arrayLiteral() {
        auto elements = m_build.list();
        if (!current().is(Kind::rightBracket)) {
            m_build.push(elements, expression(0));
            while (current().is(Kind::comma)) {
                advance();
                m_build.push(elements, expression(0));
            }
        }
        expect(Kind::rightBracket);
        return m_build.array(std::move(elements));
    }

    Node postfix(Node e) {
        while (true) {
            const ExprLexeme& token = current();
            if (token.is(Kind::leftParen))
                throw WorkflowExpressionError("only named functions can be called", offset(token));
            if (token.is(Kind::leftBracket)) {
                std::int64_t at = offset(token);
                advance();
                chain();
                Node index = expression(0);
                expect(Kind::rightBracket);
                m_build.indexInto(e, std::move(index), at);
            } else if (token.is(Kind::dot)) {
                advance();
                chain();
                if (!current().is(Kind::name))
                    throw WorkflowExpressionError("expected a property name after '.'", offset(current()));
                const ExprLexeme& name = take();
                m_build.memberInto(e, name.text, CharacterRange{m_base + name.start, m_base + name.end});
            } else {
                return e;
            }
        }
    }

    // A head of identifiers separated by single commas, then ")" and "=>".
    std::optional<std::vector<std::string_view>> parenthesisedLambdaHead() const {
        std::vector<std::string_view> names;
        std::size_t ahead = 1;
        while (true) {
            const auto& name = peek(ahead);
            if (!name.is(Kind::name))
                return std::nullopt;
            names.push_back(name.text);
            ++ahead;
            if (peek(ahead).is(Kind::comma)) {
                ++ahead;
                continue;
            }
            if (peek(ahead).is(Kind::rightParen) && peek(ahead + 1).is(Kind::arrow))
                return names;
            return std::nullopt;
        }
    }

    Node argument() {
        if (current().is(Kind::name) && peek(1).is(Kind::arrow)) {
            std::vector<std::string_view> parameters{current().text};
            advance();
            advance();
            return lambda(parameters);
        }
        if (current().is(Kind::leftParen)) {
            if (auto parameters = parenthesisedLambdaHead()) {
                for (std::size_t i = 0; i < parameters->size() * 2 + 2; ++i)
                    advance();
                return lambda(*parameters);
            }
        }
        return expression(0);
    }

    // The body after a lambda head, its parameters bound while it is parsed.
    Node lambda(const std::vector<std::string_view>& parameters) {
        m_build.bind(parameters);
        Node body = expression(0);
        m_build.unbind(parameters.size());
        return m_build.lambda(parameters, std::move(body));
    }

    Build& m_build;
};

// Validation parses thousands of short texts; one token buffer per thread
// keeps its capacity between them. Parsing never re-enters itself.
template <typename Build>
typename Build::Node parseWith(std::string_view text, std::int64_t base, Build& build) {
    thread_local std::vector<ExprLexeme> tokens;
    // A rare huge text does not leave its buffer behind.
    struct Trim {
        ~Trim() {
            if (tokens.capacity() > kKeptTokens)
                std::vector<ExprLexeme>().swap(tokens);
        }
    } trim;
    ExpressionLexer(text, base).scan(tokens);
    return Parser<Build>(tokens, base, build).parseAll();
}

} // namespace

Expr ExpressionParser::parse(std::string_view text, std::int64_t base) {
    TreeBuild build;
    return parseWith(text, base, build);
}

std::optional<std::string_view> ExpressionParser::recognise(std::string_view text, std::int64_t base,
                                                            std::vector<ExpressionMention>& mentions,
                                                            std::deque<std::string>& decoded) {
    MentionBuild build{mentions, decoded, {}};
    const auto top = parseWith(text, base, build);
    if (top.kind == MentionBuild::Node::Kind::parameter)
        return top.text;
    return std::nullopt;
}

ExpressionParser::Summary ExpressionParser::summarize(std::string_view text, std::int64_t base) {
    std::vector<ExpressionMention> mentions;
    std::deque<std::string> decoded;
    const auto parameter = recognise(text, base, mentions, decoded);
    Summary summary;
    auto& references = summary.references;
    for (const auto& [kind, name] : mentions) {
        switch (kind) {
        case ExpressionMention::Kind::function: references.functions.emplace(name); break;
        case ExpressionMention::Kind::parameter: references.parameters.emplace(name); break;
        case ExpressionMention::Kind::variable: references.variables.emplace(name); break;
        case ExpressionMention::Kind::environment: references.environment.emplace(name); break;
        case ExpressionMention::Kind::freeName: references.freeNames.emplace(name); break;
        case ExpressionMention::Kind::step: references.steps.emplace(name); break;
        case ExpressionMention::Kind::secret: references.secrets.emplace(name); break;
        }
    }
    if (parameter)
        summary.parameter = std::string(*parameter);
    return summary;
}

} // namespace tarq::workflow
