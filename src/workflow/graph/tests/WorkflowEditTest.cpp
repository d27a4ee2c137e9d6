#include "workflow/graph/WorkflowEdit.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarq::workflow {
namespace {

using graph_testing::checked;
using graph_testing::document;
using graph_testing::layout;
using graph_testing::refusal;
using graph_testing::shape;
using Layout = std::map<std::string, std::string>;

WorkflowStep leaf(std::string id) {
    return WorkflowStep{.id = std::move(id), .kind = NotifyStep{"hi", std::nullopt}};
}

WorkflowStep foreachOf(std::string id, std::vector<WorkflowStep> body) {
    return WorkflowStep{.id = std::move(id),
                        .kind =
                            ForeachStep{.items = "${{ params.files }}", .steps = std::move(body)}};
}

TEST(WorkflowEditTest, ErrorsDescribeThemselvesForTheUser) {
    const struct {
        WorkflowEditError error;
        std::string text;
    } rows[] = {
        {WorkflowEditError::unknownStep("a"), "There is no step 'a'."},
        {WorkflowEditError::duplicateID("a"),
         "The id 'a' is already used; step ids are unique in the whole document."},
        {WorkflowEditError::invalidID("1a"), "'1a' is not a valid id (letters, digits, '_' and "
                                             "'-', not starting with a digit or '-')."},
        {WorkflowEditError::wouldCreateCycle("x"), "This would create a dependency cycle: x"},
        {WorkflowEditError::differentScopes("a", "b"),
         "'a' and 'b' are not in the same step list; dependencies only link steps of one list."},
        {WorkflowEditError::invalid("As it stands."), "As it stands."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.error.what(), row.text);
    EXPECT_EQ(WorkflowEditError::unknownStep("a"), WorkflowEditError::unknownStep("a"));
    EXPECT_NE(WorkflowEditError::unknownStep("a"), WorkflowEditError::duplicateID("a"));
}

TEST(WorkflowEditTest, AddsStepsWhereTheyAreAsked) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x}
    - {id: each, foreach: [1], steps: [{id: e1, fail: x}]}
    - id: fan
      parallel: [{name: b1, steps: [{id: f1, fail: x}]}]
  onError: [{id: h, fail: x}]
)");
    const std::string handlers = " | !onError: h";
    const struct {
        const char* label;
        std::optional<std::string> container;
        std::optional<std::string> branch;
        std::optional<std::int64_t> index;
        std::string expected;
    } rows[] = {
        {"root front, below 0",
         {},
         "ignored",
         -3,
         "root: n, a, b, each, fan | each: e1 | fan/b1: f1"},
        {"root beyond the end", {}, {}, 99, "root: a, b, each, fan, n | each: e1 | fan/b1: f1"},
        {"root without index", {}, {}, {}, "root: a, b, each, fan, n | each: e1 | fan/b1: f1"},
        {"foreach body front", "each", "ignored", 0,
         "root: a, b, each, fan | each: n, e1 | fan/b1: f1"},
        {"existing branch", "fan", "b1", {}, "root: a, b, each, fan | each: e1 | fan/b1: f1, n"},
        {"new branch", "fan", "b2", 0, "root: a, b, each, fan | each: e1 | fan/b1: f1 | fan/b2: n"},
    };
    for (const auto& row : rows) {
        const auto result =
            checked(WorkflowEdit::addStep(leaf("n"), doc, row.container, row.branch, row.index));
        EXPECT_EQ(shape(result), row.expected + handlers) << row.label;
    }
    const auto loop =
        document("  steps: [{id: poll, while: x, maxIterations: 2, steps: [{id: p, fail: x}]}]\n");
    EXPECT_EQ(shape(checked(WorkflowEdit::addStep(leaf("n"), loop, "poll", {}, 1))),
              "root: poll | poll: p, n");
}

