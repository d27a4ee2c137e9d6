#include "tools/documents/PDFBlock.h"

#include <gtest/gtest.h>

namespace tarq::tools {
namespace {

using B = PDFBlock;
using Blocks = std::vector<PDFBlock>;

TEST(PDFBlockTest, ParsesTheMarkupLineByLine) {
    const std::vector<std::pair<std::string, Blocks>> cases{
        {"", {}},
        {"\n  \n\t\n", {}},
        {"Line one\nline two\n\nLine three",
         {{B::Paragraph{"Line one line two"}}, {B::Paragraph{"Line three"}}}},
        {"  ## Indented heading", {{B::Heading{2, "Indented heading"}}}},
        {"##### Five", {{B::Paragraph{"##### Five"}}}},
        {"#Tag", {{B::Paragraph{"#Tag"}}}},
        {"## ", {{B::Paragraph{"##"}}}},
        {"text\n# Head\nmore", {{B::Paragraph{"text"}}, {B::Heading{1, "Head"}}, {B::Paragraph{"more"}}}},
        {"---\n***\n___\n- - -", {{B::Rule{}}, {B::Rule{}}, {B::Rule{}}, {B::Bullet{"•", "- -"}}}},
        {"1. First\n   continued\n2) Second",
         {{B::Bullet{"1.", "First continued"}}, {B::Bullet{"2)", "Second"}}}},
        {"1000. Big", {{B::Paragraph{"1000. Big"}}}},
        {"- item\n  - nested", {{B::Bullet{"•", "item"}}, {B::Bullet{"•", "nested"}}}},
        {"* a\n  \n  b", {{B::Bullet{"•", "a"}}, {B::Paragraph{"b"}}}},
        {"| A | B |\n|---|:--:|\n| 1 | 2 |", {{B::Table{{{"A", "B"}, {"1", "2"}}, true}}}},
        {"| A | B |\n| 1 | 2 |", {{B::Table{{{"A", "B"}, {"1", "2"}}, false}}}},
        {"|-|", {{B::Table{{{"-"}}, false}}}},
        {"| a |\n| b |\n|--|", {{B::Table{{{"a"}, {"b"}}, false}}}},
        {"| |\n|", {{B::Table{{{""}, {}}, false}}}},
        {"| x |\ntext", {{B::Table{{{"x"}}, false}}, {B::Paragraph{"text"}}}},
        {"| `a|b` |", {{B::Table{{{"`a", "b`"}}, false}}}},
        {"```swift\nlet a = 1\n\n```", {{B::Code{"let a = 1\n"}}}},
        {"```\n```", {{B::Code{""}}}},
        {"```\n  kept  \nrest", {{B::Code{"  kept  \nrest"}}}},
        {"![](chart.png)", {{B::Image{"", "chart.png"}}}},
        {"![A chart](my chart.png)", {{B::Image{"A chart", "my chart.png"}}}},
        {"![x](a (1).png)", {{B::Paragraph{"![x](a (1).png)"}}}},
        {"Line one\r\nline two\r\n\r\n# H\r\n", {{B::Paragraph{"Line one line two"}}, {B::Heading{1, "H"}}}},
    };
    for (const auto& [content, blocks] : cases)
        EXPECT_EQ(PDFBlock::parse(content), blocks) << content;
}

} // namespace
} // namespace tarq::tools
