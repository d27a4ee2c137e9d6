#include "features/workflow/tests/RunFixture.h"

#include "features/workflow/inspector/FormControls.h"
#include "features/workflow/studio/RunControls.h"
#include "features/workflow/studio/RunDrawer.h"

#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/RunEventRow.h"
#include "ui/ShotRenderer.h"
#include "ui/manage/AuditList.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "services/RunManager.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QToolButton>

#include <filesystem>
#include <fstream>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::StepStatus;

TEST(DrawerTabStateTest, SwitchesOnlyOnTheChangesThatAskForIt) {
    using Signals = DrawerSignals;
    // Opening: an outcome or an ended record shows the outcome first.
    EXPECT_EQ(DrawerTabState(Signals{}).tab(), DrawerTab::events);
    EXPECT_EQ(DrawerTabState(Signals{.outcomeRunID = "r"}).tab(), DrawerTab::summary);
    EXPECT_EQ(DrawerTabState(Signals{.recordFinished = true}).tab(), DrawerTab::summary);
    // Already waiting for the person when opened (the run reached its gate
    // before the drawer was built): what waits shows; a pause alone moves
    // nothing until a change.
    EXPECT_EQ(DrawerTabState(Signals{.attention = 2, .paused = true, .kind = RunKind::debug}).tab(),
              DrawerTab::attention);
    EXPECT_EQ(DrawerTabState(Signals{.paused = true, .kind = RunKind::debug}).tab(),
              DrawerTab::events);

    struct Step {
        Signals now;
        DrawerTab expected;
    };
    const std::vector<std::pair<const char*, std::vector<Step>>> stories = {
        {"attention 0 to 1, then 2 to 1",
         {{{.attention = 1}, DrawerTab::attention}, {{.attention = 2}, DrawerTab::attention},
          {{.attention = 1}, DrawerTab::attention}}},
        {"a debug pause, then its end",
         {{{.paused = true, .kind = RunKind::debug}, DrawerTab::variables},
          {{.paused = false, .kind = RunKind::debug}, DrawerTab::variables}}},
        {"a pause of a plain run", {{{.paused = true, .kind = RunKind::run}, DrawerTab::events}}},
        {"the outcome arrives, then goes",
         {{{.outcomeRunID = "r"}, DrawerTab::summary}, {{}, DrawerTab::summary}}},
    };
    for (const auto& [story, steps] : stories) {
        DrawerTabState state(Signals{});
        for (const Step& step : steps) {
            state.observe(step.now);
            EXPECT_EQ(state.tab(), step.expected) << story;
        }
    }
    // Stepping keeps a debug run paused; its stop before the next step counts.
    DrawerTabState stepping(Signals{.paused = true, .waitingAt = {"first"}, .kind = RunKind::debug});
    EXPECT_FALSE(stepping.observe(Signals{.paused = true, .kind = RunKind::debug}));
    EXPECT_TRUE(stepping.observe(Signals{.paused = true, .waitingAt = {"second"}, .kind = RunKind::debug}));
    EXPECT_EQ(stepping.tab(), DrawerTab::variables);

    // A tab the person chose stays through the stops of Step over.
    DrawerTabState events(Signals{.paused = true, .waitingAt = {"first"}, .kind = RunKind::debug});
    events.choose(DrawerTab::events);
    for (const char* step : {"second", "third"})
        events.observe(Signals{.paused = true, .waitingAt = {step}, .kind = RunKind::debug});
    EXPECT_EQ(events.tab(), DrawerTab::events);

    // Less attention after the person chose a tab leaves their choice.
    DrawerTabState chosen(Signals{.attention = 2});
    chosen.choose(DrawerTab::variables);
    EXPECT_FALSE(chosen.observe(Signals{.attention = 1}));
    EXPECT_EQ(chosen.tab(), DrawerTab::variables);
}

TEST(DrawerTabStateTest, VariablesSortByBytesAndTheAttentionLabelCounts) {
    const JSONValue::Object variables{{"b", 1}, {"a", 2}, {"A", 3}, {"é", 4}, {"Z", 5}};
    EXPECT_EQ(RunDrawer::sortedNames(variables), (std::vector<std::string>{"A", "Z", "a", "b", "é"}));
    EXPECT_EQ(RunDrawer::label(DrawerTab::attention, 0), "Needs you");
    EXPECT_EQ(RunDrawer::label(DrawerTab::attention, 3), "Needs you (3)");
}

