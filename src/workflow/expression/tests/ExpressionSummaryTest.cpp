// The summary the validator reads must say what the tree says: the same
// references as collecting them from the parsed tree, the same parameter
// shape, and the same error where parsing fails.
#include "workflow/expression/ExpressionParser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {
namespace {

std::optional<std::string> parameterOfTree(const Expr& tree) {
    const auto* member = tree.as<Expr::Member>();
    const auto* root = member ? member->object->as<Expr::Name>() : nullptr;
    if (!root || root->name != "params")
        return std::nullopt;
    return member->name;
}

TEST(ExpressionSummaryTest, AgreesWithTheTree) {
    const char* const cases[] = {
        "params.root",
        "(params.root)",
        "params.root.size",
        "params['root']",
        "steps.fetch.output.ok && vars.count < 10",
        "steps['a-b'].output || steps.c-d.output",
        "env.HOME + env['USER']",
        "secret('token')",
        "secret(\"a\", 'b')",
        "secret(name)",
        "upper(params.name) == lower(x)",
        "map(items, x => x.size + y)",
        "map(steps, steps => steps.a)",
        "reduce(xs, (acc, params) => acc + params.b, 0)",
        "filter(xs, x => map(x, y => y + x + z))",
        "x.y[steps.z.out]",
        "loop.index > 3 ? 1 : 2",
        "[index, item, error.message, -vars.n, !true, null]",
        "steps[vars.key].x",
        "true.x",
        "a[0]['b'].c",
    };
    for (const auto* text : cases) {
        SCOPED_TRACE(text);
        std::optional<Expr> tree;
        std::optional<WorkflowExpressionError> treeError;
        try {
            tree = ExpressionParser::parse(text, 4);
        } catch (const WorkflowExpressionError& error) {
            treeError = error;
        }
        std::optional<ExpressionParser::Summary> summary;
        std::optional<WorkflowExpressionError> summaryError;
        try {
            summary = ExpressionParser::summarize(text, 4);
        } catch (const WorkflowExpressionError& error) {
            summaryError = error;
        }
        ASSERT_EQ(treeError, summaryError);
        if (!tree)
            continue;
        ExpressionReferences collected;
        collected.collect(*tree);
        EXPECT_EQ(summary->references, collected);
        EXPECT_EQ(summary->parameter, parameterOfTree(*tree));
    }
}

TEST(ExpressionSummaryTest, FailsAsParsingFails) {
    for (const auto* text : {"", "a +", "f(", "x => x", "(a", "a..b", "a = b", "'open", "[1, 2"}) {
        SCOPED_TRACE(text);
        std::optional<WorkflowExpressionError> parsed;
        try {
            ExpressionParser::parse(text, 7);
        } catch (const WorkflowExpressionError& error) {
            parsed = error;
        }
        ASSERT_TRUE(parsed);
        try {
            ExpressionParser::summarize(text, 7);
            ADD_FAILURE() << "no error";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error, *parsed);
        }
    }
}

