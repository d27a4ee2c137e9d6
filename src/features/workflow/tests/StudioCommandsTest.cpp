#include "features/workflow/tests/StudioFixture.h"

#include <cmath>
#include <deque>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::ConditionStep;
using tarq::workflow::ForeachStep;
using tarq::workflow::ParallelBranch;
using tarq::workflow::ParallelStep;
using tarq::workflow::SwitchCase;
using tarq::workflow::SwitchStep;
using tarq::workflow::ToolStep;
using tarq::workflow::WorkflowGraph;
using tarq::workflow::WorkflowNodePosition;

WorkflowStep container(const std::string& id, tarq::workflow::WorkflowStepKind kind) {
    WorkflowStep step;
    step.id = id;
    step.kind = std::move(kind);
    return step;
}

// A trigger, a switch with two cases, a condition, a foreach holding "inner"
// and a parallel step without branches.
WorkflowDocument branching() {
    auto each =
        container("each", ForeachStep{JSONValue("${{ [] }}"), "item", 1, {setStep("inner")}, {}});
    return document("branching",
                    {container("choose", SwitchStep{"${{ 1 }}",
                                                    {SwitchCase{JSONValue(1), {"a"}},
                                                     SwitchCase{JSONValue(2), {}}},
                                                    {}}),
                     container("check", ConditionStep{"${{ true }}", {}, {}}), setStep("a"),
                     setStep("b"), each, container("fan", ParallelStep{})},
                    1);
}

class StudioCommandsTest : public StudioTest {
protected:
    void SetUp() override { opened(branching()); }
    const WorkflowStep& step(const std::string& id) {
        return stepCopy.emplace_back(*model->document()->step(id));
    }
    std::deque<WorkflowStep> stepCopy;
};

TEST_F(StudioCommandsTest, ConnectionsByPort) {
    struct Case {
        std::string from, port, to;
        std::optional<std::string> message;
    };
    for (const auto& [from, port, to, message] : std::vector<Case>{
             {"a", "out", "b", std::nullopt},
             {"trigger:0", "out", "a",
              "Triggers start every step that needs nothing. Connect steps to each other instead."},
             {"a", "then", "b", "Step 'a' has no 'then' output."},
             {"each", "body", "b", "Step 'each' has no 'body' output."},
             {"choose", "out", "inner", std::nullopt /* set below from the refusal */},
         }) {
        model->setEditMessage(std::nullopt);
        model->connect(from, port, to);
        if (from == "choose") {
            EXPECT_TRUE(model->editMessage()) << "steps of different lists";
            continue;
        }
        EXPECT_EQ(model->editMessage(), message) << from << " " << port;
    }
    EXPECT_EQ(step("b").needs, std::vector<std::string>{"a"});

    // A switch moves a step between cases; an index past the cases drops it.
    model->connect("choose", "case:1", "a");
    auto choice = std::get<SwitchStep>(step("choose").kind);
    EXPECT_TRUE(choice.cases[0].steps.empty());
    EXPECT_EQ(choice.cases[1].steps, std::vector<std::string>{"a"});
    model->connect("choose", "case:9", "a");
    choice = std::get<SwitchStep>(step("choose").kind);
    EXPECT_TRUE(choice.cases[1].steps.empty());
    model->connect("check", "else", "b");
    model->connect("check", "then", "b");
    const auto condition = std::get<ConditionStep>(step("check").kind);
    EXPECT_EQ(condition.then, std::vector<std::string>{"b"});
    EXPECT_TRUE(condition.otherwise.empty());
    model->connect("a", "error", "b");
    EXPECT_EQ(step("a").onError, "b");
}