class RunScreensTest : public RunFixture {
protected:
    template <class W = QWidget> W* child(QWidget& parent, const QString& name) {
        return parent.findChild<W*>(name);
    }
    static bool visible(QWidget* widget) { return widget && widget->isVisibleTo(widget->window()); }
};

TEST_F(RunScreensTest, ControlsFollowTheModelIdleLiveAndCompact) {
    RunControls controls(*model, false);
    auto* run = child<QToolButton>(controls, "workflow.run.run");
    // No document: everything idle is disabled.
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(child<QToolButton>(controls, "workflow.run.more")->isEnabled());
    EXPECT_EQ(run->toolTip(), "Run this workflow");

    opened(document("flow", {setStep("first"), setStep("second", {"first"})}));
    EXPECT_TRUE(run->isEnabled());
    // An error: disabled, and Run says why.
    auto broken = *model->document();
    broken.spec.steps[1].needs = {"ghost"};
    model->apply(broken);
    until([&] { return !model->errors().empty(); }, "the error is diagnosed");
    EXPECT_FALSE(run->isEnabled());
    EXPECT_FALSE(child<QToolButton>(controls, "workflow.run.debug")->isEnabled());
    EXPECT_EQ(run->toolTip(), "Fix the errors before running");
    model->undo();
    until([&] { return model->errors().empty(); }, "the error goes");
    EXPECT_TRUE(run->isEnabled());
    const QStringList menu = [&] {
        QStringList texts;
        for (QAction* action : child<QMenu>(controls, "workflow.run.more.menu")->actions())
            texts << action->text();
        return texts;
    }();
    EXPECT_EQ(menu, (QStringList{"Run with options…", "Dry run with options…", "Debug with options…"}));

    // Live: a debug run paused at its first step.
    started(RunKind::debug);
    until([&] { return pausedAt("first"); }, "paused at the first step");
    EXPECT_TRUE(controls.isLive());
    EXPECT_TRUE(run->isHidden() || !run->isVisibleTo(&controls));
    EXPECT_TRUE(child<QToolButton>(controls, "workflow.run.resume")->isVisibleTo(&controls));
    EXPECT_FALSE(child<QToolButton>(controls, "workflow.run.pause")->isVisibleTo(&controls));
    EXPECT_TRUE(child<QToolButton>(controls, "workflow.run.stepOver")->isVisibleTo(&controls));
    EXPECT_EQ(child<ui::StatusBadge>(controls, "workflow.run.status")->style().label,
              ui::StatusStyle::of(RunStatus::paused).label);
    controls.setCompact(true);
    EXPECT_TRUE(child<ui::StatusBadge>(controls, "workflow.run.status")->isCompact());

    // Step over from the controls runs one step.
    child<QToolButton>(controls, "workflow.run.stepOver")->click();
    until([&] { return pausedAt("second"); }, "one step ran");
    child<QToolButton>(controls, "workflow.run.stop")->click();
    untilEnded();
    EXPECT_EQ(model->runStatus(), RunStatus::canceled);
    EXPECT_FALSE(controls.isLive());
    EXPECT_TRUE(run->isVisibleTo(&controls));
    EXPECT_TRUE(static_cast<RunButton*>(run)->isCompact());
}

// Inside a foreach each Step over says which item it stops before.
TEST_F(RunScreensTest, ThePauseInsideAForeachNamesTheItem) {
    WorkflowStep loop;
    loop.id = "loop";
    loop.kind = tarq::workflow::ForeachStep{JSONValue(JSONValue::Array{JSONValue(10), JSONValue(20), JSONValue(30)}),
                                            "item", 1, {setStep("body")}, std::nullopt};
    opened(document("items", {loop}));
    const std::string runID = started(RunKind::debug);
    until([&] { return pausedAt("loop"); }, "paused at the foreach");
    RunDrawer drawer(*model, runID);
    drawer.resize(900, 230);
    auto* line = child<QLabel>(drawer, "workflow.drawer.pausedAt");
    for (const char* expected : {"Paused before: body, item 1 of 3", "Paused before: body, item 2 of 3"}) {
        model->stepOver();
        until([&] { return line->text() == expected; }, expected);
    }
    for (bool dark : {false, true})
        ui::ShotRenderer::render(drawer, {900, 230}, dark, 0,
                                 ui::test::shotsFolder() / (std::string("run-drawer-foreach-pause") +
                                                            (dark ? "-dark.png" : "-light.png")));
    model->app().cancel(runID);
    untilEnded();

    // Nested lists name the innermost item first.
    EXPECT_EQ(pausedStepText("body", {}), "body");
    EXPECT_EQ(pausedStepText("body", {{1, 5}, {2, 200}}), "body, item 3 of 200 within item 2 of 5");
}

