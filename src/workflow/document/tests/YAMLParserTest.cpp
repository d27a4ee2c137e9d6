#include "workflow/document/YAMLParser.h"

#include "workflow/document/tests/YNodeDump.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using testing::dump;

std::string parsed(const std::string& text)
{
    YAMLParser parser(text);
    return dump(parser.parseDocument());
}

std::optional<YAMLSyntaxError> refusal(const std::string& text)
{
    try {
        YAMLParser parser(text);
        parser.parseDocument();
    } catch (const YAMLSyntaxError& error) {
        return error;
    }
    return std::nullopt;
}

std::string repeated(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

struct Accepted {
    const char* label;
    std::string text;
    std::string tree;
};

void expectTrees(std::span<const Accepted> cases)
{
    for (const auto& row : cases) {
        try {
            EXPECT_EQ(parsed(row.text), row.tree) << row.label;
        } catch (const YAMLSyntaxError& error) {
            ADD_FAILURE() << row.label << ": " << error.message << " at " << error.line << ":" << error.column;
        }
    }
}

TEST(YAMLParserTest, ReadsTheSupportedConstructsWithTheirPositions)
{
    const Accepted cases[] = {
        {"empty text", "", "~@1:1"},
        {"only blank and comment lines", "\n   \n# c\n\t# d\n", "~@1:1"},
        {"root plain scalar", "hello world", "\"hello world\"@1:1"},
        {"indented root scalar", "\n   42  ", "i42@2:4"},
        {"mapping", "a: 1\nb: two\n", "{a@1:1: i1@1:4, b@2:1: \"two\"@2:4}@1:1"},
        {"nested mapping", "a:\n  b: true\n  c: ~\n", "{a@1:1: {b@2:3: true@2:6, c@3:3: ~@3:6}@2:3}@1:1"},
        {"empty value at the key", "a:\nb: x\nc:", "{a@1:1: ~@1:1, b@2:1: \"x\"@2:4, c@3:1: ~@3:1}@1:1"},
        {"empty value before a less indented key", "a:\n  b:\nc: 1",
         "{a@1:1: {b@2:3: ~@2:3}@2:3, c@3:1: i1@3:4}@1:1"},
        {"sequence", "- 1\n- x\n-\n- # c\n", "[i1@1:3, \"x\"@2:3, ~@3:1, ~@4:1]@1:1"},
        {"sequence at the key's indent", "k:\n- a\n- b\nz: 1",
         "{k@1:1: [\"a\"@2:3, \"b\"@3:3]@2:1, z@4:1: i1@4:4}@1:1"},
        {"more indented sequence", "k:\n  - a\n  - b", "{k@1:1: [\"a\"@2:5, \"b\"@3:5]@2:3}@1:1"},
        {"mapping on a dash line", "- a: 1\n  b: 2\n- c: 3",
         "[{a@1:3: i1@1:6, b@2:3: i2@2:6}@1:3, {c@3:3: i3@3:6}@3:3]@1:1"},
        {"mapping after several spaces", "-   a: 1\n    b: 2", "[{a@1:5: i1@1:8, b@2:5: i2@2:8}@1:5]@1:1"},
        {"sequence in a sequence", "- - a\n  - b\n- c", "[[\"a\"@1:5, \"b\"@2:5]@1:3, \"c\"@3:3]@1:1"},
        {"sequence at a dash-line mapping's indent", "- a:\n  - x\n  b: 1",
         "[{a@1:3: [\"x\"@2:5]@2:3, b@3:3: i1@3:6}@1:3]@1:1"},
        {"entry value on the next line", "-\n  a: 1", "[{a@2:3: i1@2:6}@2:3]@1:1"},
        {"comment after a dash", "- # note: x\n  a: 1", "[{a@2:3: i1@2:6}@2:3]@1:1"},
        {"quoted keys and values", "\"a b\": 'it''s'\n'k' : \"x\\ty\"",
         "{a b@1:1: \"it's\"@1:8, k@2:1: \"x\\ty\"@2:7}@1:1"},
        {"quoted key on a dash line", "- 'k': v", "[{k@1:3: \"v\"@1:8}@1:3]@1:1"},
        {"quoted values are never resolved", "a: '1'\nb: \"true\"", "{a@1:1: \"1\"@1:4, b@2:1: \"true\"@2:4}@1:1"},
        {"keys are never resolved", "1: a\ntrue: b\nnull: c",
         "{1@1:1: \"a\"@1:4, true@2:1: \"b\"@2:7, null@3:1: \"c\"@3:7}@1:1"},
        {"plain with a quote and a hash", "a: it's b#c", "{a@1:1: \"it's b#c\"@1:4}@1:1"},
        {"plain before a comment", "a: x y # note", "{a@1:1: \"x y\"@1:4}@1:1"},
        {"plain with a colon", "url: http://x.y:80/p", "{url@1:1: \"http://x.y:80/p\"@1:6}@1:1"},
        {"plain ending in a colon", "a: b:", "{a@1:1: \"b:\"@1:4}@1:1"},
        {"key with a hash", "a#b: 1", "{a#b@1:1: i1@1:6}@1:1"},
        {"trailing blanks cut", "a: x \t \nb: 1", "{a@1:1: \"x\"@1:4, b@2:1: i1@2:4}@1:1"},
        {"tabs after the colon's space", "a: \t1", "{a@1:1: i1@1:5}@1:1"},
        {"dash values", "a: -1\nb: -x", "{a@1:1: i-1@1:4, b@2:1: \"-x\"@2:4}@1:1"},
        {"question mark without a space", "?x: 1", "{?x@1:1: i1@1:5}@1:1"},
        {"flow sequence", "a: [1, 'b', c d, {e: f}, [],]",
         "{a@1:1: [i1@1:5, \"b\"@1:8, \"c d\"@1:13, {e@1:19: \"f\"@1:22}@1:18, []@1:26]@1:4}@1:1"},
        {"trailing commas", "{a: [1, 2,], b: x,}", "{a@1:2: [i1@1:6, i2@1:9]@1:5, b@1:14: \"x\"@1:17}@1:1"},
        {"missing flow values", "{a:, b: }", "{a@1:2: ~@1:4, b@1:6: ~@1:9}@1:1"},
        {"merge key in a flow mapping", "{<<: 1}", "{<<@1:2: i1@1:6}@1:1"},
        {"flow plain with colons", "[a:b, http://x]", "[\"a:b\"@1:2, \"http://x\"@1:7]@1:1"},
        {"flow plain with a hash", "[a#b,c#]", "[\"a#b\"@1:2, \"c#\"@1:6]@1:1"},
        {"flow over several lines", "a: [1,\n  2] # c\nb: 3",
         "{a@1:1: [i1@1:5, i2@2:3]@1:4, b@3:1: i3@3:4}@1:1"},
        {"flow lines indented past the key, a tab after the spaces", "a: [\n \t1,\n --- x\n]",
         "{a@1:1: [i1@2:3, \"--- x\"@3:2]@1:4}@1:1"},
        {"nested empty flow collections", "[[], {}, [[]]]", "[[]@1:2, {}@1:6, [[]@1:11]@1:10]@1:1"},
        {"json over several lines", "{\n  \"name\": \"x\",\n  \"n\": [1, 2.5, 1e3, true, null]\n}\n",
         "{name@2:3: \"x\"@2:11, n@3:3: [i1@3:9, d2.5@3:12, d1000@3:17, true@3:22, ~@3:28]@3:8}@1:1"},
        {"json with comments and a trailing comma", "{ # c\n  'a': b, # d\n}\n# e",
         "{a@2:3: \"b\"@2:8}@1:1"},
        {"literal clip", "a: |\n  x\n\nb: 1", "{a@1:1: \"x\\n\"@1:4, b@4:1: i1@4:4}@1:1"},
        {"literal keep", "a: |+\n  x\n\nb: 1", "{a@1:1: \"x\\n\\n\"@1:4, b@4:1: i1@4:4}@1:1"},
        {"literal strip", "a: |-\n  x\n\nb: 1", "{a@1:1: \"x\"@1:4, b@4:1: i1@4:4}@1:1"},
        {"literal keeps hashes, tabs and inner blank lines", "a: |\n  # no\n  \tx\n\n   y\n",
         "{a@1:1: \"# no\\n\\tx\\n\\n y\\n\"@1:4}@1:1"},
        {"literal with leading empty lines", "a: |\n\n  x", "{a@1:1: \"\\nx\\n\"@1:4}@1:1"},
        {"literal with an indentation digit", "a: |2\n    x\n  y\n", "{a@1:1: \"  x\\ny\\n\"@1:4}@1:1"},
        {"digit before chomping", "a: >1-\n  x\n", "{a@1:1: \" x\"@1:4}@1:1"},
        {"empty block scalar", "a: |\nb: 1", "{a@1:1: \"\"@1:4, b@2:1: i1@2:4}@1:1"},
        {"keep with only empty lines", "a: |+\n\n\nb: 1", "{a@1:1: \"\\n\\n\"@1:4, b@4:1: i1@4:4}@1:1"},
        {"blank line longer than the indentation", "a: |\n  x\n    \n  y",
         "{a@1:1: \"x\\n  \\ny\\n\"@1:4}@1:1"},
        {"folded", "a: >\n  one\n  two\n\n  three\n", "{a@1:1: \"one two\\nthree\\n\"@1:4}@1:1"},
        {"folded with a more indented line", "a: >\n  one\n    two\n  three",
         "{a@1:1: \"one\\n  two\\nthree\\n\"@1:4}@1:1"},
        {"folded with two empty lines", "a: >-\n  one\n\n\n  two", "{a@1:1: \"one\\n\\ntwo\"@1:4}@1:1"},
        {"folded with leading empty lines", "a: >\n\n  x", "{a@1:1: \"\\nx\\n\"@1:4}@1:1"},
        {"block scalar in a sequence", "- |\n  x\n- y", "[\"x\\n\"@1:3, \"y\"@3:3]@1:1"},
        {"block scalar in a same-indent sequence", "a:\n- >\n  x", "{a@1:1: [\"x\\n\"@2:3]@2:1}@1:1"},
        {"document marker", "---\na: 1", "{a@2:1: i1@2:4}@2:1"},
        {"document marker with a comment", "--- # c\n\na: 1", "{a@3:1: i1@3:4}@3:1"},
        {"crlf line ends", "a: 1\r\nb: |\r\n  x\r\n\r\n", "{a@1:1: i1@1:4, b@2:1: \"x\\n\"@2:4}@1:1"},
        {"final line without line end after crlf", "a: 1\r\nb: 2\r", "{a@1:1: i1@1:4, b@2:1: i2@2:4}@1:1"},
        {"lone cr stays in the line", "a: x\ry", "{a@1:1: \"x\\x0Dy\"@1:4}@1:1"},
        {"byte order mark", "\xEF\xBB\xBF" "a: 1", "{a@1:1: i1@1:4}@1:1"},
        {"tab before a comment line", "a: 1\n\t# c\nb: 2", "{a@1:1: i1@1:4, b@3:1: i2@3:4}@1:1"},
        {"columns count scalars", "é: [ü, x]", "{é@1:1: [\"ü\"@1:5, \"x\"@1:8]@1:4}@1:1"},
        {"invalid utf-8 reads as a replacement", "a: \xFF", "{a@1:1: \"\xEF\xBF\xBD\"@1:4}@1:1"},
    };
    expectTrees(cases);
}

struct Escape {
    std::string written;
    std::string value;
};

TEST(YAMLParserTest, DecodesDoubleQuotedEscapes)
{
    using namespace std::string_literals;
    const Escape cases[] = {
        {R"(\0\a\b\t\n\v\f\r\e)", "\0\a\b\t\n\v\f\r\x1B"s},
        {"\\\t", "\t"},
        {R"(\ \"\/\\)", " \"/\\"},
        {R"(\N\_\L\P)", "\u0085\u00A0\u2028\u2029"},
        {R"(\x41\xe9\u00E9\U0001F600)", "A\u00E9\u00E9\U0001F600"},
        {R"(\uD83D\uDE00)", "\U0001F600"},
        {R"(\ud83d\ude00!)", "\U0001F600!"},
        {"it's", "it's"},
    };
    for (const auto& row : cases) {
        YAMLParser parser("a: \"" + row.written + "\"");
        const YNode root = parser.parseDocument();
        ASSERT_NE(root.asMap(), nullptr) << row.written;
        const std::string* value = root.asMap()->front().value.asString();
        ASSERT_NE(value, nullptr) << row.written;
        EXPECT_EQ(*value, row.value) << row.written;
    }
}

struct Refused {
    const char* label;
    std::string text;
    std::string message;
    int line;
    int column;
};

void expectRefusals(std::span<const Refused> cases)
{
    for (const auto& row : cases) {
        const auto error = refusal(row.text);
        if (!error) {
            ADD_FAILURE() << row.label << ": accepted";
            continue;
        }
        EXPECT_EQ(error->message, row.message) << row.label;
        EXPECT_EQ(error->what(), row.message) << row.label;
        EXPECT_EQ(error->line, row.line) << row.label;
        EXPECT_EQ(error->column, row.column) << row.label;
    }
}

TEST(YAMLParserTest, RefusesWithTheMessageAndPosition)
{
    const std::string multiLine =
        "unexpected indentation (multi-line plain scalars are not supported; use '|' or '>')";
    const Refused cases[] = {
        {"tab before a key", "a:\n\tb: 1", "tab character in indentation; use spaces", 2, 1},
        {"tab after spaces", "a:\n  \tb: 1", "tab character in indentation; use spaces", 2, 3},
        {"tab before a sequence entry", "- a\n\t- b", "tab character in indentation; use spaces", 2, 1},
        {"directive", "%YAML 1.2\n---\na: 1", "YAML directives (%YAML, %TAG) are not supported", 1, 1},
        {"marker after content", "a: 1\n---\nb: 2",
         "multiple YAML documents are not supported; keep one automation per file", 2, 1},
        {"two markers", "---\n\n--- # x\n",
         "multiple YAML documents are not supported; keep one automation per file", 3, 1},
        {"content on the marker line", "--- a: 1",
         "content on the same line as the '---' document marker is not supported", 1, 4},
        {"tab and text after the marker", "---\tx",
         "content on the same line as the '---' document marker is not supported", 1, 4},
        {"document end marker", "a: 1\n...\n", "the '...' document end marker is not supported", 2, 1},
        {"content after the root scalar", "a\nb", "unexpected content after the end of the document", 2, 1},
        {"content after an indented root", "  a: 1\nb: 2", "unexpected content after the end of the document", 2,
         1},
        {"content after json", "{\"a\": 1}\n  x", "unexpected content after the end of the document", 2, 3},
        {"complex key", "? a\n: b", "complex mapping keys ('? ') are not supported", 1, 1},
        {"nested complex key", "a:\n  ?", "complex mapping keys ('? ') are not supported", 2, 3},
        {"empty key", ": x", "empty mapping key", 1, 1},
        {"empty key on a dash line", "- : x", "empty mapping key", 1, 3},
        {"anchor key", "&a b: 1", "anchors and aliases (&, *) are not supported", 1, 1},
        {"alias value", "a: *x", "anchors and aliases (&, *) are not supported", 1, 4},
        {"anchored value", "a: &x 1", "anchors and aliases (&, *) are not supported", 1, 4},
        {"tag key", "!t a: 1", "tags (!) are not supported", 1, 1},
        {"tag value", "a: !!str 1", "tags (!) are not supported", 1, 4},
        {"merge key", "a:\n  <<: {b: 1}", "merge keys (<<) are not supported", 2, 3},
        {"multi-line plain after a value", "a: b\n  c", multiLine, 2, 3},
        {"multi-line plain after a comment", "a: b\n  # c\n  d", multiLine, 3, 3},
        {"indented line after a sequence entry", "- b\n  c", "unexpected indentation", 2, 3},
        {"indented sequence entry", "- a\n  - b", "unexpected indentation", 2, 3},
        {"no key", "a: 1\nb", "expected 'key: value'", 2, 1},
        {"comment where a key is searched", "a: 1\nb #: c", "expected 'key: value'", 2, 1},
        {"unterminated quoted key is not a key", "a: 1\n'b: 1", "expected 'key: value'", 2, 1},
        {"flow collection where a key is expected", "a: 1\n[b]: 1", "expected 'key: value'", 2, 1},
        {"duplicate key", "a: 1\nb: 2\na: 3", "duplicate key 'a'", 3, 1},
        {"duplicate key written quoted", "a: 1\n'a': 2", "duplicate key 'a'", 2, 1},
        {"duplicate key on a dash-line mapping", "- x: 1\n  x: 2", "duplicate key 'x'", 2, 3},
        {"percent value", "a: %x", "a plain scalar cannot start with '%'; quote the value", 1, 4},
        {"at sign value", "a: @x", "'@' is a reserved character and cannot start a plain scalar; quote the value",
         1, 4},
        {"backquote value", "- `x`",
         "'`' is a reserved character and cannot start a plain scalar; quote the value", 1, 3},
        {"sequence entry after a key", "a: - b",
         "a block sequence entry cannot start on the same line as a key; put it on the next line or quote the "
         "value",
         1, 4},
        {"colon space inside a plain value", "a: b: c", "unexpected ': ' inside a plain scalar; quote the value", 1,
         5},
        {"colon space inside a dash-line value", "- a: b: c",
         "unexpected ': ' inside a plain scalar; quote the value", 1, 7},
        {"bracket inside a flow plain", "[a[b]",
         "unexpected '[' in a plain scalar inside a flow collection; quote the value", 1, 3},
        {"brace inside a flow plain", "{a: b{c}",
         "unexpected '{' in a plain scalar inside a flow collection; quote the value", 1, 6},
        {"block scalar in a flow sequence", "[|]", "block scalars are not allowed inside flow collections", 1, 2},
        {"block scalar in a flow mapping", "{a: >}", "block scalars are not allowed inside flow collections", 1, 5},
        {"text after a quoted value", "a: 'x' y", "unexpected characters after the value", 1, 8},
        {"text after a flow collection", "a: [1] x", "unexpected characters after the value", 1, 8},
        {"text right after a quoted root", "'x'y", "unexpected characters after the value", 1, 4},
        {"unterminated single quote",  "a: 'x''",
         "unterminated single-quoted scalar (quoted scalars must end on the line where they start)", 1, 4},
        {"multi-line double quote", "a: \"x\n  y\"",
         "unterminated double-quoted scalar (quoted scalars must end on the line where they start)", 1, 4},
        {"backslash at the line end", "a: \"x\\",
         "unterminated double-quoted scalar (quoted scalars must end on the line where they start)", 1, 4},
        {"unknown escape", "a: \"ab\\q\"", "unknown escape sequence '\\q'", 1, 7},
        {"hex escape cut by the line end", "a: \"\\x4",
         "invalid escape sequence: expected 2 hexadecimal digits", 1, 7},
        {"bad hex digit", "a: \"\\u12G4\"", "invalid escape sequence: expected 4 hexadecimal digits", 1, 7},
        {"short U escape", "a: \"\\U1F600\"", "invalid escape sequence: expected 8 hexadecimal digits", 1, 7},
        {"beyond the last scalar", "a: \"\\U00110000\"", "escape sequence is not a valid Unicode scalar", 1, 7},
        {"lone high surrogate", "a: \"\\uD83D\"", "escape sequence is not a valid Unicode scalar", 1, 7},
        {"lone low surrogate", "a: \"x\\uDE00\"", "escape sequence is not a valid Unicode scalar", 1, 8},
        {"high surrogate before another escape", "a: \"\\uD83D\\u0041\"",
         "escape sequence is not a valid Unicode scalar", 1, 7},
        {"surrogate through a U escape", "a: \"\\U0000D83D\"", "escape sequence is not a valid Unicode scalar", 1,
         7},
        {"two chomping indicators", "a: |++\n  x", "invalid block scalar header", 1, 6},
        {"two indentation digits", "a: >12\n  x", "invalid block scalar header", 1, 6},
        {"text after the indicator", "a: |x\n  x", "unexpected characters after the block scalar indicator", 1,
         5},
        {"zero indentation digit", "a: |0", "unexpected characters after the block scalar indicator", 1, 5},
        {"tab after the indicator", "a: | \t# c", "unexpected characters after the block scalar indicator", 1,
         6},
        {"space inside the header", "a: |- 2", "unexpected characters after the block scalar indicator", 1, 7},
        {"two commas", "[1,,2]", "unexpected ','", 1, 4},
        {"leading comma", "a: [ ,]", "unexpected ','", 1, 6},
        {"single pair in a flow sequence", "[a: 1]",
         "single-pair mappings inside flow sequences are not supported; write {key: value}", 1, 3},
        {"missing comma", "['a' b]", "expected ',' or ']'", 1, 6},
        {"unterminated flow sequence", "a: [1,\n  2\n", "unterminated flow collection", 1, 4},
        {"unterminated flow mapping", "{a: 1", "unterminated flow collection", 1, 1},
        {"flow key without a colon", "{a}", "expected ':' after the key 'a'", 1, 3},
        {"flow key followed by a bracket", "{a [1]: 2}", "expected ':' after the key 'a'", 1, 4},
        {"empty flow key", "{: 1}", "expected a key", 1, 2},
        {"second comma in a flow mapping", "{a: 1,,}", "expected a key", 1, 7},
        {"anchor flow key", "{&a: 1}", "anchors and aliases (&, *) are not supported", 1, 2},
        {"tag flow key", "{!a: 1}", "tags (!) are not supported", 1, 2},
        {"duplicate flow key", "{a: 1,\n \"a\": 2}", "duplicate key 'a'", 2, 2},
        {"missing comma in a flow mapping", "{a: 1 b: 2}", "expected ',' or '}'", 1, 8},
        {"wrong closing bracket", "{a: ]}", "expected ',' or '}'", 1, 5},
        {"unterminated quote inside flow", "{'a: 1}",
         "unterminated single-quoted scalar (quoted scalars must end on the line where they start)", 1, 2},
    };
    expectRefusals(cases);
}

// Where the reader accepts a construct, it reads it as YAML 1.2 does: a tab
// separates like a space, and only spaces indent.
TEST(YAMLParserTest, ReadsTabsAsYAMLDoes)
{
    const Accepted cases[] = {
        {"tab after the document marker", "---\t# c\na: 1", "{a@2:1: i1@2:4}@2:1"},
        {"tab after a dash", "- a\n-\tb", "[\"a\"@1:3, \"b\"@2:3]@1:1"},
        {"tab after a dash before a block scalar", "-\t|\n  x", "[\"x\\n\"@1:3]@1:1"},
        {"nested sequence after a dash and a space", "- -\tx", "[[\"x\"@1:5]@1:3]@1:1"},
        {"tab after a colon", "a:\tb", "{a@1:1: \"b\"@1:4}@1:1"},
        {"tab after a colon on a dash line", "- a:\tb", "[{a@1:3: \"b\"@1:6}@1:3]@1:1"},
        {"tab before a colon", "a\t: b\n'c'\t: d", "{a@1:1: \"b\"@1:5, c@2:1: \"d\"@2:7}@1:1"},
        {"tab before a hash ends a key search", "a\t#b: c", "\"a\"@1:1"},
        {"tab before a colon in a flow key", "{a\t: b}", "{a@1:2: \"b\"@1:6}@1:1"},
        {"literal line of spaces and a tab sets the indentation", "a: |\n \t\nb: 1",
         "{a@1:1: \"\\t\\n\"@1:4, b@3:1: i1@3:4}@1:1"},
        {"folded line of a space and a tab", "- >\n \t\n detected\n", "[\"\\t\\ndetected\\n\"@1:3]@1:1"},
        {"tab line after a less indented empty line", "a: |\n \n  \t\n  x",
         "{a@1:1: \"\\n\\t\\nx\\n\"@1:4}@1:1"},
        {"tab after the indentation", "a: >\n  x\n   \ty", "{a@1:1: \"x\\n \\ty\\n\"@1:4}@1:1"},
        {"folded lines starting with a tab keep their breaks", "a: >\n  x\n  \ty\n  z\n\n  \tw",
         "{a@1:1: \"x\\n\\ty\\nz\\n\\n\\tw\\n\"@1:4}@1:1"},
        {"more indented empty line with an indicator", "a: |2\n    \n  x",
         "{a@1:1: \"  \\nx\\n\"@1:4}@1:1"},
        {"tab line after a trailing comment", "a: |\n  x\n# c\n\t\nb: 1",
         "{a@1:1: \"x\\n\"@1:4, b@5:1: i1@5:4}@1:1"},
        {"flow closing at its key's indentation", "a: [\n  1\n]\nb:\n  c: {\n    d: 1\n  }",
         "{a@1:1: [i1@2:3]@1:4, b@4:1: {c@5:3: {d@6:5: i1@6:8}@5:6}@5:3}@1:1"},
        {"flow below its key, continued past the key", "a:\n  [1,\n 2]", "{a@1:1: [i1@2:4, i2@3:2]@2:3}@1:1"},
        {"comment and blank lines anywhere in a flow", "a: [1,\n# c\n\t\n 2]", "{a@1:1: [i1@1:5, i2@4:2]@1:4}@1:1"},
        {"root flow lines may start with a tab", "[1,\n\t2]", "[i1@1:2, i2@2:2]@1:1"},
        {"flow plains starting with an indicator", "[?x, -1, -y]", "[\"?x\"@1:2, i-1@1:6, \"-y\"@1:10]@1:1"},
    };
    expectTrees(cases);
}

TEST(YAMLParserTest, RefusesWhatYAMLRefuses)
{
    const std::string tab = "tab character in indentation; use spaces";
    const std::string comment = "'#' starts a comment only after a space or a tab; add one before it";
    const std::string marker =
        "a document marker ('---' or '...') cannot stand inside a flow collection; close the collection first";
    const std::string flowLine = "a line that continues a flow collection must be indented by at least ";
    const std::string lowBlockLine = "a block scalar line must be indented by at least 4 spaces";
    const std::string lone = "a lone '-' cannot start a value inside a flow collection; quote the value";
    const std::string complex = "complex mapping keys ('? ') are not supported";
    const std::string entry =
        "a block sequence entry cannot start on the same line as a key; put it on the next line or quote the value";
    const Refused cases[] = {
        // Markers followed by a tab.
        {"second marker and a tab", "a: 1\n---\t\n",
         "multiple YAML documents are not supported; keep one automation per file", 2, 1},
        {"end marker and a tab", "a: 1\n...\t", "the '...' document end marker is not supported", 2, 1},
        // Markers inside flow collections.
        {"document start in a flow", "a: [1,\n---\n]", marker, 2, 1},
        {"document end in a flow", "[1,\n...\n]", marker, 2, 1},
        {"marker and text in a flow", "{a: 1,\n--- # c\n}", marker, 2, 1},
        // "#" with no white space before it where it cannot be text.
        {"after a quoted value", "a: \"x\"#c", comment, 1, 7},
        {"after a flow collection", "a: [1]#c", comment, 1, 7},
        {"after a quoted entry", "- 'x'#c", comment, 1, 6},
        {"after a comma", "[a,#c\n]", comment, 1, 4},
        {"after an opening bracket", "[#c\n]", comment, 1, 2},
        {"after a quoted flow value", "{a: 'b'#c\n}", comment, 1, 8},
        {"after a block scalar indicator", "a: |#c\n  x", comment, 1, 5},
        {"after a chomping indicator", "a: >-#c\n  x", comment, 1, 6},
        // Flow collections continued at a lower indentation.
        {"continued at the key's indentation", "a: [1,\n2]", flowLine + "1 space", 2, 1},
        {"continued under a dash-line key", "- a: [1,\n  2]", flowLine + "3 spaces", 2, 3},
        {"continued under its parent when below its key", "a:\n  [1,\n2]", flowLine + "1 space", 3, 1},
        {"inner collection closed at the key's indentation", "a: [[\n  1\n], 2]", flowLine + "1 space", 3, 1},
        {"closed below the key's indentation", "x:\n  a: {\n    b: 1\n }", flowLine + "3 spaces", 4, 2},
        {"closed at the root under an indented key", "  a: [\n    1\n]", flowLine + "3 spaces", 3, 1},
        // Block scalars whose first lines are more indented than later ones.
        {"leading empty line", "a: |\n    \n  x",
         "a block scalar's leading empty line is more indented than its first line; add the indentation "
         "indicator 2 after '|'",
         2, 3},
        {"leading empty line in a sequence", "- >\n\n     \n   x",
         "a block scalar's leading empty line is more indented than its first line; add the indentation "
         "indicator 3 after '>'",
         3, 4},
        {"line less indented than the first", "a: |\n    x\n  y", lowBlockLine, 3, 3},
        // Tabs used as indentation.
        {"tab line in a literal", "a: |\n  x\n \t\n  y", tab, 3, 2},
        {"tab line ending a literal", "a: |\n  x\n\t\nb: 1", tab, 3, 1},
        {"tab line as a literal's only line", "a: |\n\t\nb: 1", tab, 2, 1},
        {"tab before a comment right after a literal", "a: |\n  x\n\t# c\nb: 1", tab, 3, 1},
        {"tab before a literal's first line", "a: |\n\n\tx", tab, 3, 1},
        {"tab before a flow line", "a: [1,\n\t2]", tab, 2, 1},
        {"tab between a dash and a key", "-\ta: 1", tab, 1, 2},
        {"tab between a dash and a dash", "-\t- x", tab, 1, 2},
        {"tab after a dash and a space", "- \tb: 1", tab, 1, 3},
        // Indicators that YAML reads where a value should start.
        {"lone dash after a key", "a: -", entry, 1, 4},
        {"dash and a tab after a key", "a: -\tb", entry, 1, 4},
        {"lone dash in a flow sequence", "[-]", lone, 1, 2},
        {"dash and a space in a flow sequence", "[- a]", lone, 1, 2},
        {"dash key in a flow mapping", "{- a: 1}", lone, 1, 2},
        {"question mark after a key", "a: ? x", complex, 1, 4},
        {"question mark in a flow sequence", "[? x]", complex, 1, 2},
        {"question mark key in a flow mapping", "{? a: 1}", complex, 1, 2},
        {"question mark and a tab", "?\tx", complex, 1, 1},
        {"colon and a tab inside a plain value", "x: a:\tb", "unexpected ': ' inside a plain scalar; quote the value",
         1, 5},
        {"block scalar below its key", "a:\n  |\n    x",
         "a block scalar starts on the line of its key or '-'; move the indicator up", 2, 3},
        {"block scalar alone at the root", ">", "a block scalar starts on the line of its key or '-'; move the indicator up",
         1, 1},
    };
    expectRefusals(cases);
}

TEST(YAMLParserTest, RecordsCommentsWithTheirPositions)
{
    const std::string text = "# top\n"
                             "a: 1 # after\n"
                             "  # indented\n"
                             "b: | # header\n"
                             "  body # text\n"
                             "c: [1, # in flow\n"
                             "  2]\t#tight\n"
                             "d: 'q' # quoted\n"
                             "e: x#y\n"
                             "f:\n"
                             "- # entry: x\n"
                             "  g: 1\n";
    YAMLParser parser(text);
    parser.parseDocument();
    const std::vector<YAMLComment> expected = {
        {1, 1, "# top"},    {2, 6, "# after"},  {3, 3, "# indented"}, {4, 6, "# header"},
        {6, 8, "# in flow"}, {7, 6, "#tight"}, {8, 8, "# quoted"},   {11, 3, "# entry: x"},
    };
    EXPECT_EQ(parser.comments(), expected);
    EXPECT_FALSE(parser.hasDocumentMarker());
}

TEST(YAMLParserTest, KeepsCommentsOfAnEmptyDocument)
{
    YAMLParser parser("\n# only\n  # comments\n");
    EXPECT_EQ(dump(parser.parseDocument()), "~@1:1");
    const std::vector<YAMLComment> expected = {{2, 1, "# only"}, {3, 3, "# comments"}};
    EXPECT_EQ(parser.comments(), expected);
}

TEST(YAMLParserTest, DropsTheCommentOnTheDocumentMarkerLine)
{
    YAMLParser parser("--- # dropped\n# kept\na: 1\n");
    parser.parseDocument();
    EXPECT_TRUE(parser.hasDocumentMarker());
    const std::vector<YAMLComment> expected = {{2, 1, "# kept"}};
    EXPECT_EQ(parser.comments(), expected);
}

TEST(YAMLParserTest, StopsAtTheFirstErrorAndReturnsNoComments)
{
    YAMLParser parser("# c\na: 1 # d\nb: [1,,2]\nc: @x\n\td: 1\n");
    try {
        parser.parseDocument();
        FAIL() << "accepted";
    } catch (const YAMLSyntaxError& error) {
        EXPECT_EQ(error.message, "unexpected ','");
        EXPECT_EQ(error.line, 3);
        EXPECT_EQ(error.column, 7);
    }
    EXPECT_TRUE(parser.comments().empty());
}

struct DepthCase {
    const char* label;
    std::string accepted;
    std::string refused;
    int line;
    int column;
};

// `levels` nested block mappings whose deepest holds `last`.
std::string nestedMappings(int levels, const std::string& last = "k: x")
{
    std::string text;
    for (int i = 0; i + 1 < levels; ++i)
        text += std::string(i, ' ') + "k:\n";
    return text + std::string(levels - 1, ' ') + last + "\n";
}

TEST(YAMLParserTest, LimitsNestingTo128Levels)
{
    const int limit = YAMLParser::kMaxDepth;
    ASSERT_EQ(limit, 128);
    const DepthCase cases[] = {
        {"flow sequences", repeated("[", limit) + repeated("]", limit),
         repeated("[", limit + 1) + repeated("]", limit + 1), 1, limit + 1},
        {"scalar inside the deepest flow sequence", repeated("[", limit) + repeated("]", limit),
         repeated("[", limit) + "x" + repeated("]", limit), 1, limit + 1},
        {"flow mappings", repeated("{a: ", limit - 1) + "{}" + repeated("}", limit - 1),
         repeated("{a: ", limit) + "{}" + repeated("}", limit), 1, 4 * limit + 1},
        {"sequences on one line", repeated("- ", limit) + "x", repeated("- ", limit + 1) + "x", 1,
         2 * limit + 1},
        {"mappings", nestedMappings(limit), nestedMappings(limit + 1), limit + 1, limit + 1},
        {"flow on the deepest key's line", nestedMappings(limit, "j: []"), nestedMappings(limit, "j: [x]"),
         limit, limit + 4},
    };
    for (const auto& row : cases) {
        try {
            YAMLParser(row.accepted).parseDocument();
        } catch (const YAMLSyntaxError& error) {
            ADD_FAILURE() << row.label << ": " << error.message << " at " << error.line << ":" << error.column;
        }
        const auto error = refusal(row.refused);
        if (!error) {
            ADD_FAILURE() << row.label << ": accepted beyond the limit";
            continue;
        }
        EXPECT_EQ(error->message, "document is nested too deeply (limit 128)") << row.label;
        EXPECT_EQ(error->line, row.line) << row.label;
        EXPECT_EQ(error->column, row.column) << row.label;
    }
}

TEST(YAMLParserTest, SurvivesHostileInput)
{
    const std::string deep = "nested too deeply";
    const std::pair<const char*, std::string> refused[] = {
        {"a long line of brackets", std::string(200000, '[')},
        {"a long line of braces", repeated("{a: ", 50000)},
        {"a long line of dashes", repeated("- ", 100000)},
        {"many indented keys", nestedMappings(2000)},
    };
    for (const auto& [label, text] : refused) {
        const auto error = refusal(text);
        ASSERT_TRUE(error) << label;
        EXPECT_NE(error->message.find(deep), std::string::npos) << label << ": " << error->message;
    }
    const std::string longValue(1 << 20, 'x');
    EXPECT_EQ(parsed("a: " + longValue), "{a@1:1: \"" + longValue + "\"@1:4}@1:1");
    const auto unterminated = refusal("a: '" + longValue);
    ASSERT_TRUE(unterminated);
    EXPECT_EQ(unterminated->column, 4);
}

// Mutates valid documents at random and checks only that reading ends in a
// tree or a YAMLSyntaxError with a position inside the text.
TEST(YAMLParserTest, NeverCrashesOnMutatedInput)
{
    const std::vector<std::string> seeds = {
        "apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  name: Daily report\n  tags: [a, b]\n"
        "spec:\n  steps:\n    - id: one\n      tool: filesystem.list\n      with: {path: \"~/x\"}\n"
        "    - id: two\n      agent: helper\n      objective: |\n        line\n\n        more\n",
        "{\n  \"a\": [1, 2.5, \"\\u00e9\", {\"b\": null}],\n  'c': true, # c\n}\n",
        "--- # doc\n- - x\n  - y\n- k: >-\n    folded\n    text\n  j: 'q''s'\n-\n",
        "a: \"\\uD83D\\uDE00\\x41\\t\"\nb: |2+\n   x\n\n\xC3\xA9: [\xE2\x82\xAC, ~]\n",
    };
    const std::string alphabet = "-:#[]{},'\"|>\\ \t\n\r!&*%@`?+0123456789ax.~\xC3\xA9\xFF";
    std::mt19937 random(20240611);
    for (int iteration = 0; iteration < 20000; ++iteration) {
        std::string text = seeds[random() % seeds.size()];
        const int edits = 1 + static_cast<int>(random() % 6);
        for (int edit = 0; edit < edits && !text.empty(); ++edit) {
            const std::size_t at = random() % text.size();
            const char c = alphabet[random() % alphabet.size()];
            switch (random() % 4) {
            case 0: text[at] = c; break;
            case 1: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
            case 2: text.erase(at, 1 + random() % 4); break;
            default: text.insert(at, text.substr(random() % text.size(), random() % 12)); break;
            }
        }
        const auto lineCount = std::count(text.begin(), text.end(), '\n') + 1;
        try {
            YAMLParser parser(text);
            const YNode root = parser.parseDocument();
            EXPECT_GE(root.line, 1) << text;
        } catch (const YAMLSyntaxError& error) {
            EXPECT_GE(error.line, 1) << text;
            EXPECT_LE(error.line, lineCount) << text;
            EXPECT_GE(error.column, 1) << text;
        }
    }
}

} // namespace
} // namespace tarq::workflow