TEST_F(StudioCommandsTest, DeletingConnections) {
    model->connect("a", "out", "b");
    model->connect("check", "then", "a");
    const auto edgeOf = [&](WorkflowGraph::EdgeKind kind) {
        return *std::ranges::find(model->graph().edges, kind, &WorkflowGraph::Edge::kind);
    };

    const auto trigger = edgeOf(WorkflowGraph::EdgeKind::trigger);
    model->setSelectedEdgeID(trigger.id);
    model->removeSelection();
    EXPECT_EQ(model->editMessage(), "A trigger starts every step that needs nothing; this link "
                                    "cannot be removed. Give the step a dependency instead.");
    EXPECT_EQ(model->selectedEdgeID(), trigger.id) << "a refused deletion keeps it selected";

    model->setSelection({"a"});
    model->setSelectedEdgeID(edgeOf(WorkflowGraph::EdgeKind::dependency).id);
    model->removeSelection();
    EXPECT_TRUE(step("b").needs.empty());
    EXPECT_TRUE(model->document()->step("a")) << "only the connection went";
    EXPECT_EQ(model->selectedEdgeID(), std::nullopt);

    model->deleteEdge(
        *std::ranges::find_if(model->graph().edges, [](const WorkflowGraph::Edge& edge) {
            return edge.from == "check";
        }));
    EXPECT_TRUE(std::get<ConditionStep>(step("check").kind).then.empty());
}

TEST_F(StudioCommandsTest, AddingStepsFromThePalette) {
    // Nothing selected, no stored layout: appended, unlinked, unplaced.
    const auto added = model->add(StepTemplate::approval);
    ASSERT_TRUE(added);
    EXPECT_EQ(model->selection(), std::set<std::string>{*added});
    EXPECT_EQ(model->document()->spec.steps.back().id, *added);
    EXPECT_TRUE(model->document()->spec.layout.empty());

    // Into a foreach, and into the first branch of a parallel without any.
    model->setSelection({"each"});
    const auto nested = model->add(StepTemplate::delay);
    ASSERT_TRUE(nested);
    EXPECT_EQ(model->document()->locationOf(*nested)->containerID, "each");
    model->setSelection({"fan"});
    const auto branched = model->add(StepTemplate::delay);
    ASSERT_TRUE(branched);
    EXPECT_EQ(model->document()->locationOf(*branched)->branch, "branch1");

    // A chosen branch holds while its parallel step alone stays selected.
    auto twoBranches = *model->document();
    for (auto& each : twoBranches.spec.steps)
        if (auto* parallel = std::get_if<ParallelStep>(&each.kind))
            parallel->branches.push_back({"late", {}});
    model->apply(twoBranches);
    EXPECT_FALSE(model->chooseBranch("fan", "ghost"));
    EXPECT_FALSE(model->chooseBranch("each", "late")) << "a foreach has no branches";
    ASSERT_TRUE(model->chooseBranch("fan", "late"));
    EXPECT_EQ(model->selection(), std::set<std::string>{"fan"});
    const auto late = model->add(StepTemplate::delay);
    ASSERT_TRUE(late);
    EXPECT_EQ(model->document()->locationOf(*late)->branch, "late");
    ASSERT_TRUE(model->chooseBranch("fan", "late"));
    model->setSelection({"fan"});
    EXPECT_EQ(model->insertionBranch(), "late") << "selecting the same step again keeps the choice";
    model->setSelection({"a"});
    EXPECT_EQ(model->insertionBranch(), std::nullopt);
    model->setSelection({"fan"});
    EXPECT_EQ(model->insertionBranch(), "branch1") << "another selection between forgets it";

    // After a selected top-level step with a stored layout: linked, 80 points right.
    model->commitMove({"a"}, {7, 12});
    const auto frame = *model->geometry().frame("a");
    model->setSelection({"a"});
    const auto after = model->add(StepTemplate::notify);
    ASSERT_TRUE(after);
    EXPECT_EQ(step(*after).needs, std::vector<std::string>{"a"});
    const auto position = model->document()->spec.layout.at(*after);
    EXPECT_EQ(position.x, std::round((frame.maxX() + 80) / 20) * 20);
    EXPECT_EQ(position.y, std::round(frame.minY() / 20) * 20);
}