TEST_F(RunScreensTest, DrawerShowsVariablesOfAPausedRunAndSetsThem) {
    auto first = setStep("first");
    first.kind = tarq::workflow::SetStep{{{"b", JSONValue(true)}, {"A", JSONValue(2)}, {"a", JSONValue("x")}}};
    opened(document("flow", {first, setStep("second", {"first"})}));
    const std::string runID = started(RunKind::debug);
    until([&] { return pausedAt("first"); }, "paused at the first step");
    RunDrawer drawer(*model, runID);
    drawer.resize(900, 230);
    // Paused already when the drawer opened: it stays on the events.
    EXPECT_EQ(drawer.tab(), DrawerTab::events);
    model->stepOver();
    until([&] { return pausedAt("second"); }, "one step ran");
    EXPECT_EQ(drawer.tab(), DrawerTab::variables) << "a debug pause shows the variables";
    EXPECT_EQ(child<QLabel>(drawer, "workflow.drawer.pausedAt")->text(), "Paused before: second");
    std::vector<QString> order;
    for (auto* field : drawer.findChildren<QLineEdit*>())
        if (field->objectName().startsWith("workflow.drawer.variable."))
            order.push_back(field->objectName());
    EXPECT_EQ(order, (std::vector<QString>{"workflow.drawer.variable.A", "workflow.drawer.variable.a",
                                           "workflow.drawer.variable.b"}));
    auto* a = child<QLineEdit>(drawer, "workflow.drawer.variable.A");
    EXPECT_EQ(a->text(), "2");
    EXPECT_EQ(child<QLineEdit>(drawer, "workflow.drawer.variable.b")->text(), "true");

    a->setFocus();
    a->selectAll();
    QTest::keyClicks(a, "42");
    QTest::keyClick(a, Qt::Key_Return);
    until([&] { return model->runVariables().at("A") == JSONValue(42); }, "the variable is set");
    EXPECT_EQ(child<QLineEdit>(drawer, "workflow.drawer.variable.A")->text(), "42");

    model->resumeRun();
    untilEnded();
    EXPECT_EQ(drawer.tab(), DrawerTab::summary) << "the outcome shows when the run ends";
    EXPECT_EQ(model->runOutcome()->steps.size(), 2u);
}

TEST_F(RunScreensTest, OutcomeCountsStepsAndChecksFiles) {
    const std::string missing = (folder / "gone.md").string();
    opened(mixedOutcome("mixed", missing));
    const std::string runID = started(RunKind::run);
    untilEnded();
    RunDrawer drawer(*model, runID);
    ASSERT_EQ(drawer.tab(), DrawerTab::summary);
    QStringList pills;
    for (auto* pill : child(drawer, "workflow.drawer.statusRow")->findChildren<ui::Pill*>())
        pills << pill->text();
    EXPECT_EQ(pills, (QStringList{"2 succeeded", "1 skipped", "1 failed"}));
    EXPECT_TRUE(child(drawer, "workflow.drawer.duration"));
    EXPECT_TRUE(child(drawer, "workflow.drawer.error"));
    auto reveals = child(drawer, "workflow.drawer.artifacts")->findChildren<QToolButton*>();
    ASSERT_EQ(reveals.size(), 1);
    EXPECT_FALSE(reveals.front()->isEnabled());
    EXPECT_EQ(reveals.front()->text(), "Show in File Manager");
    EXPECT_EQ(reveals.front()->toolTip(), "The file is not there any more");

    const auto gone = [](QWidget& in) {
        for (auto* label : in.findChildren<QLabel*>())
            if (label->objectName().startsWith("workflow.drawer.gone."))
                return label;
        return static_cast<QLabel*>(nullptr);
    };
    ASSERT_TRUE(gone(drawer));
    EXPECT_EQ(gone(drawer)->text(), "No longer exists");
    EXPECT_FALSE(gone(drawer)->isHidden());

    // The file looked for again each time the tab is shown: there now, the button turns on.
    drawer.show();
    std::ofstream(missing) << "summary";
    drawer.setTab(DrawerTab::events);
    drawer.setTab(DrawerTab::summary);
    auto* reveal = child(drawer, "workflow.drawer.artifacts")->findChildren<QToolButton*>().front();
    EXPECT_TRUE(reveal->isEnabled());
    EXPECT_EQ(reveal->toolTip(), "Show this file in the file manager");
    EXPECT_TRUE(gone(drawer)->isHidden());

    // Removed while the tab shows: pressing the button finds out and turns it off.
    std::filesystem::remove(missing);
    reveal->click();
    EXPECT_FALSE(reveal->isEnabled());
    EXPECT_EQ(reveal->toolTip(), "The file is not there any more");
    EXPECT_FALSE(gone(drawer)->isHidden());
}

