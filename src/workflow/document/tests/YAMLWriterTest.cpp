#include "workflow/document/YAMLWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

namespace tarq::workflow {
namespace {

ENode text(std::string value)
{
    return ENode{JSONValue(std::move(value))};
}

ENode map(std::vector<ENode::Entry> entries, bool flow = false)
{
    return ENode{ENode::Map{std::move(entries), flow}};
}

ENode seq(std::vector<ENode> items, bool flow = false)
{
    return ENode{ENode::Seq{std::move(items), flow}};
}

// A flow list whose one-line text "[x…x]" has exactly `width` characters,
// each item `unit` repeated.
ENode listOfWidth(std::size_t width, const std::string& unit)
{
    std::string item;
    for (std::size_t i = 0; i + 2 < width; ++i)
        item += unit;
    return seq({text(item)}, true);
}

TEST(YAMLWriterTest, AFlowCollectionFitsInEightyCharacters)
{
    const struct {
        const char* label;
        ENode list;
        bool oneLine;
    } cases[] = {
        {"80 ASCII characters", listOfWidth(80, "a"), true},
        {"81 ASCII characters", listOfWidth(81, "a"), false},
        {"80 accented letters of two scalars each", listOfWidth(80, "e\u0301"), true},
        {"81 accented letters", listOfWidth(81, "e\u0301"), false},
    };
    for (const auto& row : cases) {
        const auto written = YAMLWriter::write(map({{"needs", row.list}}));
        EXPECT_EQ(written.starts_with("needs: ["), row.oneLine) << row.label << "\n" << written;
        EXPECT_EQ(written.starts_with("needs:\n  - "), !row.oneLine) << row.label;
    }
}

// A list of strings written entry by entry gives the text of its flow tree:
// on one line while it fits and every item may stand there, else a block.
TEST(YAMLWriterTest, AListOfStringsIsWrittenAsItsTree)
{
    const auto repeated = [](std::size_t count, const std::string& unit) {
        std::string item;
        for (std::size_t i = 0; i < count; ++i)
            item += unit;
        return item;
    };
    const struct {
        const char* label;
        std::vector<std::string> items;
        bool oneLine;
    } cases[] = {
        {"one short item", {"open1"}, true},
        {"three items", {"a", "b-c", "d.e"}, true},
        {"80 ASCII characters in two items", {repeated(38, "a"), repeated(38, "b")}, true},
        {"81 ASCII characters in two items", {repeated(38, "a"), repeated(39, "b")}, false},
        {"80 accented letters, longer in bytes", {repeated(78, "e\u0301")}, true},
        {"81 accented letters", {repeated(79, "e\u0301")}, false},
        {"an item quoted in flow", {"a, b", "c"}, true},
        {"an item that reads as a number", {"12"}, true},
        {"an item with a space at its end", {"a "}, true},
        {"an item with a line feed", {"a\nb", "c"}, false},
    };
    for (const auto& row : cases) {
        std::vector<ENode> items;
        for (const auto& item : row.items)
            items.push_back(text(item));
        const auto tree = YAMLWriter::write(map({{"needs", seq(std::move(items), true)}}));
        const auto written =
            YAMLWriter::writeMap([&](YAMLWriter::BlockMap& root) { root.strings("needs", row.items); });
        EXPECT_EQ(written, tree) << row.label;
        EXPECT_EQ(written.starts_with("needs: ["), row.oneLine) << row.label << "\n" << written;
    }
}

TEST(YAMLWriterTest, RefusesTheFlowFormWhenItCannotHoldTheItems)
{
    const struct {
        const char* label;
        ENode node;
        const char* yaml;
    } cases[] = {
        {"a mapping in a flow list", seq({map({{"a", text("1")}})}, true),
         "k:\n  - a: \"1\"\n"},
        {"a multi-line string in a flow mapping", map({{"a", text("x\ny")}}, true),
         "k:\n  a: |-\n    x\n    y\n"},
        {"a block collection", map({{"a", text("b")}}), "k:\n  a: b\n"},
        {"empty collections, whatever the flag", seq({}), "k: []\n"},
        {"an empty mapping", map({}), "k: {}\n"},
        {"a sequence in a sequence", seq({seq({text("a"), text("b")}), text("c")}),
         "k:\n  - - a\n    - b\n  - c\n"},
        {"a mapping in a mapping in a sequence",
         seq({map({{"a", map({{"b", text("c")}})}, {"d", text("e")}})}),
         "k:\n  - a:\n      b: c\n    d: e\n"},
        {"literal blocks keep empty lines without spaces",
         seq({text("one\n\n  two\n"), text("x\ny")}),
         "k:\n  - |\n    one\n\n      two\n  - |-\n    x\n    y\n"},
    };
    for (const auto& row : cases)
        EXPECT_EQ(YAMLWriter::write(map({{"k", row.node}})), row.yaml) << row.label;
}

// `size` letters, each unlike its neighbours, so a piece copied short, long
// or out of place changes the text.
std::string letters(std::size_t size)
{
    std::string text;
    for (std::size_t i = 0; i < size; ++i)
        text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(YAMLWriterTest, WritesKeysAndValuesOfEveryLengthAtEveryDepth)
{
    // Texts past two blocks of copying, and nesting past a run of spaces.
    constexpr std::size_t kLongest = 70;
    constexpr std::size_t kDeepest = 20;
    const std::vector<std::string> items = {letters(kLongest), letters(kLongest - 1)};
    const std::pair<const char*, JSONValue> numbers[] = {
        {"a", JSONValue(std::numeric_limits<std::int64_t>::min())},
        {"b", JSONValue(0)},
        {"c", JSONValue(true)},
        {"d", JSONValue(false)}};

    std::string expected;
    for (std::size_t size = 1; size <= kLongest; ++size)
        expected += "k" + letters(size - 1) + ": " + letters(size) + "\n";
    for (std::size_t depth = 0; depth < kDeepest; ++depth)
        expected += std::string(2 * depth, ' ') + "n:\n";
    const std::string indent(2 * kDeepest, ' ');
    expected += indent + "list:\n";
    for (const auto& item : items)
        expected += indent + "  - " + item + "\n";
    expected += indent + "numbers:\n" + indent + "  a: -9223372036854775808\n" + indent + "  b: 0\n" +
                indent + "  c: true\n" + indent + "  d: false\n";

    // Entry by entry, as the document encoder writes.
    const auto written = YAMLWriter::writeMap([&](YAMLWriter::BlockMap& root) {
        for (std::size_t size = 1; size <= kLongest; ++size)
            root.text("k" + letters(size - 1), letters(size));
        const std::function<void(YAMLWriter::BlockMap&, std::size_t)> nest = [&](YAMLWriter::BlockMap& map,
                                                                                std::size_t depth) {
            if (depth < kDeepest) {
                map.map("n", [&](YAMLWriter::BlockMap& child) { nest(child, depth + 1); });
                return;
            }
            map.strings("list", items);
            map.map("numbers", [&](YAMLWriter::BlockMap& values) {
                for (const auto& [key, value] : numbers)
                    values.json(std::string_view(key), value);
            });
        };
        nest(root, 0);
    });
    EXPECT_EQ(written, expected);

    // From a tree.
    std::vector<ENode::Entry> entries;
    for (std::size_t size = 1; size <= kLongest; ++size)
        entries.push_back({"k" + letters(size - 1), text(letters(size))});
    std::vector<ENode::Entry> values;
    for (const auto& [key, value] : numbers)
        values.push_back({key, ENode{value}});
    ENode nested = map({{"list", seq({text(items[0]), text(items[1])}, true)}, {"numbers", map(values)}});
    for (std::size_t depth = 1; depth < kDeepest; ++depth)
        nested = map({{"n", std::move(nested)}});
    entries.push_back({"n", std::move(nested)});
    EXPECT_EQ(YAMLWriter::write(map(std::move(entries))), expected);
}

// Keys written entry by entry are quoted as the tree quotes them, whether an
// encoder names them with a literal, settled when compiled, or passes a text
// such as a tool argument's name, checked as it is written.
TEST(YAMLWriterTest, KeysEntryByEntryAreQuotedAsInTheTree)
{
    const std::vector<std::string> runtimeKeys = {"bundleID", "a-b", "a: b", "-dash", "<<", "", "x1", "1x"};
    const auto written = YAMLWriter::writeMap([&](YAMLWriter::BlockMap& root) {
        root.text("word", "v");
        root.text("a-b", "v");
        root.text("a: b", "v");
        root.text("#hash", "v");
        root.strings("-list", {"x"});
        root.map("{brace", [](YAMLWriter::BlockMap& child) { child.json("two words", JSONValue(1)); });
        for (const auto& key : runtimeKeys)
            root.json(key, JSONValue(key));
    });
    std::vector<ENode::Entry> entries = {{"word", text("v")},
                                         {"a-b", text("v")},
                                         {"a: b", text("v")},
                                         {"#hash", text("v")},
                                         {"-list", seq({text("x")}, true)},
                                         {"{brace", map({{"two words", ENode{JSONValue(1)}}})}};
    for (const auto& key : runtimeKeys)
        entries.push_back({key, text(key)});
    const auto tree = YAMLWriter::write(map(std::move(entries)));
    EXPECT_EQ(written, tree);
    EXPECT_NE(tree.find("\"a: b\": v\n"), std::string::npos) << tree;
    EXPECT_NE(tree.find("\n\"-list\": [x]\n"), std::string::npos) << tree;
}

TEST(YAMLWriterTest, ARootThatIsNotABlockIsOneLine)
{
    EXPECT_EQ(YAMLWriter::write(map({})), "{}\n");
    EXPECT_EQ(YAMLWriter::write(seq({}, true)), "[]\n");
    EXPECT_EQ(YAMLWriter::write(text("true")), "\"true\"\n");
    EXPECT_EQ(YAMLWriter::write(map({{"a", text("b")}}, true)), "a: b\n");
    EXPECT_EQ(YAMLWriter::write(seq({text("a")}, true)), "- a\n");
}

} // namespace
} // namespace tarq::workflow