TEST(WorkflowEditTest, RefusesStepsThatCannotBeAdded) {
    const auto doc = document(R"(  steps:
    - {id: a, tool: shell.run}
    - {id: each, foreach: [1], steps: [{id: e1, fail: x}]}
    - {id: fan, parallel: [{name: b1, steps: []}]}
  onError: [{id: h, fail: x}]
)");
    const struct {
        const char* label;
        WorkflowStep step;
        std::optional<std::string> container;
        std::optional<std::string> branch;
        std::string expected;
    } rows[] = {
        {"repeated inside the new step, before any container is looked up",
         foreachOf("loop2", {leaf("x"), leaf("x")}),
         "ghost",
         {},
         "The id 'x' is already used; step ids are unique in the whole document."},
        {"an id nested elsewhere",
         leaf("e1"),
         {},
         {},
         "The id 'e1' is already used; step ids are unique in the whole document."},
        {"a handler's id",
         leaf("h"),
         {},
         {},
         "The id 'h' is already used; step ids are unique in the whole document."},
        {"a malformed id",
         leaf("1st"),
         {},
         {},
         "'1st' is not a valid id (letters, digits, '_' and '-', not starting with a digit or "
         "'-')."},
        {"an absent container", leaf("n"), "ghost", {}, "There is no step 'ghost'."},
        {"a parallel without branch name",
         leaf("n"),
         "fan",
         {},
         "Adding a step to the parallel step 'fan' needs a branch name."},
        {"a tool step", leaf("n"), "a", "b1", "Step 'a' is a tool step and cannot contain steps."},
        {"a needs the validation refuses",
         WorkflowStep{.id = "n", .needs = {"ghost"}, .kind = FailStep{"x"}},
         {},
         {},
         "step 'n' needs unknown step 'ghost'"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(refusal([&] {
                      return WorkflowEdit::addStep(row.step, doc, row.container, row.branch);
                  }),
                  row.expected)
            << row.label;
}

TEST(WorkflowEditTest, RemovesAStepWithItsNestedStepsAndReferences) {
    const auto doc = document(R"(  steps:
    - {id: fetch, tool: web.get}
    - id: each
      foreach: [1]
      needs: [fetch]
      steps:
        - {id: read, fail: x}
        - {id: write, fail: x, needs: [read]}
    - {id: check, if: x, then: [each, later], onError: each}
    - {id: later, notify: "${{ steps.each.output }}"}
    - {id: sure, verify: [{stepSucceeded: each}, {truthy: true}], needs: [each, fetch]}
  layout:
    each: {x: 1, y: 1}
    read: {x: 2, y: 2}
    write: {x: 3, y: 3}
    fetch: {x: 4, y: 4}
)");
    const auto result = checked(WorkflowEdit::removeStep("each", doc));
    EXPECT_EQ(shape(result), "root: fetch, check, later, sure<fetch>");
    const auto check = std::get<ConditionStep>(result.step("check")->kind);
    EXPECT_EQ(check.then, std::vector<std::string>{"later"});
    EXPECT_EQ(result.step("check")->onError, std::nullopt);
    EXPECT_EQ(std::get<VerifyStep>(result.step("sure")->kind).assertions.size(), 1u);
    EXPECT_EQ(std::get<NotifyStep>(result.step("later")->kind).message, "${{ steps.each.output }}")
        << "texts are left as they are";
    EXPECT_EQ(layout(result), (Layout{{"fetch", "4,4"}}));

    EXPECT_EQ(refusal([&] { return WorkflowEdit::removeStep("ghost", doc); }),
              "There is no step 'ghost'.");
}

TEST(WorkflowEditTest, RenamesAStepAndEveryReferenceToIt) {
    const auto doc = document(R"(  steps:
    - {id: old, tool: web.get, with: {url: "https://x/${{ steps.old.output }}"}}
    - id: route
      switch: ${{ steps.old.output.kind }}
      cases: [{value: 1, steps: [old]}]
      default: [old]
    - {id: check, if: "steps.old.ok", then: [old], else: [old], onError: old}
    - id: each
      foreach: [1]
      collect: inner
      steps: [{id: inner, fail: x}]
    - {id: sure, verify: [{stepSucceeded: old}], needs: [old]}
    - id: fan
      parallel: [{name: old, steps: [{id: f1, fail: x}]}]
  layout:
    old: {x: 10, y: 20}
)");
    const auto result = checked(WorkflowEdit::renameStep("old", "fresh", doc));
    auto expected = document(R"(  steps:
    - {id: fresh, tool: web.get, with: {url: "https://x/${{ steps.fresh.output }}"}}
    - id: route
      switch: ${{ steps.fresh.output.kind }}
      cases: [{value: 1, steps: [fresh]}]
      default: [fresh]
    - {id: check, if: "steps.fresh.ok", then: [fresh], else: [fresh], onError: fresh}
    - id: each
      foreach: [1]
      collect: inner
      steps: [{id: inner, fail: x}]
    - {id: sure, verify: [{stepSucceeded: fresh}], needs: [fresh]}
    - id: fan
      parallel: [{name: old, steps: [{id: f1, fail: x}]}]
  layout:
    fresh: {x: 10, y: 20}
)");
    EXPECT_EQ(result, expected);
    EXPECT_EQ(std::get<ForeachStep>(
                  checked(WorkflowEdit::renameStep("inner", "body", doc)).step("each")->kind)
                  .collect,
              "body");

    EXPECT_EQ(refusal([&] { return WorkflowEdit::renameStep("old", "inner", doc); }),
              "The id 'inner' is already used; step ids are unique in the whole document.");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::renameStep("old", "9old", doc); }),
              "'9old' is not a valid id (letters, digits, '_' and '-', not starting with a digit "
              "or '-').");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::renameStep("ghost", "x", doc); }),
              "There is no step 'ghost'.");

    const auto broken = document("  steps: [{id: a, fail: x, needs: [ghost]}]\n");
    EXPECT_EQ(WorkflowEdit::renameStep("a", "a", broken), broken)
        << "the same id returns the document without validating it";
}