// An outcome of text only, in a drawer as short as the smallest window gives
// it, is scrolled from the keyboard: Tab reaches the page, named, and the
// arrows move it; once all of it shows it is no stop.
TEST_F(RunScreensTest, AnOutcomeOfTextOnlyScrollsByKeyboardInAShortDrawer) {
    auto failing = setStep("failing", {"first"});
    std::string reason = "The report could not be written:";
    for (int line = 1; line <= 12; ++line)
        reason += " the folder of part " + std::to_string(line) + " is read-only.";
    failing.kind = tarq::workflow::FailStep{reason};
    opened(document("texts", {setStep("first"), failing}));
    const std::string runID = started(RunKind::run);
    untilEnded();
    RunDrawer drawer(*model, runID);
    ASSERT_EQ(drawer.tab(), DrawerTab::summary);
    drawer.resize(640, 170);
    drawer.show();
    ASSERT_TRUE(ui::test::activate(drawer));
    auto* page = child<QScrollArea>(drawer, "workflow.drawer.summary");
    ASSERT_NE(page, nullptr);
    ASSERT_TRUE(QTest::qWaitFor([&] { return page->focusPolicy() == Qt::StrongFocus; }, 60000))
        << "the outcome is " << page->widget()->height() << " px high in a page of "
        << page->height();
    EXPECT_EQ(page->accessibleName(), "Outcome");
    child(drawer, "workflow.drawer.tabs")->setFocus();
    for (int stop = 0; stop < 8 && QApplication::focusWidget() != page; ++stop)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), page);
    QTest::keyClick(page, Qt::Key_Down);
    EXPECT_GT(page->verticalScrollBar()->value(), 0);
    // The page with the focus, as it shows.
    std::filesystem::create_directories(ui::test::shotsFolder());
    drawer.grab().save(QString::fromStdString((ui::test::shotsFolder() / "drawer-outcome-focused.png").string()));

    drawer.resize(640, 900);
    EXPECT_TRUE(QTest::qWaitFor([&] { return page->focusPolicy() == Qt::NoFocus; }, 60000));
}

// A workflow writing one file into the test's folder, declaring that folder.
std::string writing(const std::string& id, const std::filesystem::path& target) {
    return "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: " + id + ", name: Writes}\n"
           "spec:\n  permissions:\n    filesystem: {write: [\"" + target.parent_path().string() + "\"]}\n"
           "  steps:\n    - id: write\n      tool: filesystem.write\n"
           "      with: {path: \"" + target.string() + "\", content: written, overwrite: true}\n";
}