TEST_F(StudioCommandsTest, MovingSnapsToTheGridAndKeepsChildrenInside) {
    const auto* a = model->graph().node("a");
    const double ax = a->x, ay = a->y;
    model->commitMove({"a"}, {7, 12});
    EXPECT_EQ(
        model->document()->spec.layout.at("a"),
        (WorkflowNodePosition{std::round((ax + 7) / 20) * 20, std::round((ay + 12) / 20) * 20}));

    model->commitMove({"inner"}, {-3000, -3000});
    EXPECT_EQ(model->document()->spec.layout.at("inner"), (WorkflowNodePosition{20, 44}));

    // A container moved with its child stores only the container.
    const auto undo = model->undoStack().size();
    model->commitMove({"each", "inner"}, {40, 0});
    EXPECT_EQ(model->undoStack().size(), undo + 1);
    EXPECT_EQ(model->document()->spec.layout.at("inner"), (WorkflowNodePosition{20, 44}));
    model->commitMove({"a"}, {0, 0});
    EXPECT_EQ(model->undoStack().size(), undo + 1) << "a zero move is no edit";
}

TEST_F(StudioCommandsTest, RemovingTriggersAndSteps) {
    auto doc = *model->document();
    doc.spec.triggers.push_back(tarq::workflow::ManualTrigger{});
    doc.spec.triggers.push_back(tarq::workflow::ScheduleTrigger{"0 9 * * *", std::nullopt});
    doc.spec.layout["trigger:1"] = {0, 0};
    model->apply(doc);
    model->setSelection({"trigger:0", "trigger:2", "each", "inner", "a"});
    model->removeSelection();
    EXPECT_TRUE(model->selection().empty());
    ASSERT_EQ(model->document()->spec.triggers.size(), 1u);
    EXPECT_TRUE(
        std::holds_alternative<tarq::workflow::ManualTrigger>(model->document()->spec.triggers[0]))
        << "the former trigger 1 remains";
    EXPECT_FALSE(model->document()->spec.layout.contains("trigger:1"));
    EXPECT_FALSE(model->document()->step("each"));
    EXPECT_FALSE(model->document()->step("a"));
    EXPECT_TRUE(model->document()->step("b"));
}

TEST_F(StudioCommandsTest, DuplicatingAndGrouping) {
    model->setSelection({"each", "inner"});
    model->duplicateSelection();
    ASSERT_EQ(model->selection().size(), 1u) << "the container's copy carries its child";
    const auto copy = *model->selection().begin();
    EXPECT_EQ(model->document()->locationOf(copy)->scopeKind,
              tarq::workflow::WorkflowScope::Kind::root);

    // "a" is a case of the switch, so it cannot leave the top-level list.
    model->setSelection({"a", "b"});
    model->groupSelectionIntoParallel();
    EXPECT_TRUE(model->editMessage());
    EXPECT_EQ(model->selection().size(), 2u);

    model->setSelection({"b", "fan"});
    model->groupSelectionIntoParallel();
    EXPECT_EQ(model->editMessage(), std::nullopt);
    ASSERT_EQ(model->selection().size(), 1u);
    const auto group = *model->selection().begin();
    EXPECT_TRUE(std::holds_alternative<ParallelStep>(step(group).kind));
    EXPECT_EQ(model->document()->locationOf("b")->containerID, group);

    model->setSelection({group});
    model->wrapSelectionInForeach();
    const auto wrapper = *model->selection().begin();
    EXPECT_TRUE(wrapper.starts_with("each")) << wrapper;
    EXPECT_EQ(std::get<ForeachStep>(step(wrapper).kind).itemName, "item");
}

TEST_F(StudioCommandsTest, InspectorCommands) {
    // Renaming trims spaces, keeps the selection and the breakpoint.
    model->setSelection({"a"});
    model->toggleBreakpoint("a");
    EXPECT_EQ(model->rename("a", "  a  "), std::nullopt);
    EXPECT_TRUE(model->undoStack().empty()) << "the same id is no edit";
    EXPECT_EQ(model->rename("a", " first\t"), std::nullopt);
    EXPECT_EQ(model->selection(), std::set<std::string>{"first"});
    EXPECT_TRUE(model->breakpoints().contains("first"));
    EXPECT_TRUE(model->rename("first", "b")) << "taken";

    // Breakpoints skip triggers and toggle off.
    model->toggleBreakpoint("trigger:0");
    model->toggleBreakpoint("b");
    model->toggleBreakpoint("b");
    EXPECT_EQ(model->breakpoints(), std::set<std::string>{"first"});

    EXPECT_EQ(model->setTool("b", "nope.missing"), "This tool is not installed.");
    ASSERT_FALSE(model->manifests().empty());
}

