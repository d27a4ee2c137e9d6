#include "features/code/engine/SyntaxTokenizer.h"

#include "features/code/engine/tests/TokenTestSupport.h"

#include "core/JSONValue.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using testing::describe;
using testing::endStates;
using testing::tokensOf;
using testing::u16;
using V = std::vector<std::string>;

TEST(CodeLanguageTest, KnowsEachLanguagesSettings) {
    EXPECT_EQ(allCodeLanguages().size(), 7u);
    EXPECT_EQ(codeLanguage("applescript"), CodeLanguage::applescript);
    EXPECT_EQ(codeLanguage("AppleScript"), std::nullopt);
    EXPECT_EQ(displayName(CodeLanguage::javascript), "JavaScript");
    EXPECT_EQ(indentWidth(CodeLanguage::yaml), 2);
    EXPECT_EQ(indentWidth(CodeLanguage::swift), 4);
    EXPECT_EQ(lineComment(CodeLanguage::json), std::nullopt);
    EXPECT_EQ(lineComment(CodeLanguage::applescript), "--");
    for (const auto language : allCodeLanguages()) {
        EXPECT_EQ(codeLanguage(languageID(language)), language);
        EXPECT_EQ(tarq::encode(language), JSONValue(std::string(languageID(language))));
    }
    EXPECT_THROW(tarq::decode<CodeLanguage>(JSONValue("ruby")), DecodingError);
}

TEST(SyntaxTokenizerTest, SplitsAtLineFeedsOnly) {
    EXPECT_TRUE(SyntaxTokenizer::tokenize(u"", CodeLanguage::yaml).empty());
    const auto tokens = SyntaxTokenizer::tokenize(u"a: 1\r\nb: 2\n", CodeLanguage::yaml);
    ASSERT_EQ(tokens.size(), 6u);
    // The carriage return stays in line 1 without a token; line 2 starts at 6.
    EXPECT_EQ(tokens[2], (SyntaxToken{{3, 1}, TokenKind::number}));
    EXPECT_EQ(tokens[3], (SyntaxToken{{6, 1}, TokenKind::key}));
    const auto json = SyntaxTokenizer::tokenize(u"1\r\n2", CodeLanguage::json);
    ASSERT_EQ(json.size(), 2u);
    EXPECT_EQ(json[1].range.location, 3);
}