QStringList bannerTexts(QWidget& in, const QString& name) {
    QStringList texts;
    for (auto* banner : in.findChildren<ui::Banner*>(name))
        for (auto* label : banner->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                texts << label->text();
    return texts;
}

TEST_F(RunScreensTest, OutcomeNamesTheFilesTheRunWroteAndTheRefusalInThePersonsWords) {
    const auto target = folder / "written.txt";
    store(writing("writes", target));
    reload("writes");
    started(RunKind::run);
    untilEnded();
    ASSERT_EQ(model->runStatus(), RunStatus::succeeded) << bannerText();
    {
        RunDrawer drawer(*model, *model->activeRunID());
        auto* changes = child(drawer, "workflow.drawer.changes");
        ASSERT_TRUE(changes) << "a run that wrote a file says so";
        QStringList lines;
        for (auto* label : changes->findChildren<QLabel*>())
            lines << label->text();
        EXPECT_TRUE(lines.join('\n').contains(QString::fromStdString(target.filename().string()))) << lines.join('|').toStdString();
        EXPECT_FALSE(child(drawer, "workflow.drawer.nothingRecorded"));
    }

    // Run again without the acceptance and decline: the reason is the person's own.
    workflows().revokeAcceptance("writes");
    std::optional<std::optional<std::string>> asked;
    model->start(RunKind::run, {}, std::nullopt, false, [&](auto id) { asked = std::move(id); });
    until([&] { return asked.has_value() && !app->pendingApprovals().empty(); }, "the write asks");
    app->resolve(app->pendingApprovals().front(), ApprovalResponse::Deny{""});
    untilEnded();
    RunDrawer drawer(*model, *model->activeRunID());
    EXPECT_EQ(bannerTexts(drawer, "workflow.drawer.error"),
              QStringList{"Step “write” · Not approved: filesystem.write was not approved. You declined it."});
}

// Steps that fail side by side each have their line; one whose failure the run
// went past has none.
TEST_F(RunScreensTest, OutcomeListsEveryFailedStepOnce) {
    auto failing = [](const std::string& id, const std::string& message) {
        auto step = setStep(id);
        step.kind = tarq::workflow::FailStep{message};
        return step;
    };
    auto tolerated = failing("tolerated", "Tolerated.");
    tolerated.continueOnError = true;
    opened(document("twofail", {failing("left", "Left broke."), failing("right", "Right broke."),
                                tolerated, setStep("after", {"left"})}));
    const std::string runID = started(RunKind::run);
    untilEnded();
    ASSERT_EQ(model->runStatus(), RunStatus::failed);
    RunDrawer drawer(*model, runID);
    QStringList shown = bannerTexts(drawer, "workflow.drawer.error");
    shown.sort();
    EXPECT_EQ(shown, (QStringList{"Step “left” · Failed: Left broke.",
                                  "Step “right” · Failed: Right broke."}));
    // The tolerated failure is counted apart from those that failed the run.
    const auto* failedCount = drawer.findChild<ui::Pill*>("workflow.drawer.count.failed");
    const auto* wentPast = drawer.findChild<ui::Pill*>("workflow.drawer.count.wentPast");
    ASSERT_TRUE(failedCount && wentPast);
    EXPECT_EQ(failedCount->text(), "2 failed");
    EXPECT_EQ(wentPast->text(), "1 failed, the run went on");
    for (bool dark : {false, true})
        ui::ShotRenderer::render(drawer, QSize(420, 300), dark, 0.1,
                                 ui::test::shotsFolder() / (std::string("run-drawer-two-failures") +
                                                            (dark ? "-dark.png" : "-light.png")));
}

// Denied from its card, an approval step says who denied it, and the audit
// trail lists the question and the refusal.
TEST_F(RunScreensTest, ADeniedApprovalStepSaysWhoDeniedItAndTheAuditTrailHasIt) {
    store("apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: asks, name: Asks}\n"
          "spec:\n  steps:\n    - {id: gate, approval: \"Go on?\"}\n");
    reload("asks");
    std::optional<std::optional<std::string>> asked;
    model->start(RunKind::run, {}, std::nullopt, false, [&](auto id) { asked = std::move(id); });
    until([&] { return asked.has_value() && *asked && !app->pendingApprovals().empty(); }, "the gate asks");
    const std::string runID = **asked;
    app->resolve(app->pendingApprovals().front(), ApprovalResponse::Deny{""});
    untilEnded();
    ASSERT_EQ(model->runStatus(), RunStatus::failed);
    RunDrawer drawer(*model, runID);
    EXPECT_EQ(bannerTexts(drawer, "workflow.drawer.error"), QStringList{"Step “gate” · Denied by you"});
    for (bool dark : {false, true})
        ui::ShotRenderer::render(drawer, QSize(420, 300), dark, 0.1,
                                 ui::test::shotsFolder() /
                                     (std::string("drawer-denied-by-you-") + (dark ? "dark.png" : "light.png")));

    const auto gateEntries = [&] {
        std::vector<AuditEntry> found;
        for (auto& entry : services->audit().entries(100))
            if (entry.runID == runID && entry.toolID == "workflow.approval")
                found.push_back(std::move(entry));
        return found;
    };
    until([&] { return gateEntries().size() == 2; }, "the question and the answer are recorded");
    const auto entries = gateEntries();
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].kind, AuditEntry::Kind::approvalRequested);
    EXPECT_EQ(entries[0].detail, "Go on?");
    EXPECT_EQ(entries[1].kind, AuditEntry::Kind::approvalDenied);
    EXPECT_EQ(entries[1].tier, ApprovalTier::consequential);
    EXPECT_EQ(ui::AuditList::shownDetail(entries[1], ""), "You declined it.");
}

