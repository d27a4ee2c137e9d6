#include "workflow/expression/ExpressionLexer.h"

#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using T = ExprToken;

std::vector<ExprToken> kinds(std::string_view text) {
    std::vector<ExprToken> out;
    for (const auto& token : ExpressionLexer(text, 0).tokenize())
        out.push_back(token.kind);
    return out;
}

T ident(std::string name) { return T{T::Ident{std::move(name)}}; }
T op(std::string text) { return T{T::Op{std::move(text)}}; }
T number(JSONValue value) { return T{T::Number{std::move(value)}}; }
T string(std::string value) { return T{T::String{std::move(value)}}; }
const T dot{T::Dot{}};
const T eof{T::Eof{}};

TEST(ExpressionLexerTest, SplitsTokensByTheRules) {
    struct Case {
        const char* text;
        std::vector<ExprToken> expected;
    };
    const Case cases[] = {
        {"", {eof}},
        {" \t\r\n ", {eof}},
        {"a.b-c", {ident("a"), dot, ident("b"), op("-"), ident("c"), eof}},
        {"steps.b-c.output", {ident("steps"), dot, ident("b-c"), dot, ident("output"), eof}},
        {"steps.b-.x", {ident("steps"), dot, ident("b"), op("-"), dot, ident("x"), eof}},
        {"steps. fetch-data", {ident("steps"), dot, ident("fetch-data"), eof}},
        {"x.0", {ident("x"), dot, ident("0"), eof}},
        {"1.5", {number(JSONValue(1.5)), eof}},
        {"1.x", {number(JSONValue(1)), dot, ident("x"), eof}},
        {"2e", {number(JSONValue(2)), ident("e"), eof}},
        {"1e3", {number(JSONValue(1000.0)), eof}},
        {"2E-1", {number(JSONValue(0.2)), eof}},
        {"9223372036854775807", {number(JSONValue(std::numeric_limits<std::int64_t>::max())), eof}},
        {"9223372036854775808", {number(JSONValue(9223372036854775808.0)), eof}},
        {"1e-400", {number(JSONValue(0.0)), eof}},
        {"-5", {op("-"), number(JSONValue(5)), eof}},
        {"true _x1", {ident("true"), ident("_x1"), eof}},
        {"a==b!=c<=d>=e&&f||g", {ident("a"), op("=="), ident("b"), op("!="), ident("c"), op("<="), ident("d"),
                                 op(">="), ident("e"), op("&&"), ident("f"), op("||"), ident("g"), eof}},
        {"x => (y)[0],", {ident("x"), T{T::Arrow{}}, T{T::LParen{}}, ident("y"), T{T::RParen{}}, T{T::LBracket{}},
                          number(JSONValue(0)), T{T::RBracket{}}, T{T::Comma{}}, eof}},
        {"!a+b*c/d%e<f>g", {op("!"), ident("a"), op("+"), ident("b"), op("*"), ident("c"), op("/"), ident("d"),
                            op("%"), ident("e"), op("<"), ident("f"), op(">"), ident("g"), eof}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kinds(c.text), c.expected) << c.text;
    }
}

