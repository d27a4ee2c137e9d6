#include "workflow/graph/WorkflowEdit.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::workflow {
namespace {

using graph_testing::checked;
using graph_testing::document;
using graph_testing::layout;
using graph_testing::refusal;
using graph_testing::shape;
using Layout = std::map<std::string, std::string>;
using IDs = std::vector<std::string>;

TEST(WorkflowEditGroupingTest, DuplicatesTakeTheNextFreeCopyID) {
    const auto doc = document("  steps: [{id: fetch, tool: web.get}]\n");
    const auto once = checked(WorkflowEdit::duplicateStep("fetch", doc));
    EXPECT_EQ(shape(once), "root: fetch, fetch-copy");
    const auto twice = checked(WorkflowEdit::duplicateStep("fetch", once));
    EXPECT_EQ(shape(twice), "root: fetch, fetch-copy2, fetch-copy");

    const auto taken = document(R"(  steps:
    - {id: fetch, tool: web.get}
    - {id: each, foreach: [1], steps: [{id: fetch-copy, fail: x}, {id: fetch-copy2, fail: x}]}
)");
    EXPECT_EQ(shape(checked(WorkflowEdit::duplicateStep("fetch", taken))),
              "root: fetch, fetch-copy3, each | each: fetch-copy, fetch-copy2");
}

TEST(WorkflowEditGroupingTest, DuplicatesNestedStepsWithFreshIDsAndRewrittenReferences) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - id: each
      foreach: [1]
      needs: [a]
      collect: write
      steps:
        - {id: read, tool: files.read}
        - {id: write, tool: files.write, needs: [read], with: {text: "${{ steps.read.output }}"}}
    - {id: after, notify: "${{ steps.read.output }}", needs: [each]}
  layout:
    each: {x: 100, y: 50}
    read: {x: 24, y: 44}
)");
    const auto result = checked(WorkflowEdit::duplicateStep("each", doc));
    EXPECT_EQ(shape(result),
              "root: a, each<a>, each-copy<a>, after<each> | each: read, write<read> "
              "| each-copy: read-copy, write-copy<read-copy>");
    const auto copy = std::get<ForeachStep>(result.step("each-copy")->kind);
    EXPECT_EQ(copy.collect, "write-copy");
    EXPECT_EQ(std::get<ToolStep>(copy.steps[1].kind).arguments.at("text"),
              JSONValue("${{ steps.read-copy.output }}"));
    EXPECT_EQ(result.step("after"), doc.step("after")) << "texts outside the copy stay";
    EXPECT_EQ(result.step("write"), doc.step("write"));
    EXPECT_EQ(layout(result), (Layout{{"each", "100,50"},
                                      {"each-copy", "140,90"},
                                      {"read", "24,44"},
                                      {"read-copy", "24,44"}}));

    const auto named = checked(WorkflowEdit::duplicateStep("each", doc, "again"));
    EXPECT_EQ(shape(named), "root: a, each<a>, again<a>, after<each> | each: read, write<read> | "
                            "again: read-copy, write-copy<read-copy>");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::duplicateStep("each", doc, "write"); }),
              "The id 'write' is already used; step ids are unique in the whole document.");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::duplicateStep("each", doc, "2nd"); }),
              "'2nd' is not a valid id (letters, digits, '_' and '-', not starting with a digit "
              "or '-').");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::duplicateStep("ghost", doc); }),
              "There is no step 'ghost'.");
}

TEST(WorkflowEditGroupingTest, TheCopyKeepsTheSourcesLinksToItsSiblings) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: check, if: x, then: [b], needs: [a], onError: h}
    - {id: b, fail: x}
    - {id: h, fail: x}
  onError: [{id: last, fail: x}]
)");
    const auto result = checked(WorkflowEdit::duplicateStep("check", doc));
    auto copy = *result.step("check-copy");
    copy.id = "check";
    EXPECT_EQ(copy, *doc.step("check"));
    EXPECT_TRUE(result.spec.layout.empty()) << "no position, no copied position";
    EXPECT_EQ(shape(checked(WorkflowEdit::duplicateStep("last", doc))),
              "root: a, check<a>, b, h | !onError: last, last-copy");
}

