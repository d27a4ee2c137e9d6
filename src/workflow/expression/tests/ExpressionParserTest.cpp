#include "workflow/expression/ExpressionParser.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::workflow {
namespace {

// A compact rendering of a tree that shows its grouping.
std::string show(const Expr& e) {
    struct Shower {
        std::string operator()(const Expr::Literal& n) const { return n.value.serialized(); }
        std::string operator()(const Expr::Name& n) const { return n.name; }
        std::string operator()(const Expr::Member& n) const { return show(*n.object) + "." + n.name; }
        std::string operator()(const Expr::Index& n) const { return show(*n.object) + "[" + show(*n.index) + "]"; }
        std::string operator()(const Expr::Call& n) const {
            std::string out = n.name + "(";
            for (std::size_t i = 0; i < n.arguments.size(); ++i)
                out += (i ? ", " : "") + show(n.arguments[i]);
            return out + ")";
        }
        std::string operator()(const Expr::Unary& n) const { return "(" + n.op + show(*n.operand) + ")"; }
        std::string operator()(const Expr::Binary& n) const {
            return "(" + show(*n.left) + " " + n.op + " " + show(*n.right) + ")";
        }
        std::string operator()(const Expr::Array& n) const {
            std::string out = "[";
            for (std::size_t i = 0; i < n.elements.size(); ++i)
                out += (i ? ", " : "") + show(n.elements[i]);
            return out + "]";
        }
        std::string operator()(const Expr::Lambda& n) const {
            std::string out = "(";
            for (std::size_t i = 0; i < n.parameters.size(); ++i)
                out += (i ? ", " : "") + n.parameters[i];
            return out + ") => " + show(*n.body);
        }
    };
    return std::visit(Shower{}, e.node);
}

TEST(ExpressionParserTest, GroupsByPrecedenceAndAssociativity) {
    struct Case {
        const char* text;
        const char* tree;
    };
    const Case cases[] = {
        {"a - b - c", "((a - b) - c)"},
        {"a || b && c", "(a || (b && c))"},
        {"a < b < c", "((a < b) < c)"},
        {"1 == 2 == false", "((1 == 2) == false)"},
        {"1 + 2 * 3 % 4", "(1 + ((2 * 3) % 4))"},
        {"-x.y", "(-x.y)"},
        {"- - 1", "(-(-1))"},
        {"!a == b", "((!a) == b)"},
        {"(a + b) * c", "((a + b) * c)"},
        {"null.x", "null.x"},
        {"True", "True"},
        {"f()", "f()"},
        {"[]", "[]"},
        {"[1, 'a', [true]]", "[1, \"a\", [true]]"},
        {"a.0", "a.0"},
        {"steps['x'].y[0]", "steps[\"x\"].y[0]"},
        {"map(xs, x => x * 2)", "map(xs, (x) => (x * 2))"},
        {"map(xs, (x) => x)", "map(xs, (x) => x)"},
        {"reduce(xs, (acc, x) => acc + x, 0)", "reduce(xs, (acc, x) => (acc + x), 0)"},
        {"f((x))", "f(x)"},
        {"f((a + b))", "f((a + b))"},
        {"map(a, x => map(b, y => x + y))", "map(a, (x) => map(b, (y) => (x + y)))"},
        {"f((a, b) => a, c)", "f((a, b) => a, c)"},
    };
    for (const auto& c : cases) {
        try {
            EXPECT_EQ(show(ExpressionParser::parse(c.text)), c.tree) << c.text;
        } catch (const WorkflowExpressionError& error) {
            ADD_FAILURE() << c.text << ": " << error.message;
        }
    }
}

TEST(ExpressionParserTest, RecordsOffsetsWithTheBase) {
    Expr tree = ExpressionParser::parse("a.bc + f(x)[0]", 5);
    const auto& sum = *tree.as<Expr::Binary>();
    EXPECT_EQ(sum.at, 5 + 5);
    const auto& member = *sum.left->as<Expr::Member>();
    EXPECT_EQ(member.range, (CharacterRange{5 + 2, 5 + 4}));
    EXPECT_EQ(member.object->as<Expr::Name>()->at, 5);
    const auto& index = *sum.right->as<Expr::Index>();
    EXPECT_EQ(index.at, 5 + 11);
    EXPECT_EQ(index.object->as<Expr::Call>()->at, 5 + 7);
}

TEST(ExpressionParserTest, ReportsMalformedTexts) {
    struct Case {
        std::string text;
        std::string message;
        std::int64_t offset;
    };
    const Case cases[] = {
        {"", "empty expression", 0},
        {"   ", "empty expression", 0},
        {"1 +", "unexpected end of expression", 3},
        {"(1", "expected ')', found end of expression", 2},
        {"1 2", "unexpected number 2", 2},
        {"a b", "unexpected 'b'", 2},
        {"a 'b'", "unexpected string literal", 2},
        {"f(1,)", "unexpected ')'", 4},
        {"[1,]", "unexpected ']'", 3},
        {"+1", "unexpected '+'", 0},
        {"x => x", "unexpected '=>'", 2},
        {"=> 1", "a lambda (x => …) is only allowed as a function argument", 0},
        {"a.b(1)", "only named functions can be called", 3},
        {"(f)(1)", "only named functions can be called", 3},
        {"f(1)(2)", "only named functions can be called", 4},
        {"a[0](1)", "only named functions can be called", 4},
        {"true(1)", "only named functions can be called", 4},
        {"a.", "expected a property name after '.'", 2},
        {"a.(b)", "expected a property name after '.'", 2},
        {"f(() => 1)", "unexpected ')'", 3},
        {"f((x, y))", "expected ')', found ','", 4},
        {"[x => 1]", "expected ']', found '=>'", 3},
        {"a[1", "expected ']', found end of expression", 3},
    };
    for (const auto& c : cases) {
        try {
            Expr tree = ExpressionParser::parse(c.text, 0);
            ADD_FAILURE() << c.text << " parsed as " << show(tree);
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error.message, c.message) << c.text;
            EXPECT_EQ(error.offset, c.offset) << c.text;
        }
    }
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i)
        out += piece;
    return out;
}

