#include "features/code/engine/CompletionAnalyzer.h"

#include "features/code/engine/WorkflowSnippets.h"

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

namespace cc = completion_context;
using workflow::WorkflowFormat;

constexpr char16_t kCaret = u'\u2038';

// The text with the caret marker taken out, and the caret's offset.
std::pair<std::u16string, Offset> withCaret(std::u16string text) {
    const auto at = text.find(kCaret);
    text.erase(at, 1);
    return {text, static_cast<Offset>(at)};
}

std::string printable(std::u16string_view text) { return {text.begin(), text.end()}; }

} // namespace

void PrintTo(const CompletionRequest& request, std::ostream* out) {
    *out << "context " << request.context.index() << " at " << request.replaceRange.location
         << "+" << request.replaceRange.length << (request.automatic ? " automatic" : "");
}

namespace {

TEST(CompletionAnalyzerTest, ContextAtTheCaret) {
    struct Case {
        const char* label;
        std::u16string text; // ‸ marks the caret
        CompletionContext context;
        bool automatic;
        WorkflowFormat format = WorkflowFormat::yaml;
    };
    const Case cases[] = {
        {"a tool id", u"  tool: re‸", cc::ToolID{u"re"}, true},
        {"a tool id after a dash", u"- tool: ‸", cc::ToolID{u""}, true},
        {"tool: right before the caret", u"tool:‸", cc::None{}, false},
        {"the rest of the line is ignored", u"  - tool: fs.r‸ead\n", cc::ToolID{u"fs.r"}, true},
        {"an inline needs list", u"    needs: [a, b, c‸", cc::StepReference{u"c", {u"a", u"b"}, {}}, true},
        {"an opened inline needs list", u"needs: [‸", cc::StepReference{u"", {}, {}}, true},
        {"an empty entry is not listed", u"needs: [a, , b‸", cc::StepReference{u"b", {u"a"}, {}}, true},
        {"blanks after an entry stay in the prefix", u"needs: [ a, b \u3000‸",
         cc::StepReference{u"b \u3000", {u"a"}, {}}, true},
        {"the step of an inline needs list",
         u"steps:\n  - id: build\n    needs: [f‸", cc::StepReference{u"f", {}, u"build"}, true},
        {"a block needs list",
         u"steps:\n  - id: b\n    needs:\n      - a\n\n      - \"c\"\n      - ‸",
         cc::StepReference{u"", {u"c", u"a"}, u"b"}, true},
        {"a step member", u"x: ${{ steps.fetch.‸", cc::ExpressionMember{{u"steps", u"fetch"}, u""}, true},
        {"a member path keeps dashes", u"x: ${{ steps.my-step.ou‸",
         cc::ExpressionMember{{u"steps", u"my-step"}, u"ou"}, true},
        {"a minus before a member path", u"x: ${{ -steps.a.‸", cc::ExpressionMember{{u"steps", u"a"}, u""}, true},
        {"an expression root", u"x: ${{ ‸", cc::ExpressionRoot{u""}, true},
        {"a minus ends a root name", u"x: ${{ x-pa‸", cc::ExpressionRoot{u"pa"}, true},
        {"a letter root with digits", u"${{ len(pa2‸", cc::ExpressionRoot{u"pa2"}, true},
        {"inside a quoted literal", u"x: ${{ \"ab‸", cc::None{}, false},
        {"after a closed literal", u"x: ${{ 'a' + p‸", cc::ExpressionRoot{u"p"}, true},
        {"a closed expression", u"x: ${{ a }} ‸", cc::None{}, false},
        {"an expression in JSON", u"{\"a\": \"${{ params.‸", cc::ExpressionMember{{u"params"}, u""}, true},
        {"a JSON tool member", u"{\"steps\": [{\"tool\": \"fs.r‸", cc::ToolID{u"fs.r"}, true},
        {"JSON after blanks and a byte-order mark", u"\uFEFF \n{\"tool\": \"fs.r‸", cc::ToolID{u"fs.r"}, true},
        {"a JSON member name", u"{\"ste‸", cc::None{}, false},
        {"a YAML tool line read as JSON", u"tool: fs‸", cc::None{}, false, WorkflowFormat::json},
        {"the document root", u"apiVersion: tarqsys/v1\n‸\nspec:\n  steps: []\n",
         cc::MappingKey{u"", u"", {u"apiVersion", u"spec"}}, false},
        {"a root key being typed", u"kind: A\nme‸", cc::MappingKey{u"", u"me", {u"kind"}}, false},
        {"an indented line without a parent", u"  a: 1\n  ‸", cc::None{}, false},
        {"a new step item",
         u"spec:\n  steps:\n    - ‸\n      tool: fs.read\n      with: {}\n    - id: b\n",
         cc::StepKey{u"", {u"tool", u"with"}}, false},
        {"the third line of a step item",
         u"steps:\n  - id: a\n    # note\n    tool: x.y\n    wi‸\n    name: n\n",
         cc::StepKey{u"wi", {u"tool", u"id", u"name"}}, false},
        {"an onError item", u"onError:\n  - ‸", cc::StepKey{u"", {}}, false},
        {"an argument, tool below the with block",
         u"steps:\n  - id: a\n    with:\n      path: x\n      e‸\n    tool: fs.read\n",
         cc::ArgumentName{u"fs.read", u"e", {u"path"}}, true},
        {"the next item's tool is not the step's",
         u"- id: a\n  with:\n    ‸\n- id: b\n  tool: x.y", cc::ArgumentName{u"", u"", {}}, true},
        {"an argument without a tool", u"- with:\n    ‸", cc::ArgumentName{u"", u"", {}}, true},
        {"a parameter item", u"spec:\n  parameters:\n    - na‸", cc::MappingKey{u"parameter", u"na", {}}, false},
        {"a trigger item", u"spec:\n  triggers:\n    - ‸", cc::MappingKey{u"trigger", u"", {}}, false},
        {"a known mapping", u"metadata:\n  id: x\n  ‸", cc::MappingKey{u"metadata", u"", {u"id"}}, false},
        {"a key right under steps", u"spec:\n  steps:\n    ‸", cc::None{}, false},
        {"an unknown mapping", u"other:\n  ‸", cc::None{}, false},
        {"a list item of an unknown key", u"tags:\n  - ‸", cc::None{}, false},
        {"a value is no key", u"metadata:\n  name: ‸", cc::None{}, false},
        {"a vertical tab before the caret", u"  tool: fs\u000b‸", cc::None{}, false},
        {"a form feed before the caret", u"na\u000c‸", cc::None{}, false},
        {"the line after a CR line end", u"metadata:\r  ‸", cc::None{}, false},
    };
    for (const auto& c : cases) {
        const auto [text, caret] = withCaret(c.text);
        const auto request = CompletionAnalyzer::analyze(text, caret, c.format);
        EXPECT_EQ(request.context, c.context) << c.label;
        EXPECT_EQ(request.automatic, c.automatic) << c.label;
        const auto length = static_cast<Offset>(completionPrefix(c.context).size());
        EXPECT_EQ(request.replaceRange, (TextRange{caret - length, length})) << c.label;
    }
}

TEST(CompletionAnalyzerTest, CaretIsClampedToTheText) {
    const std::u16string text = u"- tool: fs";
    EXPECT_EQ(CompletionAnalyzer::analyze(text, 99, WorkflowFormat::yaml),
              (CompletionRequest{cc::ToolID{u"fs"}, {8, 2}, true}));
    EXPECT_EQ(CompletionAnalyzer::analyze(u"a: 1", -4, WorkflowFormat::yaml),
              (CompletionRequest{cc::MappingKey{u"", u"", {}}, {0, 0}, false}));
    EXPECT_EQ(CompletionAnalyzer::analyze(u"", 0, WorkflowFormat::yaml).context,
              CompletionContext(cc::MappingKey{u"", u"", {}}));
}

TEST(CompletionAnalyzerTest, ReplaceRangeCountsUTF16Units) {
    const auto [text, caret] = withCaret(u"x: ${{ params.\U00020000\u00e9‸");
    const auto request = CompletionAnalyzer::analyze(text, caret, WorkflowFormat::yaml);
    EXPECT_EQ(request.context, CompletionContext(cc::ExpressionMember{{u"params"}, u"\U00020000\u00e9"}))
        << printable(text);
    EXPECT_EQ(request.replaceRange, (TextRange{caret - 3, 3}));
}

// At every caret of real texts the range to replace is the typed prefix, right
// before the caret.
TEST(CompletionAnalyzerTest, ReplaceRangeIsThePrefixAtEveryCaret) {
    std::vector<std::u16string> texts;
    for (const auto& snippet : WorkflowSnippets::patterns())
        texts.emplace_back(snippet.body.begin(), snippet.body.end());
    const auto& starter = WorkflowSnippets::starter();
    texts.emplace_back(starter.begin(), starter.end());
    texts.push_back(u"spec:\r\n  steps:\r\n    - id: \u00e9t\u00e9\r\n      needs: [\U00020000, b\r\n"
                    u"      with:\u2028  x: ${{ steps.\u00e9t\u00e9.o }}\n\t- \"q\": '${{ x-");
    texts.push_back(u"needs: [ a ,\t b \u00a0c\u3000 ]");
    texts.push_back(u"{\"steps\": [{\"id\": \"a\", \"tool\": \"fs.read\", \"with\": {\"p\": \"${{ steps.a.\"}}]}");
    for (const auto& text : texts) {
        for (Offset caret = 0; caret <= static_cast<Offset>(text.size()); ++caret) {
            const auto request = CompletionAnalyzer::analyze(text, caret, WorkflowFormat::yaml);
            const auto prefix = completionPrefix(request.context);
            ASSERT_EQ(request.replaceRange.end(), caret) << printable(text) << " at " << caret;
            ASSERT_GE(request.replaceRange.location, 0);
            ASSERT_EQ(std::u16string_view(text).substr(request.replaceRange.location, prefix.size()), prefix)
                << printable(text) << " at " << caret;
        }
    }
}

TEST(YAMLLinesTest, ParsesIndentationDashesAndKeys) {
    struct Case {
        const char* label;
        std::u16string line;
        int indent;
        std::optional<int> dash;
        int keyColumn;
        std::u16string key;
        std::u16string value;
        bool blank;
    };
    const Case cases[] = {
        {"a key and value", u"  name: x", 2, {}, 2, u"name", u"x", false},
        {"nested dashes", u"  - - id: 'a'", 2, 4, 6, u"id", u"'a'", false},
        {"a dash at the end", u"  -", 2, 2, 3, u"", u"", false},
        {"a dash and a space", u"- ", 0, 0, 2, u"", u"", false},
        {"a dash and a comment", u"- # note", 0, 0, 2, u"", u"", true},
        {"a dash without a space is content", u"-x: 1", 0, {}, 0, u"-x", u"1", false},
        {"two dashes are content", u"--", 0, {}, 0, u"", u"", false},
        {"a blank line", u" \t ", 1, {}, 1, u"", u"", true},
        {"a comment line", u"   # key: v", 3, {}, 3, u"", u"", true},
        {"a trailing comment stays in the value", u"a: b #c", 0, {}, 0, u"a", u"b #c", false},
        {"a quoted key", u"\"a:b\": c", 0, {}, 0, u"a:b", u"c", false},
        {"a quoted key with a space", u"'a b': c", 0, {}, 0, u"", u"", false},
        {"a flow mapping", u"{a: 1}", 0, {}, 0, u"", u"", false},
        {"a colon without a space", u"url: http://x", 0, {}, 0, u"url", u"http://x", false},
        {"no colon", u"plain", 0, {}, 0, u"", u"", false},
        {"a comment before the colon", u"a #b: c", 0, {}, 0, u"", u"", false},
        {"a key at the line's end", u"steps:", 0, {}, 0, u"steps", u"", false},
        {"tabs are not indentation", u"\ta: 1", 0, {}, 0, u"a", u"1", false},
        {"a space with a combining mark is no space", u"  \u0301a: 1", 1, {}, 1, u"\u0301a", u"1", false},
        {"a dash with a combining mark is no dash", u"-\u0301 a: 1", 0, {}, 0, u"", u"", false},
        {"columns count characters", u"- e\u0301: 1", 0, 0, 2, u"e\u0301", u"1", false},
    };
    for (const auto& c : cases) {
        const auto line = YAMLLines::parse(c.line);
        EXPECT_EQ(line.indent, c.indent) << c.label;
        EXPECT_EQ(line.dashColumn, c.dash) << c.label;
        EXPECT_EQ(line.keyColumn, c.keyColumn) << c.label;
        EXPECT_EQ(line.key, c.key) << c.label;
        EXPECT_EQ(line.value, c.value) << c.label;
        EXPECT_EQ(line.blank, c.blank) << c.label;
    }
    EXPECT_EQ(YAMLLines(u"a\n\nb\n").lines.size(), 4u);
    EXPECT_EQ(YAMLLines(u"x").lines[0].key, u"");
}

TEST(YAMLLinesTest, Unquote) {
    const std::pair<std::u16string, std::u16string> cases[] = {
        {u"  \"a b\"  ", u"a b"},  {u"'x'", u"x"},      {u"'x\"", u"'x\""}, {u"\"", u"\""},
        {u"a #note", u"a"},        {u"a#b", u"a#b"},    {u"\t\u3000x\u00a0", u"x"},
        {u"\"\"", u""},            {u"'a' #c", u"a"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(unquote(text), expected) << printable(text);
}

TEST(CompletionAnalyzerTest, EnclosingStepID) {
    const YAMLLines lines(u"steps:\n"
                          u"  - tool: x.y\n"      // 1
                          u"    with:\n"          // 2
                          u"      deep: 1\n"      // 3
                          u"    id: later\n"      // 4
                          u"  - id: \"second\"\n" // 5
                          u"    needs: [later]\n" // 6
                          u"  - name: none\n"     // 7
                          u"    with: {}\n");     // 8
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, 3), u"later");
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, 6), u"second");
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, 8), std::nullopt);
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, 0), std::nullopt);
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, 99), std::nullopt);
    EXPECT_EQ(CompletionAnalyzer::enclosingStepID(lines, -1), std::nullopt);
}

} // namespace
} // namespace tarq::features::code