TEST(WorkflowEditGroupingTest, GroupingChecksTheSelectionFirst) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: check, if: x, then: [b]}
    - {id: b, fail: x}
    - {id: each, foreach: [1], steps: [{id: x, fail: x}]}
)");
    const struct {
        const char* label;
        IDs ids;
        const char* container;
        std::string expected;
    } rows[] = {
        {"nothing selected", {}, "g", "Select at least one step."},
        {"twice", {"a", "b", "a"}, "g", "A step is selected twice."},
        {"an unknown first", {"ghost", "a"}, "g", "There is no step 'ghost'."},
        {"an unknown later", {"a", "ghost"}, "g", "There is no step 'ghost'."},
        {"two lists",
         {"a", "x"},
         "g",
         "'a' and 'x' are not in the same step list; dependencies only link steps of one list."},
        {"a used container id",
         {"a"},
         "x",
         "The id 'x' is already used; step ids are unique in the whole document."},
        {"a malformed container id",
         {"a"},
         "-g",
         "'-g' is not a valid id (letters, digits, '_' and '-', not starting with a digit or "
         "'-')."},
        {"a branch crossing the border",
         {"b"},
         "g",
         "'check' routes to 'b' through a branch or onError; both must be inside or outside the "
         "group."},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(
            refusal([&] { return WorkflowEdit::groupIntoParallel(row.ids, row.container, doc); }),
            row.expected)
            << row.label;
        EXPECT_EQ(refusal([&] {
                      return WorkflowEdit::wrapInForeach(row.ids, row.container, "${{ x }}", "item",
                                                         doc);
                  }),
                  row.expected)
            << row.label;
    }
}

TEST(WorkflowEditGroupingTest, GroupsLinkedStepsIntoOneBranchAndRewiresNeeds) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x}
    - {id: c, fail: x, needs: [a, b]}
    - {id: d, fail: x, needs: [c, b, a]}
  layout:
    b: {x: 10, y: 10}
    c: {x: 30, y: 30}
)");
    const auto result = checked(WorkflowEdit::groupIntoParallel({"c", "b"}, "par", doc));
    EXPECT_EQ(shape(result), "root: a, par<a>, d<par,a> | par/b: b, c<b>");
    EXPECT_EQ(layout(result), (Layout{{"par", "30,30"}})) << "the first selected with a position";

    const auto apart = checked(WorkflowEdit::groupIntoParallel({"b", "a"}, "par", doc));
    EXPECT_EQ(shape(apart), "root: par, c<par>, d<c,par> | par/a: a | par/b: b");
    EXPECT_EQ(layout(apart), (Layout{{"c", "30,30"}, {"par", "10,10"}}));

    const auto routed = document(R"(  steps:
    - {id: check, if: x, then: [b]}
    - {id: b, fail: x, onError: h}
    - {id: h, fail: x}
    - {id: other, fail: x}
)");
    EXPECT_EQ(shape(checked(
                  WorkflowEdit::groupIntoParallel({"h", "b", "check", "other"}, "par", routed))),
              "root: par | par/check: check, b, h | par/other: other");
}

TEST(WorkflowEditGroupingTest, WrapsStepsInAForeach) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x, needs: [a]}
    - {id: c, fail: x, needs: [b]}
)");
    const auto result =
        checked(WorkflowEdit::wrapInForeach({"b"}, "each", "${{ params.files }}", "file", doc));
    EXPECT_EQ(shape(result), "root: a, each<a>, c<each> | each: b");
    const auto each = std::get<ForeachStep>(result.step("each")->kind);
    EXPECT_EQ(each.items, JSONValue("${{ params.files }}"));
    EXPECT_EQ(each.itemName, "file");
    EXPECT_EQ(each.concurrency, 1);
    EXPECT_EQ(each.collect, std::nullopt);

    for (const auto* name : {"my-file", "1st", "index", "error", "", "null"})
        EXPECT_EQ(refusal([&] { return WorkflowEdit::wrapInForeach({}, "each", "x", name, doc); }),
                  fmt::format("'{}' is not a usable loop variable name.", name))
            << "checked before the selection: " << name;
    EXPECT_EQ(refusal([&] { return WorkflowEdit::wrapInForeach({"a"}, "each", "x", "_f1", doc); }),
              "accepted");
}

TEST(WorkflowEditGroupingTest, GroupingARepeatedIDIsRefusedWithoutFailing) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: a, fail: y}
    - {id: b, fail: x}
)");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::groupIntoParallel({"a"}, "par", doc); }),
              "The id 'a' is already used; step ids are unique in the whole document.");
}

} // namespace
} // namespace tarq::workflow