// Stop the run says who stopped it, in the outcome as in the timeline; a stop
// is news there, not an error.
TEST_F(RunScreensTest, StopTheRunSaysWhoStoppedIt) {
    RunControls controls(*model, false);
    opened(document("flow", {setStep("first"), setStep("second", {"first"})}));
    const std::string runID = started(RunKind::debug);
    until([&] { return pausedAt("first"); }, "paused at the first step");
    child<QToolButton>(controls, "workflow.run.stop")->click();
    untilEnded();
    ASSERT_EQ(model->runStatus(), RunStatus::canceled);
    RunDrawer drawer(*model, runID);
    EXPECT_EQ(bannerTexts(drawer, "workflow.drawer.error"), QStringList{"Stopped by you."});
    const auto banners = drawer.findChildren<ui::Banner*>("workflow.drawer.error");
    ASSERT_EQ(banners.size(), 1);
    EXPECT_EQ(banners.front()->kind(), ui::BannerKind::info);
    EXPECT_FALSE(child(drawer, "workflow.drawer.nothingRecorded"));
    QStringList said;
    for (const auto& event : services->store().events(runID, 0, 1000))
        said << ui::EventRowContent::of(event).text;
    EXPECT_TRUE(said.contains("Stopped by you.")) << said.join('|').toStdString();
    for (bool dark : {false, true})
        ui::ShotRenderer::render(drawer, QSize(420, 300), dark, 0.1,
                                 ui::test::shotsFolder() /
                                     (std::string("drawer-stopped-by-you-") + (dark ? "dark.png" : "light.png")));
}

TEST_F(RunScreensTest, EmergencyStopWhileAnApprovalWaitsIsNamedAndItsBannerGoesWithTheNextRun) {
    const auto target = folder / "stopped.txt";
    store(writing("stops", target));
    reload("stops");
    std::optional<std::optional<std::string>> asked;
    model->start(RunKind::run, {}, std::nullopt, false, [&](auto id) { asked = std::move(id); });
    until([&] { return asked.has_value() && *asked && !app->pendingApprovals().empty(); }, "the write asks");
    const std::string runID = **asked;
    app->emergencyStop();
    untilEnded();
    until([&] { return !app->isStopping(); }, "the stop returns");
    EXPECT_EQ(model->runStatus(), RunStatus::canceled);
    EXPECT_EQ(bannerText(), ui::AppModel::kEmergencyStopText);

    std::vector<std::string> texts;
    const auto events = services->store().events(runID, 0, 1000);
    for (const auto& event : events)
        texts.push_back(event.text);
    EXPECT_EQ(ui::emergencyStopAnswers(events).size(), 1u)
        << "the waiting write was taken away by the stop";
    EXPECT_NE(std::ranges::find(texts, std::string(services::RunManager::kEmergencyStopReason)), texts.end())
        << "the timeline names the stop";
    for (const auto& text : texts)
        EXPECT_EQ(text.find("Nobody answered"), std::string::npos) << text;
    RunDrawer drawer(*model, runID);
    EXPECT_EQ(bannerTexts(drawer, "workflow.drawer.error"), QStringList{"Stopped by the emergency stop."});

    // Starting something new puts the stop behind the person.
    started(RunKind::run);
    EXPECT_EQ(bannerText(), "");
    untilEnded();
}

} // namespace
} // namespace tarq::features::workflow::test