TEST(WorkflowEditTest, ConnectsAndDisconnectsStepsOfOneList) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x, needs: [a]}
    - {id: c, fail: x, needs: [a, a]}
    - {id: each, foreach: [1], steps: [{id: inner, fail: x}]}
)");
    const auto linked = checked(WorkflowEdit::connect("b", "c", doc));
    EXPECT_EQ(shape(linked), "root: a, b<a>, c<a,a,b>, each | each: inner");
    EXPECT_EQ(WorkflowEdit::connect("b", "c", linked), linked) << "a second time changes nothing";

    const struct {
        const char* from;
        const char* to;
        std::string expected;
    } refused[] = {
        {"ghost", "a", "There is no step 'ghost'."},
        {"a", "ghost", "There is no step 'ghost'."},
        {"a", "a", "This would create a dependency cycle: step 'a' cannot need itself"},
        {"a", "inner",
         "'a' and 'inner' are not in the same step list; dependencies only link "
         "steps of one list."},
        {"b", "a",
         "This would create a dependency cycle: dependency cycle: b → a → b; 'needs' must form a "
         "DAG (use 'while' or 'foreach' for repetition)"},
    };
    for (const auto& row : refused)
        EXPECT_EQ(refusal([&] { return WorkflowEdit::connect(row.from, row.to, doc); }),
                  row.expected)
            << row.from << "->" << row.to;

    EXPECT_EQ(shape(checked(WorkflowEdit::disconnect("a", "c", doc))),
              "root: a, b<a>, c, each | each: inner")
        << "every entry goes";
    EXPECT_EQ(WorkflowEdit::disconnect("b", "a", doc), doc);
    EXPECT_EQ(WorkflowEdit::disconnect("a", "inner", doc), doc) << "lists are not compared";
    EXPECT_EQ(refusal([&] { return WorkflowEdit::disconnect("a", "ghost", doc); }),
              "There is no step 'ghost'.");
}