TEST(ExpressionParserTest, BoundsNestingDepth) {
    EXPECT_NO_THROW(ExpressionParser::parse(repeated("(", 63) + "x" + repeated(")", 63)));
    try {
        ExpressionParser::parse(repeated("(", 64) + "x" + repeated(")", 64), 3);
        ADD_FAILURE() << "64 parentheses parsed";
    } catch (const WorkflowExpressionError& error) {
        EXPECT_EQ(error.message, "expression is nested too deeply (limit 64)");
        EXPECT_EQ(error.offset, 3 + 64); // the token after the 64th "("
    }
    // Prefix operators, arrays and call arguments nest too.
    EXPECT_NO_THROW(ExpressionParser::parse(repeated("!", 63) + "x"));
    EXPECT_THROW(ExpressionParser::parse(repeated("!", 64) + "x"), WorkflowExpressionError);
    EXPECT_NO_THROW(ExpressionParser::parse(repeated("[", 63) + "x" + repeated("]", 63)));
    EXPECT_THROW(ExpressionParser::parse(repeated("[", 64) + "x" + repeated("]", 64)), WorkflowExpressionError);
    EXPECT_NO_THROW(ExpressionParser::parse(repeated("f(", 63) + "x" + repeated(")", 63)));
    EXPECT_THROW(ExpressionParser::parse(repeated("f(", 64) + "x" + repeated(")", 64)), WorkflowExpressionError);
    // Hostile depth fails cleanly rather than exhausting the stack.
    EXPECT_THROW(ExpressionParser::parse(repeated("(", 16000)), WorkflowExpressionError);
    EXPECT_THROW(ExpressionParser::parse(repeated("-", 16000) + "1"), WorkflowExpressionError);
}

TEST(ExpressionParserTest, BoundsChainedOperators) {
    // 256 operators of any kind parse; the 257th fails at the token after it.
    std::string text = "a" + repeated(".b", 100) + repeated("[0]", 100) + repeated(" + 1", 56);
    EXPECT_NO_THROW(ExpressionParser::parse(text));
    try {
        ExpressionParser::parse(text + " * 2");
        ADD_FAILURE() << "257 operators parsed";
    } catch (const WorkflowExpressionError& error) {
        EXPECT_EQ(error.message,
                  "expression has too many chained operators (limit 256); split it into several steps");
        EXPECT_EQ(error.offset, static_cast<std::int64_t>(text.size()) + 3);
    }
    // A long flat sum fails on the count, not on depth.
    try {
        ExpressionParser::parse("1" + repeated(" + 1", 300));
        ADD_FAILURE();
    } catch (const WorkflowExpressionError& error) {
        EXPECT_NE(error.message.find("chained operators"), std::string::npos);
    }
}

} // namespace
} // namespace tarq::workflow
