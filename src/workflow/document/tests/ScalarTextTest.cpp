#include "workflow/document/ScalarText.h"

#include "workflow/document/YAMLParser.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarq::workflow {
namespace {

TEST(ScalarTextTest, QuotesWithShortAndHexadecimalEscapes)
{
    const struct {
        const char* label;
        std::string text;
        std::string quoted;
    } cases[] = {
        {"empty", "", R"("")"},
        {"short escapes", "a\tb\nc\rd\"e\\f", R"("a\tb\nc\rd\"e\\f")"},
        {"bell", "\a", R"("\u0007")"},
        {"other control", std::string("\0\x1f", 2), R"("\u0000\u001F")"},
        {"delete", "\x7f", R"("\u007F")"},
        {"next line and no-break space", "\u0085\u00A0", R"("\u0085\u00A0")"},
        {"line and paragraph separators, byte-order mark", "\u2028\u2029\uFEFF",
         R"("\u2028\u2029\uFEFF")"},
        {"non-ASCII, slash and astral stand as themselves", "é/\U0001F600", "\"é/\U0001F600\""},
        {"an ill-formed byte becomes U+FFFD", "a\xff" "b", "\"a\uFFFDb\""},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ScalarText::quoted(row.text), row.quoted) << row.label;
}

TEST(ScalarTextTest, DecidesWhichStringsStandPlain)
{
    const struct {
        std::string text;
        bool block; // as a value in block context
        bool flow;  // as a value in flow context
        bool key;   // as a mapping key
    } cases[] = {
        {"plain words", true, true, true},
        {"", false, false, false},
        {" leading", false, false, false},
        {"trailing ", false, false, false},
        {"-dash", false, false, false},
        {"a-dash", true, true, true},
        {"?q", false, false, false},
        {"#hash", false, false, false},
        {"a#b", true, true, true},
        {"a #b", false, false, false},
        {"a: b", false, false, false},
        {"a:b", true, false, false},
        {"ends:", false, false, false},
        {"a,b", true, false, false},
        {"a[b]", true, false, false},
        {"${{ steps.check.output.ok }}", true, false, false},
        {"{brace", false, false, false},
        {"&anchor", false, false, false},
        {"*alias", false, false, false},
        {"!tag", false, false, false},
        {"|bar", false, false, false},
        {">fold", false, false, false},
        {"'single", false, false, false},
        {"\"double", false, false, false},
        {"%percent", false, false, false},
        {"@at", false, false, false},
        {"`tick", false, false, false},
        {"tab\there", false, false, false},
        {"nbsp\u00A0here", false, false, false},
        {"bom\uFEFF", false, false, false},
        {"café", true, true, true},
        {"true", false, false, true},
        {"Null", false, false, true},
        {"~", false, false, true},
        {"12", false, false, true},
        {"-1", false, false, false},
        {"1.5e3", false, false, true},
        {".inf", false, false, true},
        {".nan", false, false, true},
        {"007", true, true, true},
        {"0x1F", true, true, true},
        {"yes", true, true, true},
        {"<<", true, true, false},
        {"~/Reports", true, true, true},
        // Past the first eight bytes, where whole words are checked at once.
        {"sixteen plain characters long", true, true, true},
        {"eight ch a #later", false, false, false},
        {"eight ch#no space", true, true, true},
        {"eight chars: later", false, false, false},
        {"eight chars:later", true, false, false},
        {"eight chars,later", true, false, false},
        {"eight chars{later}", true, false, false},
        {"eight chars\x7Flater", false, false, false},
        {"eight chars\tlater", false, false, false},
        {"eight chars \u00E9t\u00E9 later", true, true, true},
        // Short texts, whose bytes are looked at from both ends, and long ones
        // whose last block overlaps the one before.
        {"a\x7F" "b", false, false, false},
        {"ab:", false, false, false},
        {"a\u0085", false, false, false},
        {"\u00E9", true, true, true},
        {"abcd#e", true, true, true},
        {"abcdef,g", true, false, false},
        {"fifteen chars,x", true, false, false},
        {"sixteen chars ab,c", true, false, false},
        {"sixteen chars ab\x01" "c", false, false, false},
        // Outside ASCII, where only the special scalars are refused: each by
        // its bytes, next to neighbours of one byte more or less, and bytes
        // that do not form a scalar, which stand as U+FFFD.
        {"line\u2028sep", false, false, false},
        {"para\u2029sep", false, false, false},
        {"\u0080first", false, false, false},
        {"last\u00A0", false, false, false},
        {"\uFEFF at the start", false, false, false},
        {"\u00A1inverted", true, true, true},
        {"one\u2027point", true, true, true},
        {"\u202Aembedding", true, true, true},
        {"\uFEFE", true, true, true},
        {"\u201CQuoted\u201D title", true, true, true},
        {"caf\u00E9#tag", true, true, true},
        {"caf\u00E9 #tag", false, false, false},
        {"\u00E9: x", false, false, false},
        {"\u00E9,x", true, false, false},
        {"lone lead \xC2", true, true, true},
        {"lead before ASCII \xC2" "A", true, true, true},
        {"cut short \xE2\x80", true, true, true},
        {"continuation \x80\xA8 alone", true, true, true},
        {"overlong \xC0\x80", true, true, true},
        {"surrogate \xED\xA0\x80", true, true, true},
        {"stray byte then \xFF\u2028", false, false, false},
        // Texts of a block or more, looked at sixteen bytes at a time with
        // scalars outside ASCII passed: a special scalar inside a block, cut by
        // the block's end after one or two of its bytes, or ending the text.
        {"thirteen byte\u2028 more text", false, false, false},
        {"fourteen bytes\u2028 then a tail past the last block", false, false, false},
        {"fifteen bytes a\u2029 then a tail past the last block", false, false, false},
        {"a long text ending\u2028", false, false, false},
        {"a long text with \u0085 inside", false, false, false},
        {"a long text with \uFEFF inside", false, false, false},
        {"fourteen bytes\u201C quoted \u201D", true, true, true},
        {"\u00E9 starts a long plain text", true, true, true},
        {"a long text cut short \xE2\x80", true, true, true},
        {"a long text with \u00E9#tag", true, true, true},
        {"a long text with \u00E9 #tag", false, false, false},
        {"a long text with \u00E9: x", false, false, false},
        {"a long text with \u00E9,x", true, false, false},
    };
    for (const auto& row : cases) {
        EXPECT_EQ(ScalarText::isPlainSafe(row.text, false, false), row.block) << row.text;
        EXPECT_EQ(ScalarText::isPlainSafe(row.text, true, false), row.flow) << row.text;
        EXPECT_EQ(ScalarText::isPlainSafe(row.text, true, true), row.key) << row.text;
    }
}

TEST(ScalarTextTest, DecidesWhichStringsBecomeLiteralBlocks)
{
    const struct {
        const char* label;
        std::string text;
        bool eligible;
    } cases[] = {
        {"two lines ending with a line feed", "a\nb\n", true},
        {"two lines without the final line feed", "a\nb", true},
        {"an empty line between", "a\n\nb", true},
        {"later lines indented", "a\n  b", true},
        {"one line", "a", false},
        {"two final line feeds", "a\nb\n\n", false},
        {"a leading line feed", "\nb", false},
        {"a first line starting with a space", " a\nb", false},
        {"a trailing space on a line", "a \nb", false},
        {"a trailing space at the end", "a\nb ", false},
        {"a tab", "a\tb\nc", false},
        {"a carriage return", "a\r\nb", false},
        {"a line separator", "a\u2028\nb", false},
        {"a hash and quotes are text", "# a\n'b' \"c\"", true},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ScalarText::isLiteralEligible(row.text), row.eligible) << row.label;
}

TEST(ScalarTextTest, WritesEveryScalarKind)
{
    const struct {
        JSONValue value;
        const char* text;
    } cases[] = {
        {true, "true"},
        {false, "false"},
        {-42, "-42"},
        {2.5, "2.5"},
        {0.1, "0.1"},
        {3.0, "3.0"},
        {1e15, "1000000000000000.0"},
        {1e16, "1e+16"},
        {-0.0, "-0.0"},
        {std::numeric_limits<double>::quiet_NaN(), ".nan"},
        {std::numeric_limits<double>::infinity(), ".inf"},
        {-std::numeric_limits<double>::infinity(), "-.inf"},
        {nullptr, "null"},
        {"12", "\"12\""},
        {JSONValue::array({1, "a"}), "[1,\"a\"]"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ScalarText::yaml(row.value, false), row.text) << row.text;
}

// Words stand plain; a key with a character the flow rules refuse past its
// first is quoted, in short keys and in long ones up to their last byte.
TEST(ScalarTextTest, QuotesKeysThatCannotStandPlain)
{
    const struct {
        std::string key;
        std::string written;
    } cases[] = {
        {"a", "a"},
        {"bundleID", "bundleID"},
        {"maxResults2", "maxResults2"},
        {"keyWith\u00E9", "keyWith\u00E9"},
        {"1st", "1st"},
        {"<<", "\"<<\""},
        {"key:", "\"key:\""},
        {"key[0]", "\"key[0]\""},
        {"keyWith{x}", "\"keyWith{x}\""},
        {"aLongerKeyWithColon:", "\"aLongerKeyWithColon:\""},
        {"aLongerKeyWith\x7F", "\"aLongerKeyWith\\u007F\""},
    };
    for (const auto& row : cases) {
        std::string written;
        ScalarText::appendKey(written, row.key);
        EXPECT_EQ(written, row.written) << row.key;
    }
}

// Whatever the writer decides, the reader must give the same value back, as a
// block value, as a flow element and as a key.
TEST(ScalarTextTest, EveryWrittenScalarReadsBackUnchanged)
{
    const std::string texts[] = {
        "plain", "", " ", "a: b", "a:b", "a #b", "a#b", "-", "- a", "-1", "+1", "1e3", "1e",
        "true", "TRUE", "yes", "null", "~", ".inf", "-.inf", ".NaN", "007", "0.5", ".5", "5.",
        "[a]", "{a}", "a,b", "a]", "${{ x }}", "'q'", "\"q\"", "it's", "é", "\U0001F600",
        "tab\t", "\a", "\x7f", "\u0085", "\u00A0", "\u2028", "\uFEFF", "back\\slash", "<<",
        "%", "@", "`", "|", ">", "?", "?x", "!", "&", "*", "#", ",", ":", "::", "a:", "a: ",
        "key: value # comment", "line\nbreak", "\r", "---", "...", "- - a",
    };
    for (const auto& text : texts) {
        const JSONValue value(text);
        const std::string block = "k: " + ScalarText::yaml(value, false) + "\n";
        const std::string flow = "k: [" + ScalarText::yaml(value, true) + "]\n";
        std::string key;
        ScalarText::appendKey(key, text);
        key += ": v\n";
        const std::string* documents[] = {&block, &flow, &key};
        for (const auto* document : documents) {
            YAMLParser parser(*document);
            YNode root;
            ASSERT_NO_THROW(root = parser.parseDocument()) << *document;
            const auto& entry = root.asMap()->front();
            const YNode* read = &entry.value;
            if (const auto* items = read->asSeq())
                read = &items->front();
            if (document == &key)
                EXPECT_EQ(entry.key, text) << *document;
            else
                EXPECT_EQ(read->json(), value) << *document;
        }
    }
}

} // namespace
} // namespace tarq::workflow