// The recogniser against the tree parser over every kind of expression and
// of fault: the same error at the same offset, or the same references and
// parameter. Names must view the text unless a literal had escapes.
TEST(ExpressionSummaryTest, RecognisesWhatTheParserReads) {
    const std::string deep = std::string(64, '(') + "1" + std::string(64, ')');
    const std::string tooDeep = std::string(65, '(') + "1" + std::string(65, ')');
    std::string chained = "a";
    for (int i = 0; i < 256; ++i)
        chained += " + a";
    const std::string tooChained = chained + " + a";
    std::string members = "a";
    for (int i = 0; i < 257; ++i)
        members += ".b";
    const std::string tooLong(16'385, ' ');
    const std::string cases[] = {
        // sound
        "params.root", "  params . root  ", "params['root']", "params[\"ro\\u006ft\"]", "steps.a-b.output",
        "steps['a\\'b'].x", "steps[\"tab\\there\"]", "vars.count < 10 && !vars.done", "env.HOME + env['U']",
        "secret('token')", "secret('a\\nb')", "secret('a', 'b')", "secret(x)", "secret('é')",
        "upper(params.name) == lower(x)", "map(items, x => x.size + y)", "map(steps, steps => steps.a)",
        "reduce(xs, (acc, params) => acc + params.b, 0)", "filter(xs, x => map(x, y => y + x + z))",
        "f((a), b)", "f((a, b) => a, (c))", "f((a + b))", "x.y[steps.z.out]", "[index, item, error.message, -vars.n]",
        "steps[vars.key].x", "true.x", "null", "a[0]['b'].c", "1.5e3 * 2 % 3 - -4 / 5", "'a' + \"b\"",
        "params.x.y", "(params.x)", "params['x']", "x.0", "a\r\n+\tb", "'caf\xC3\xA9' + b\xC3\xA9", deep,
        chained, members, "9223372036854775808 + 1e-400",
        // the lexer's faults
        tooLong, "1e999", "'\\u12G4'", "'\\uD800'", "'\\q'", "'\\\xC3\xA9'", "'open", "\"open\\", "a = b",
        "a # b", "a $ b", "caf\xC3\xA9", "x + 'e\xCC\x81' + #", "a + ) + 'open",
        // the parser's faults
        "", "   ", ")", "a b", "1 2", "'x' 'y'", "a ,", "a..b", "f(a", "f(a b)", "[1, 2", "[1 2]", "(a",
        tooDeep, tooChained, members + ".c", "a.b(1)", "(a)(1)", "a.(b)", "a.'x'", "x => x", "(x) => x",
        "f(x =>)", "f((x, y) =>)", "f(=> x)", "a[1", "a[]", "!", "-", "a +", "a * * b", "é + )",
        "'caf\xC3\xA9' )", "a && || b", "steps.",
    };
    for (const auto& text : cases) {
        SCOPED_TRACE(text.size() > 80 ? text.substr(0, 80) + "…" : text);
        std::optional<Expr> tree;
        std::optional<WorkflowExpressionError> treeError;
        try {
            tree = ExpressionParser::parse(text, 5);
        } catch (const WorkflowExpressionError& error) {
            treeError = error;
        }
        std::vector<ExpressionMention> mentions{{ExpressionMention::Kind::function, "kept"}};
        std::deque<std::string> decoded;
        std::optional<std::string_view> parameter;
        std::optional<WorkflowExpressionError> error;
        try {
            parameter = ExpressionParser::recognise(text, 5, mentions, decoded);
        } catch (const WorkflowExpressionError& failure) {
            error = failure;
        }
        ASSERT_EQ(treeError, error);
        if (!tree)
            continue;
        ASSERT_FALSE(mentions.empty());
        EXPECT_EQ(mentions.front().name, "kept"); // appended to, not cleared
        ExpressionReferences recognised;
        for (auto mention = mentions.begin() + 1; mention != mentions.end(); ++mention) {
            const auto& [kind, name] = *mention;
            const bool viewsText = name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size();
            const bool viewsDecoded = std::any_of(decoded.begin(), decoded.end(),
                                                  [&](const std::string& value) { return value.data() == name.data(); });
            EXPECT_TRUE(viewsText || viewsDecoded) << name;
            using Kind = ExpressionMention::Kind;
            auto& names = kind == Kind::function      ? recognised.functions
                          : kind == Kind::parameter   ? recognised.parameters
                          : kind == Kind::variable    ? recognised.variables
                          : kind == Kind::environment ? recognised.environment
                          : kind == Kind::freeName    ? recognised.freeNames
                          : kind == Kind::step        ? recognised.steps
                                                      : recognised.secrets;
            names.emplace(name);
        }
        ExpressionReferences collected;
        collected.collect(*tree);
        EXPECT_EQ(recognised, collected);
        EXPECT_EQ(parameter ? std::optional<std::string>(*parameter) : std::nullopt, parameterOfTree(*tree));
    }
}

} // namespace
} // namespace tarq::workflow