TEST(WorkflowEditTest, MovesNodesOfExistingStepsAndTriggers) {
    const auto doc = document(R"(  triggers: [manual]
  steps: [{id: a, fail: x}, {id: b, fail: x}, {id: b, fail: y}]
)");
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* node;
        double x;
        double y;
        std::string expected;
    } rows[] = {
        {"trigger:0", 20, 40, "accepted"},
        {"a", -20.5, 40, "accepted"},
        {"trigger:1", 0, 0, "There is no step 'trigger:1'."},
        {"trigger:", 0, 0, "There is no step 'trigger:'."},
        {"trigger:x", 0, 0, "There is no step 'trigger:x'."},
        {"trigger:-1", 0, 0, "There is no step 'trigger:-1'."},
        {"ghost", inf, 0, "There is no step 'ghost'."},
        {"a", inf, 0, "A node position must be finite."},
        {"a", 0, nan, "A node position must be finite."},
    };
    for (const auto& row : rows)
        EXPECT_EQ(refusal([&] { return WorkflowEdit::moveNode(row.node, row.x, row.y, doc); }),
                  row.expected)
            << row.node;
    const auto moved =
        WorkflowEdit::moveNode("trigger:0", 20, 40, WorkflowEdit::moveNode("a", -20.5, 40, doc));
    EXPECT_EQ(layout(moved), (Layout{{"a", "-20.5,40"}, {"trigger:0", "20,40"}}))
        << "works on a document with a repeated id";
}

TEST(WorkflowEditTest, UpdatesAStepInPlace) {
    const auto doc = document(R"(  steps:
    - {id: each, foreach: [1], steps: [{id: read, fail: x}]}
    - {id: tail, fail: x}
  layout:
    each: {x: 1, y: 1}
    read: {x: 2, y: 2}
    trigger:5: {x: 3, y: 3}
    ghost: {x: 4, y: 4}
)");
    const auto replaced = checked(WorkflowEdit::updateStep("each", doc, [](WorkflowStep& step) {
        step.kind = ToolStep{"shell.run", {}};
    }));
    EXPECT_EQ(shape(replaced), "root: each, tail");
    EXPECT_EQ(layout(replaced), (Layout{{"each", "1,1"}, {"trigger:5", "3,3"}}))
        << "positions of removed and absent steps go; trigger keys stay";

    EXPECT_EQ(refusal([&] {
                  return WorkflowEdit::updateStep("tail", doc,
                                                  [](WorkflowStep& s) { s.id = "end"; });
              }),
              "updateStep cannot change the id ('tail' → 'end'); use renameStep.");
    EXPECT_EQ(refusal([&] { return WorkflowEdit::updateStep("ghost", doc, [](WorkflowStep&) {}); }),
              "There is no step 'ghost'.");
    EXPECT_THROW(WorkflowEdit::updateStep("tail", doc,
                                          [](WorkflowStep&) { throw std::runtime_error("mine"); }),
                 std::runtime_error)
        << "the closure's own error passes on";
}