TEST(ExpressionLexerTest, DecodesStringLiterals) {
    struct Case {
        const char* text;
        std::string expected;
    };
    const Case cases[] = {
        {R"('it\'s')", "it's"},
        {R"("it's")", "it's"},
        {R"('say "hi"')", "say \"hi\""},
        {R"('\u0041\u00e9')", "A\xC3\xA9"},
        {R"('\n\t\r\\\/\"')", "\n\t\r\\/\""},
        {R"('\u+041')", "A"},
        {"'h\xC3\xA9llo\nworld'", "h\xC3\xA9llo\nworld"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(kinds(c.text), (std::vector<ExprToken>{string(c.expected), eof})) << c.text;
    }
    EXPECT_EQ(kinds(R"('\0')"), (std::vector<ExprToken>{string(std::string(1, '\0')), eof}));
}

TEST(ExpressionLexerTest, OffsetsCountCharactersNotBytes) {
    // "é" written as e + combining accent is one character, as is CR LF.
    auto tokens = ExpressionLexer("'e\xCC\x81' \r\n+ x", 10).tokenize();
    ASSERT_EQ(tokens.size(), 4u);
    EXPECT_EQ(tokens[0].start, 0);
    EXPECT_EQ(tokens[0].end, 3);
    EXPECT_EQ(tokens[1].start, 5); // the base is not added to tokens
    EXPECT_EQ(tokens[2].start, 7);
    EXPECT_EQ(tokens[3].start, 8);
    EXPECT_EQ(tokens[3].end, 8);
}

TEST(ExpressionLexerTest, ReusesTheCallersBuffer) {
    std::vector<ExprTok> tokens;
    ExpressionLexer("a.b + 'long enough to leave the small string buffer'", 0).tokenize(tokens);
    ExpressionLexer("x", 0).tokenize(tokens);
    EXPECT_EQ(tokens, ExpressionLexer("x", 0).tokenize());
    EXPECT_THROW(ExpressionLexer("y ?", 0).tokenize(tokens), WorkflowExpressionError);
    ExpressionLexer("'a' ", 0).tokenize(tokens);
    EXPECT_EQ(tokens, ExpressionLexer("'a' ", 0).tokenize());
}

TEST(ExpressionLexerTest, ReportsEachFaultWithItsOffset) {
    struct Case {
        std::string text;
        std::string message;
        std::int64_t offset; // with base 100
    };
    const Case cases[] = {
        {"'abc", "unterminated string literal", 100},
        {"x + 'abc\\", "unterminated string literal", 104},
        {"'\\q'", "unknown escape '\\q' in string literal", 101},
        {"'\\uD800'", "invalid \\u escape in string literal", 101},
        {"'\\u12'", "invalid \\u escape in string literal", 101},
        {"'\\u-001'", "invalid \\u escape in string literal", 101},
        {"'\\uZZZZ'", "invalid \\u escape in string literal", 101},
        {"a = b", "assignment is not part of the expression language; use '==' to compare", 102},
        {"a === b", "assignment is not part of the expression language; use '==' to compare", 104},
        {"a & b", "unexpected character '&'", 102},
        {"a ? b : c", "unexpected character '?'", 102},
        {"${x}", "unexpected character '$'", 100},
        {"caf\xC3\xA9", "unexpected character '\xC3\xA9'", 103},
        // A quote or letter carrying a combining mark is another character.
        {"x + '\xCC\x81" "a'", "unexpected character ''\xCC\x81'", 104},
        {"a\xCC\x81", "unexpected character 'a\xCC\x81'", 100},
        {"'\\n\xCC\x81'", "unknown escape '\\n\xCC\x81' in string literal", 101},
        {"x\r\n= y", "assignment is not part of the expression language; use '==' to compare", 102},
        {"1e400", "invalid number '1e400'", 100},
        {"x + 1" + std::string(400, '0'), "invalid number '1" + std::string(400, '0') + "'", 104},
    };
    for (const auto& c : cases) {
        try {
            ExpressionLexer(c.text, 100).tokenize();
            ADD_FAILURE() << c.text << " lexed";
        } catch (const WorkflowExpressionError& error) {
            EXPECT_EQ(error.message, c.message) << c.text;
            EXPECT_EQ(error.offset, c.offset) << c.text;
        }
    }
}

TEST(ExpressionLexerTest, LimitsTheLengthInCharacters) {
    std::string longest(ExpressionLexer::kMaxCharacters, 'a');
    EXPECT_EQ(ExpressionLexer(longest, 0).tokenize().size(), 2u);
    // Multi-byte characters count once each.
    std::string accents = "'";
    for (std::size_t i = 0; i < ExpressionLexer::kMaxCharacters - 2; ++i)
        accents += "\xC3\xA9";
    accents += "'";
    EXPECT_NO_THROW(ExpressionLexer(accents, 0).tokenize());
    try {
        ExpressionLexer(longest + "a", 7).tokenize();
        ADD_FAILURE() << "16,385 characters lexed";
    } catch (const WorkflowExpressionError& error) {
        EXPECT_EQ(error.message, "expression is longer than 16384 characters");
        EXPECT_EQ(error.offset, 7);
    }
}

TEST(ExpressionLexerTest, DescribesTokensForMessages) {
    EXPECT_EQ(describe(number(JSONValue(42))), "number 42");
    EXPECT_EQ(describe(number(JSONValue(1000.0))), "number 1000.0");
    EXPECT_EQ(describe(string("secret text")), "string literal");
    EXPECT_EQ(describe(ident("total")), "'total'");
    EXPECT_EQ(describe(op("+")), "'+'");
    EXPECT_EQ(describe(T{T::Arrow{}}), "'=>'");
    EXPECT_EQ(describe(eof), "end of expression");
}

} // namespace
} // namespace tarq::workflow