TEST_F(StudioCommandsTest, ToolsAndTheirArguments) {
    // A tool with a required argument of some kind other than text, and one
    // with a required text.
    const auto withRequired = [&](bool text) -> const ToolManifest* {
        for (const auto& manifest : model->manifests())
            for (const auto& field : ArgumentForm::fields(manifest.inputSchema))
                if (field.required &&
                    (field.kind.which() == SchemaField::Kind::Case::string) == text)
                    return &manifest;
        return nullptr;
    };
    const ToolManifest* texts = withRequired(true);
    const ToolManifest* others = withRequired(false);
    ASSERT_TRUE(texts && others);

    auto doc = *model->document();
    doc.spec.steps.push_back(
        container("call", ToolStep{texts->identifier, ArgumentForm::stub(*texts)}));
    model->apply(doc);
    const auto fields = ArgumentForm::fields(texts->inputSchema);
    const auto required = *std::ranges::find_if(fields, [](const SchemaField& f) {
        return f.required && f.kind.which() == SchemaField::Kind::Case::string;
    });
    EXPECT_EQ(model->setArgument("call", required, "   "), std::nullopt);
    EXPECT_EQ(std::get<ToolStep>(step("call").kind).arguments.at(required.name), JSONValue(""));
    EXPECT_EQ(model->setArgument("call", required, "kept"), std::nullopt);
    doc = *model->document();
    std::get<ToolStep>(doc.spec.steps.back().kind).arguments["undeclaredExtra"] = JSONValue("x");
    model->apply(doc);

    // Switching tools keeps what the new tool declares and accepts.
    EXPECT_EQ(model->setTool("call", others->identifier), std::nullopt);
    const auto& arguments = std::get<ToolStep>(step("call").kind).arguments;
    EXPECT_FALSE(arguments.contains("undeclaredExtra"));
    const auto otherFields = ArgumentForm::fields(others->inputSchema);
    const auto number = *std::ranges::find_if(otherFields, [](const SchemaField& f) {
        return f.required && f.kind.which() != SchemaField::Kind::Case::string;
    });
    EXPECT_EQ(model->setArgument("call", number, ""), "This argument is required.");
}

TEST_F(StudioCommandsTest, SelectionCommands) {
    model->select("a", false);
    model->select("b", true);
    EXPECT_EQ(model->selection(), (std::set<std::string>{"a", "b"}));
    model->select("a", true);
    model->select("b", true);
    EXPECT_TRUE(model->selection().empty());

    // A marquee over part of a container takes the children it touches only.
    const auto each = *model->geometry().frame("each");
    const auto inner = *model->geometry().frame("inner");
    model->select(CanvasRect{inner.midX(), inner.midY(), 1, 1}, false);
    EXPECT_EQ(model->selection(), std::set<std::string>{"inner"});
    model->select(each.grownBy(1), true);
    EXPECT_TRUE(model->selection().contains("each"));
    EXPECT_TRUE(model->selection().contains("inner"));

    model->selectAll();
    EXPECT_TRUE(model->selection().contains("trigger:0"));
    EXPECT_EQ(model->selection().size(), model->graph().nodes.size());

    // Arrow keys from two selected nodes start from none.
    model->moveSelection(CanvasDirection::right);
    EXPECT_EQ(model->selection().size(), 1u);

    EXPECT_EQ(model->siblings("inner"), std::vector<std::string>{});
    EXPECT_EQ(model->siblings("a"),
              (std::vector<std::string>{"choose", "check", "b", "each", "fan"}));
    EXPECT_TRUE(model->siblings("ghost").empty());
}

} // namespace
} // namespace tarq::features::workflow::test