TEST(WorkflowEditTest, SetsOneFieldOfAStep) {
    const auto doc = document(R"(  steps:
    - {id: run, tool: shell.run, with: {command: ls, cwd: /tmp}, onError: fix}
    - {id: fix, fail: x}
    - {id: think, agent: writer}
    - {id: each, foreach: [1], steps: [{id: inner, fail: x}]}
)");
    const WorkflowRetryPolicy retry{3, 1.5, 2, false};
    const struct {
        const char* label;
        const char* step;
        StepField field;
        std::function<void(WorkflowStep&)> expected;
    } rows[] = {
        {"name", "run", StepField::Name{"Run it"}, [](auto& s) { s.name = "Run it"; }},
        {"when", "fix", StepField::When{"${{ vars.ok }}"},
         [](auto& s) { s.when = "${{ vars.ok }}"; }},
        {"timeout", "run", StepField::TimeoutSeconds{30.0},
         [](auto& s) { s.timeoutSeconds = 30.0; }},
        {"continue", "run", StepField::ContinueOnError{true},
         [](auto& s) { s.continueOnError = true; }},
        {"handler cleared without checks", "run", StepField::OnError{},
         [](auto& s) { s.onError.reset(); }},
        {"handler set", "fix", StepField::OnError{"run"}, [](auto& s) { s.onError = "run"; }},
        {"retry", "run", StepField::Retry{retry}, [&](auto& s) { s.retry = retry; }},
        {"argument set", "run", StepField::ToolArgument{"command", JSONValue("pwd")},
         [](auto& s) { std::get<ToolStep>(s.kind).arguments["command"] = "pwd"; }},
        {"argument removed", "run", StepField::ToolArgument{"cwd", std::nullopt},
         [](auto& s) { std::get<ToolStep>(s.kind).arguments.erase("cwd"); }},
        {"kind", "fix", StepField::Kind{NotifyStep{"done", std::nullopt}},
         [](auto& s) {
             s.kind = NotifyStep{"done", std::nullopt};
         }},
    };
    for (const auto& row : rows) {
        auto expected = doc;
        expected.transformStep(row.step, row.expected);
        EXPECT_EQ(checked(WorkflowEdit::setField(row.step, row.field, doc)), expected) << row.label;
    }

    const struct {
        const char* step;
        StepField field;
        std::string expected;
    } refused[] = {
        {"ghost", StepField::OnError{"fix"}, "There is no step 'ghost'."},
        {"run", StepField::OnError{"ghost"}, "There is no step 'ghost'."},
        {"run", StepField::OnError{"run"}, "A step cannot be its own onError handler."},
        {"run", StepField::OnError{"inner"},
         "'run' and 'inner' are not in the same step list; dependencies only link steps of one "
         "list."},
        {"think", StepField::ToolArgument{"x", JSONValue(1)},
         "Step 'think' is not a tool step; it has no 'with' arguments."},
        {"ghost", StepField::Name{"x"}, "There is no step 'ghost'."},
    };
    for (const auto& row : refused)
        EXPECT_EQ(refusal([&] { return WorkflowEdit::setField(row.step, row.field, doc); }),
                  row.expected)
            << row.step;
}

TEST(WorkflowEditTest, ReordersWithinTheStepsOwnList) {
    const auto doc = document(R"(  steps: [{id: a, fail: x}, {id: b, fail: x}, {id: c, fail: x}]
  onError: [{id: h1, fail: x}, {id: h2, fail: x}]
)");
    const struct {
        const char* id;
        std::int64_t index;
        std::string expected;
    } rows[] = {
        {"c", -1, "root: c, a, b | !onError: h1, h2"},
        {"a", 1, "root: b, a, c | !onError: h1, h2"},
        {"a", 99, "root: b, c, a | !onError: h1, h2"},
        {"h2", 0, "root: a, b, c | !onError: h2, h1"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shape(checked(WorkflowEdit::reorder(row.id, row.index, doc))), row.expected)
            << row.id;
    EXPECT_EQ(refusal([&] { return WorkflowEdit::reorder("ghost", 0, doc); }),
              "There is no step 'ghost'.");
}

TEST(WorkflowEditTest, RefusesEditsOfADocumentThatAlreadyBreaksARule) {
    const auto doc = document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x}
    - {id: each, foreach: [1], steps: [{id: a, fail: x}]}
)");
    const std::string duplicate =
        "The id 'a' is already used; step ids are unique in the whole document.";
    EXPECT_EQ(refusal([&] { return WorkflowEdit::removeStep("b", doc); }), duplicate);
    EXPECT_EQ(refusal([&] { return WorkflowEdit::reorder("b", 0, doc); }), duplicate);
    EXPECT_EQ(refusal([&] { return WorkflowEdit::setField("b", StepField::Name{"B"}, doc); }),
              duplicate);
    EXPECT_EQ(refusal([&] { return WorkflowEdit::moveNode("b", 1, 2, doc); }), "accepted");
}

TEST(WorkflowEditTest, ListsNestedIDsDepthFirst) {
    const auto doc = document(R"(  steps:
    - id: fan
      parallel:
        - {name: one, steps: [{id: each, foreach: [1], steps: [{id: deep, fail: x}]}, {id: x, fail: x}]}
        - {name: two, steps: [{id: y, fail: x}]}
)");
    EXPECT_EQ(WorkflowEdit::nestedIDs(doc.spec.steps[0]),
              (std::vector<std::string>{"each", "deep", "x", "y"}));
    EXPECT_TRUE(WorkflowEdit::nestedIDs(leaf("a")).empty());
}

} // namespace
} // namespace tarq::workflow
