#include "workflow/document/YAMLWriter.h"

#include <gtest/gtest.h>

#include <string>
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
