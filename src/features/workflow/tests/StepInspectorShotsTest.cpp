#include "features/workflow/inspector/StepInspector.h"

#include "features/workflow/inspector/InspectorSections.h"
#include "features/workflow/tests/StudioFixture.h"

#include "ui/tests/Shots.h"

#include "persistence/TARQStore.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace tarq::features::workflow::test {
namespace {

using namespace tarq::workflow;

WorkflowStep made(const std::string& id, WorkflowStepKind kind, std::optional<std::string> name = {}) {
    WorkflowStep step;
    step.id = id;
    step.name = std::move(name);
    step.kind = std::move(kind);
    return step;
}

// Every kind, as a person would have filled them in.
WorkflowDocument gallery() {
    ForeachStep each;
    each.items = JSONValue(JSONValue::Array{"report.pdf", "notes.md"});
    each.itemName = "file";
    each.concurrency = 2;
    each.steps = {made("copy", ToolStep{"filesystem.list", {{"path", "~/Inbox"}}}),
                  made("mark", SetStep{{{"done", true}}})};
    each.collect = "copy";
    AgentStep agent;
    agent.agent = InlineAgent{"Summarise the week's notes in five bullet points.", "anthropic/claude-sonnet-4-5",
                              {"filesystem.*"}};
    agent.objective = "A short summary the team can read in a minute.";
    agent.inputs = {{"folder", "~/Notes"}};
    agent.expect = {FileExistsAssertion{"~/Out/summary.md"}};
    SwitchStep route{"1", {{JSONValue(1), {"tell"}}, {JSONValue("two"), {}}}, {"stop"}};
    ParallelStep fan{{{"branch1", {made("inside", SetStep{{{"x", 1}}})}}, {"branch2", {}}}};
    auto fetch = made("fetch", ToolStep{"filesystem.search", {{"path", "~/Documents"}, {"pattern", "*.pdf"},
                                                              {"regex", false}, {"maxResults", 50}}},
                      "Find the PDFs");
    fetch.retry = WorkflowRetryPolicy{3, 2, 2, false};
    fetch.timeoutSeconds = 30;
    fetch.when = "true";
    auto shape = made("shape", TransformStep{"${{ steps.fetch.output.count }}", "count"});
    shape.needs = {"fetch"};
    auto verify = made("verify", VerifyStep{{FileNonEmptyAssertion{"~/Out/summary.md"},
                                             EqualsAssertion{JSONValue(1), JSONValue("1")},
                                             StepSucceededAssertion{"fetch"}}});
    verify.needs = {"fetch"};
    return document(
        "gallery",
        {fetch, made("each1", each), made("wait", DelayStep{JSONValue(1.5)}),
         made("gate", ApprovalStep{"Send the summary to the team?"}), made("loop1", LoopStep{"false", 5, {}}),
         made("ask", agent), made("route", route), made("fan", fan),
         made("tell", NotifyStep{"The summary is ready.", "Weekly notes"}),
         made("check", ConditionStep{"true", {"tell"}, {}}),
         shape, verify,
         made("nested", SubworkflowStep{"elsewhere", {{"folder", "~/Notes"}}}),
         made("result", OutputStep{{{"summary", "~/Out/summary.md"}}, {"~/Out/summary.md"}}),
         made("stop", FailStep{"Nothing to summarise."})},
        1);
}

class StepInspectorShotsTest : public StudioTest {
protected:
    void shot(const std::string& name, const std::string& step, int height,
              const std::function<void(StepInspector&)>& prepare = {}) {
        ui::test::renderBoth("inspector-" + name, {440, height}, [&]() -> QWidget* {
            auto* inspector = new StepInspector(*model, step);
            inspector->setMinimumSize(440, height);
            if (prepare)
                prepare(*inspector);
            return inspector;
        });
    }
};

TEST_F(StepInspectorShotsTest, RendersEveryKindInBothAppearances) {
    store(document("elsewhere", {setStep("x")}));
    opened(gallery());
    auto edited = *model->document();
    edited.spec.steps.push_back(made("ghost", ToolStep{"gone.tool", {{"target", "~/x"}, {"level", 3}}}));
    model->apply(edited);

    const std::map<std::string, int> heights{
        {"fetch", 1500}, {"each1", 1080}, {"wait", 760},   {"gate", 760},   {"loop1", 820},
        {"ask", 1400},   {"route", 1200}, {"fan", 900},    {"tell", 800},   {"check", 900},
        {"shape", 800},  {"verify", 1100}, {"nested", 900}, {"result", 940}, {"stop", 760},
        {"ghost", 900}};
    for (const auto& [step, height] : heights)
        shot(step, step, height, [&](StepInspector& inspector) {
            EXPECT_NE(inspector.findChild<QWidget*>("workflow.inspector.header"), nullptr) << step;
            EXPECT_NE(inspector.findChild<QWidget*>("workflow.inspector.flowSection"), nullptr) << step;
        });

    shot("refusal", "check", 900, [](StepInspector& inspector) {
        for (auto* field : inspector.findChildren<CommitField*>())
            if (field->editor()->objectName() == "workflow.inspector.id") {
                qobject_cast<QLineEdit*>(field->editor())->setText("tell");
                field->apply();
                EXPECT_TRUE(field->error().has_value());
            }
    });

    // Followed run: the step failed twice with a note and an error.
    auto& store = services->store();
    const Date t0 = Date::now().addingSeconds(-60);
    RunRecord record;
    record.id = "shown";
    record.kind = "workflow";
    record.title = "Gallery (dry run)";
    record.workflowID = "gallery";
    record.status = RunStatus::failed;
    record.queuedAt = t0;
    record.endedAt = t0.addingSeconds(9);
    store.saveRun(record);
    RunEvent finished;
    finished.id = "e1";
    finished.runID = "shown";
    finished.kind = RunEvent::Kind::stepFinished;
    finished.stepID = "wait";
    finished.timestamp = t0.addingSeconds(3);
    finished.data = JSONValue(JSONValue::Object{{"status", "failed"}, {"attempts", 2}, {"error", "The disk is full."},
                                                {"note", "Retried once after 2 s."}, {"durationMs", 1500}});
    store.append(finished);
    await([&](auto done) { model->attach("shown", done); });
    shot("run", "wait", 1100, [](StepInspector& inspector) {
        EXPECT_NE(inspector.findChild<QWidget*>("workflow.inspector.runSection"), nullptr);
        EXPECT_EQ(inspector.findChild<QLabel*>("workflow.inspector.run.note")->text(), "Retried once after 2 s.");
    });

    StepRunInfo info;
    info.status = StepStatus::succeeded;
    info.attempts = 1;
    info.instances = 4;
    info.startedAt = t0;
    info.endedAt = t0.addingSeconds(1.2);
    JSONValue::Array entries;
    for (int i = 0; i < 40; ++i)
        entries.push_back(JSONValue(JSONValue::Object{{"name", "file" + std::to_string(i) + ".pdf"}, {"size", i * 1024}}));
    info.output = StepOutput(JSONValue(JSONValue::Object{{"entries", JSONValue(std::move(entries))}, {"count", 40}}));
    ui::test::renderBoth("inspector-run-output", {440, 420}, [&]() -> QWidget* {
        auto* holder = new QWidget;
        auto* column = new QVBoxLayout(holder);
        auto* section = new InspectorSection("In the selected run", holder);
        section->content()->addWidget(makeRunSection(InspectorRules::runLines(info, false, true)));
        column->addWidget(section);
        column->addStretch(1);
        EXPECT_NE(holder->findChild<QPlainTextEdit*>("workflow.inspector.run.output"), nullptr);
        return holder;
    });
}

} // namespace
} // namespace tarq::features::workflow::test