TEST(SyntaxTokenizerTest, ColoursYAMLLines) {
    struct Case {
        const char* text;
        V tokens;
    };
    const Case cases[] = {
        {"tool: file.read", {"key tool", "punctuation :", "function file.read"}},
        {"name: 0123", {"key name", "punctuation :"}},
        {"retries: 3", {"key retries", "punctuation :", "number 3"}},
        {"ratio: -1.5e3", {"key ratio", "punctuation :", "number -1.5e3"}},
        {"on: ~", {"key on", "punctuation :", "constant ~"}},
        {"x: .inf", {"key x", "punctuation :", "constant .inf"}},
        {"at: 12:30 # note", {"key at", "punctuation :", "comment # note"}},
        {"a#b: c", {"key a#b", "punctuation :"}},
        {"# whole line", {"comment # whole line"}},
        {"---", {"punctuation ---"}},
        {"- - x: 1", {"punctuation -", "punctuation -", "key x", "punctuation :", "number 1"}},
        {"\"k, v\": 'it''s'", {"key \"k, v\"", "punctuation :", "string 'it''s'"}},
        {"\"open", {"string \"open"}},
        {"[a, {b: 1}]",
         {"punctuation [", "punctuation ,", "punctuation {", "key b", "punctuation :", "number 1",
          "punctuation }", "punctuation ]"}},
        {"agent: ${{ vars.a }}",
         {"key agent", "punctuation :", "interpolation ${{", "variable vars", "interpolation }}"}},
        {"x: ${{ a: b, c }}", {"key x", "punctuation :", "interpolation ${{", "interpolation }}"}},
        {"msg: \"a ${{ steps.fetch-data.output }} b\"",
         {"key msg", "punctuation :", "string \"a ", "interpolation ${{", "variable steps",
          "interpolation }}", "string  b\""}},
        {"msg: \"$${{ x }}\"", {"key msg", "punctuation :", "string \"$${{", "string  x }}\""}},
        {"if: ${{ len(params.items) > 2 && true }}",
         {"key if", "punctuation :", "interpolation ${{", "function len", "variable params",
          "op >", "number 2", "op &", "op &", "constant true", "interpolation }}"}},
        {"v: ${{ 'x' + env.A", {"key v", "punctuation :", "interpolation ${{", "string 'x'",
                                "op +", "variable env"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tokensOf(c.text, CodeLanguage::yaml), c.tokens) << c.text;
}

TEST(SyntaxTokenizerTest, YAMLNumbers) {
    struct Case {
        const char* text;
        bool number;
    };
    const Case cases[] = {{"0", true},     {"-0", true},    {"+12", true}, {"1.", true},
                          {"1.5e+3", true}, {"1e", false},  {"01", false}, {".5", false},
                          {"0x1F", false}, {"1_000", false}, {"-", false},  {"", false}};
    for (const auto& c : cases) {
        const auto units = u16(c.text);
        const LineScanner scanner(units, 0);
        EXPECT_EQ(SyntaxTokenizer::isNumber(scanner, 0, scanner.size()), c.number) << c.text;
    }
}

TEST(SyntaxTokenizerTest, YAMLBlockScalarsCarryTheirIndent) {
    using line_state::Normal;
    using line_state::YamlBlock;
    const auto text = "  run: |\n    echo ${{ env.A }}\n\n     more\n  next: 1";
    EXPECT_EQ(endStates(text, CodeLanguage::yaml),
              (std::vector<LineState>{YamlBlock{2}, YamlBlock{2}, YamlBlock{2}, YamlBlock{2},
                                      Normal{}}));
    EXPECT_EQ(tokensOf(text, CodeLanguage::yaml),
              (V{"key run", "punctuation :", "punctuation |", "string echo ",
                 "interpolation ${{", "variable env", "interpolation }}", "string more",
                 "key next", "punctuation :", "number 1"}));
    EXPECT_EQ(endStates("- |\n  x", CodeLanguage::yaml),
              (std::vector<LineState>{YamlBlock{0}, YamlBlock{0}}));
    EXPECT_EQ(endStates("    |", CodeLanguage::yaml), (std::vector<LineState>{YamlBlock{3}}));
    EXPECT_EQ(tokensOf("k: >-2 # c", CodeLanguage::yaml),
              (V{"key k", "punctuation :", "punctuation >-2", "comment # c"}));
    EXPECT_EQ(endStates("k: |x", CodeLanguage::yaml), (std::vector<LineState>{Normal{}}));
}

TEST(SyntaxTokenizerTest, ColoursJSON) {
    EXPECT_EQ(tokensOf("{\"a\": [1, -2.5e3, true, null, x]}", CodeLanguage::json),
              (V{"punctuation {", "key \"a\"", "punctuation :", "punctuation [", "number 1",
                 "punctuation ,", "number -2.5e3", "punctuation ,", "constant true",
                 "punctuation ,", "constant null", "punctuation ,", "punctuation ]",
                 "punctuation }"}));
    EXPECT_EQ(tokensOf("\"${{ item }}\" \"a\\\"", CodeLanguage::json),
              (V{"string \"", "interpolation ${{", "variable item", "interpolation }}",
                 "string \"", "string \"a\\\""}));
    // JSON ignores a state handed in and leaves none.
    const auto line = SyntaxTokenizer::tokenize(u"1", 0, line_state::BlockComment{2},
                                                CodeLanguage::json);
    EXPECT_EQ(line.state, LineState{line_state::Normal{}});
}

} // namespace
} // namespace tarq::features::code
