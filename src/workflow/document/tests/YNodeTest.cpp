#include "workflow/document/YNode.h"

#include "workflow/document/YAMLParser.h"

#include "workflow/document/tests/YNodeDump.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

namespace tarq::workflow {
namespace {

TEST(YNodeTest, FromJSONSortsMembersAndCarriesNoPositions)
{
    const JSONValue json = JSONValue::parse(R"({"b": [1, 2.5, "x"], "a": {"z": null, "y": true}, "c": false})");
    EXPECT_EQ(testing::dump(YNode::from(json)),
              "{a@0:0: {y@0:0: true@0:0, z@0:0: ~@0:0}@0:0, b@0:0: [i1@0:0, d2.5@0:0, \"x\"@0:0]@0:0, "
              "c@0:0: false@0:0}@0:0");
}

TEST(YNodeTest, ToJSONKeepsTheLastOfARepeatedKey)
{
    const YNode node{YNode::Map{
        {"k", 1, 1, YNode{std::int64_t{1}}},
        {"n", 2, 1, YNode{YNode::Seq{YNode{}, YNode{2.0}, YNode{std::string("s")}}}},
        {"k", 3, 1, YNode{false}},
    }};
    EXPECT_EQ(node.json(), JSONValue::object({{"k", false}, {"n", JSONValue::array({nullptr, 2.0, "s"})}}));
}

TEST(YNodeTest, JSONTextReadsAsTheSameValue)
{
    const std::string text = "{\n"
                             "  \"name\": \"caf\\u00e9 \\ud83d\\ude00\\n\",\n"
                             "  \"list\": [1, -7, 2.5, -0.125, true, false, null, \"\"],\n"
                             "  \"nested\": {\"deep\": [{}, []], \"slash\": \"a\\/b\"}\n"
                             "}\n";
    YAMLParser parser(text);
    const YNode root = parser.parseDocument();
    EXPECT_EQ(root.json(), JSONValue::parse(text));
    EXPECT_EQ(YNode::from(root.json()).json(), root.json());
}

} // namespace
} // namespace tarq::workflow
