#include "features/runs/RecoverySheet.h"

#include "features/runs/tests/RunsFixture.h"

#include "services/StoreCheckpoints.h"
#include "services/StoreWorkflowCheckpoints.h"

#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <atomic>
#include <future>
#include <stdexcept>

namespace tarq::features::runs::test {
namespace {

class RecoverySheetTest : public RunsFixture {
protected:
    RunRecord interrupted(std::string id, std::string kind) {
        auto run = sampleRun(std::move(id), "Weekly report", RunStatus::recoveryRequired, kT0,
                             std::move(kind));
        store().writeRun(run, kT0);
        return run;
    }

    std::unique_ptr<RecoverySheet> open(const RunRecord& run) {
        RecoveryServices recording{*app, store(),
                                   [this](const std::string& id, agent::InFlightResolution how) {
                                       if (failWith)
                                           throw std::runtime_error(*failWith);
                                       agentResumes.emplace_back(id, how);
                                   },
                                   [this](const std::string& id, const auto& resolutions) {
                                       if (failWith)
                                           throw std::runtime_error(*failWith);
                                       workflowResumes.emplace_back(id, resolutions);
                                   }};
        auto sheet = std::make_unique<RecoverySheet>(run, recording);
        QSignalSpy loaded(sheet.get(), &RecoverySheet::loaded);
        EXPECT_TRUE(loaded.wait(30000));
        return sheet;
    }

    static bool resume(RecoverySheet& sheet, QPushButton* button) {
        QSignalSpy finished(&sheet, &RecoverySheet::resumeFinished);
        button->click();
        EXPECT_TRUE(finished.wait(30000));
        return finished.first().first().toBool();
    }

    template <class T> static T* child(QWidget& view, const char* name) {
        return view.findChild<T*>(QString::fromLatin1(name));
    }

    void saveWorkflowCheckpoint(const std::string& runID, std::vector<workflow::InFlightStep> steps) {
        workflow::WorkflowCheckpoint checkpoint;
        checkpoint.runID = runID;
        checkpoint.workflowID = "report";
        checkpoint.sequence = 1;
        checkpoint.results["fetch"] = {};
        checkpoint.results["parse"] = {};
        checkpoint.inFlight = std::move(steps);
        services::StoreWorkflowCheckpoints(store()).save(checkpoint);
    }

    std::optional<std::string> failWith;
    std::vector<std::pair<std::string, agent::InFlightResolution>> agentResumes;
    std::vector<std::pair<std::string, std::map<std::string, workflow::InFlightResolution>>>
        workflowResumes;
};

TEST_F(RecoverySheetTest, WithoutACheckpointItCanOnlyBeClosed) {
    const auto run = interrupted("no-checkpoint", "agent");
    RecoveryServices none{*app, store(), nullptr, nullptr};
    RecoverySheet sheet(run, none);
    QSignalSpy loaded(&sheet, &RecoverySheet::loaded);
    EXPECT_NE(child<QLabel>(sheet, "recovery.reading"), nullptr);
    shoot(sheet, {RecoverySheet::kWidth, 260}, "recovery-reading", 0);
    ASSERT_TRUE(!loaded.isEmpty() || loaded.wait(30000));
    EXPECT_NE(child<QWidget>(sheet, "recovery.noCheckpoint"), nullptr);
    EXPECT_NE(child<QPushButton>(sheet, "recovery.close"), nullptr);
    EXPECT_EQ(child<QPushButton>(sheet, "recovery.continue"), nullptr);
    EXPECT_EQ(child<QPushButton>(sheet, "recovery.resumeWorkflow"), nullptr);
    shoot(sheet, {RecoverySheet::kWidth, heightAt(sheet, RecoverySheet::kWidth)}, "recovery-no-checkpoint");
}

TEST_F(RecoverySheetTest, AnAgentRunContinuesTreatingItsLastActionAsUnknown) {
    const auto run = interrupted("agent-run", "agent");
    agent::AgentCheckpoint checkpoint;
    checkpoint.runID = run.id;
    checkpoint.turn = 0;
    checkpoint.inFlightCall = ToolCall{};
    checkpoint.inFlightCall->toolID = "files.move";
    services::StoreCheckpoints(store()).save(checkpoint);

    auto sheet = open(run);
    const auto labels = sheet->findChildren<QLabel*>();
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* label) {
        return label->text().contains("carries on from turn 0. Approvals are asked again.");
    }));
    EXPECT_TRUE(std::ranges::any_of(labels, [](QLabel* label) {
        return label->text().contains("\u201Cfiles.move\u201D had started");
    }));
    shoot(*sheet, {RecoverySheet::kWidth, heightAt(*sheet, RecoverySheet::kWidth)}, "recovery-agent");

    // Escape does not close the agent's choices.
    sheet->show();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());

    failWith = "Today's spending limit is reached (key sk-live-0123456789abcdef0123).";
    EXPECT_FALSE(resume(*sheet, child<QPushButton>(*sheet, "recovery.continue")));
    ASSERT_NE(child<QWidget>(*sheet, "recovery.failure"), nullptr);
    EXPECT_TRUE(child<QPushButton>(*sheet, "recovery.continue")->isEnabled());

    failWith.reset();
    EXPECT_TRUE(resume(*sheet, child<QPushButton>(*sheet, "recovery.continue")));
    ASSERT_EQ(agentResumes.size(), 1u);
    EXPECT_EQ(agentResumes[0].second, agent::InFlightResolution::treatAsUnknown);
    EXPECT_EQ(app->selectedRunID(), run.id);
    EXPECT_EQ(app->section(), ui::AppSection::runs);
    EXPECT_EQ(child<QWidget>(*sheet, "recovery.failure"), nullptr) << "the retry cleared it";
}

TEST_F(RecoverySheetTest, ItsCloseAlwaysWorksAndAResumeStillOpensItsRun) {
    const auto run = interrupted("closed-early", "agent");
    agent::AgentCheckpoint checkpoint;
    checkpoint.runID = run.id;
    services::StoreCheckpoints(store()).save(checkpoint);

    // While the checkpoints are read.
    {
        RecoveryServices none{*app, store(), nullptr, nullptr};
        RecoverySheet reading(run, none);
        reading.show();
        ASSERT_FALSE(reading.isLoaded());
        reading.close();
        EXPECT_FALSE(reading.isVisible()) << "closed while reading";
    }

    // The agent's cards; Escape still leaves them, the title bar's close does not.
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> called = false;
    RecoveryServices held{*app, store(),
                          [&](const std::string&, agent::InFlightResolution) {
                              called = true;
                              released.wait();
                          },
                          nullptr};
    auto sheet = std::make_unique<RecoverySheet>(run, held);
    QSignalSpy loaded(sheet.get(), &RecoverySheet::loaded);
    ASSERT_TRUE(loaded.wait(30000));
    sheet->show();
    QTest::keyClick(sheet.get(), Qt::Key_Escape);
    EXPECT_TRUE(sheet->isVisible());
    sheet->close();
    EXPECT_FALSE(sheet->isVisible()) << "closed with the agent's cards";

    // Closed (and gone, as its presenter deletes it) while the resume runs.
    sheet->show();
    child<QPushButton>(*sheet, "recovery.continue")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return called.load(); }, 30000));
    sheet->close();
    sheet.reset();
    release.set_value();
    EXPECT_TRUE(QTest::qWaitFor([&] { return app->selectedRunID() == run.id; }, 30000))
        << "the resumed run is opened";
    EXPECT_EQ(app->section(), ui::AppSection::runs);
}

TEST_F(RecoverySheetTest, AWorkflowResumesOnlyOnceEveryUndecidedStepIsChosen) {
    const auto run = interrupted("workflow-run", "workflow");
    saveWorkflowCheckpoint(run.id, {{"send#0", "send", "tool", false, false},
                                    {"copy#0", "copy", "tool", false, false},
                                    {"read#0", "read", "tool", true, false},
                                    {"loop#0", "loop", "forEach", false, true}});
    auto sheet = open(run);
    auto* resumeButton = child<QPushButton>(*sheet, "recovery.resumeWorkflow");
    ASSERT_NE(resumeButton, nullptr);
    EXPECT_EQ(child<QLabel>(*sheet, "recovery.finishedSteps")->text(),
              "2 steps had finished and will not run again.");
    EXPECT_EQ(child<QComboBox>(*sheet, "recovery.step.read"), nullptr) << "idempotent";
    EXPECT_EQ(child<QComboBox>(*sheet, "recovery.step.loop"), nullptr) << "a container";
    auto* send = child<QComboBox>(*sheet, "recovery.step.send");
    auto* copy = child<QComboBox>(*sheet, "recovery.step.copy");
    ASSERT_TRUE(send && copy);
    EXPECT_EQ(send->accessibleName(), "Decision for send");
    EXPECT_FALSE(resumeButton->isEnabled());
    shoot(*sheet, {RecoverySheet::kWidth, heightAt(*sheet, RecoverySheet::kWidth)}, "recovery-workflow");

    send->setCurrentIndex(1);
    EXPECT_FALSE(resumeButton->isEnabled());
    copy->setCurrentIndex(2);
    EXPECT_TRUE(resumeButton->isEnabled());
    copy->setCurrentIndex(0);
    EXPECT_FALSE(resumeButton->isEnabled());
    copy->setCurrentIndex(2);

    EXPECT_TRUE(resume(*sheet, resumeButton));
    ASSERT_EQ(workflowResumes.size(), 1u);
    const auto& sent = workflowResumes[0].second;
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent.at("send#0"), workflow::InFlightResolution::rerun());
    EXPECT_EQ(sent.at("copy#0"), workflow::InFlightResolution::markSucceeded(JSONValue()));
}

TEST_F(RecoverySheetTest, ARunResumedMeanwhileIsNotResumedAgain) {
    auto run = interrupted("twice", "workflow");
    saveWorkflowCheckpoint(run.id, {});
    auto sheet = open(run);
    EXPECT_NE(child<QLabel>(*sheet, "recovery.noDecision"), nullptr);
    auto* resumeButton = child<QPushButton>(*sheet, "recovery.resumeWorkflow");
    ASSERT_TRUE(resumeButton->isEnabled());

    run.status = RunStatus::running; // another window resumed it
    store().writeRun(run, kT0);
    EXPECT_FALSE(resume(*sheet, resumeButton));
    EXPECT_TRUE(workflowResumes.empty());
    EXPECT_FALSE(resumeButton->isEnabled());
    EXPECT_NE(child<QWidget>(*sheet, "recovery.failure"), nullptr);
    EXPECT_TRUE(child<QPushButton>(*sheet, "recovery.leave")->isEnabled());
}

// "Leave it stopped" ends the run as left, so that it no longer counts as
// waiting for recovery; a checkpoint with no finished step says so in words.
TEST_F(RecoverySheetTest, LeavingARunStoppedEndsItsWaitForRecovery) {
    for (const std::string kind : {"agent", "workflow"}) {
        SCOPED_TRACE(kind);
        auto run = interrupted("left-" + kind, kind);
        // As the start marks a run that was going: not ended.
        run.endedAt.reset();
        store().writeRun(run, kT0);
        if (kind == "agent") {
            agent::AgentCheckpoint checkpoint;
            checkpoint.runID = run.id;
            services::StoreCheckpoints(store()).save(checkpoint);
        } else {
            workflow::WorkflowCheckpoint checkpoint;
            checkpoint.runID = run.id;
            checkpoint.workflowID = "report";
            checkpoint.sequence = 1;
            services::StoreWorkflowCheckpoints(store()).save(checkpoint);
        }
        auto sheet = open(run);
        if (kind == "workflow") {
            EXPECT_EQ(child<QLabel>(*sheet, "recovery.finishedSteps")->text(), "No step had finished yet.");
        }
        sheet->show();
        QSignalSpy closed(sheet.get(), &QDialog::finished);
        child<QPushButton>(*sheet, "recovery.leave")->click();
        ASSERT_TRUE(!closed.isEmpty() || closed.wait(30000));
        const auto stored = store().run(run.id);
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->status, RunStatus::canceled);
        EXPECT_EQ(stored->errorSummary, std::optional<std::string>(kLeftStoppedText));
        EXPECT_TRUE(stored->endedAt.has_value());
        EXPECT_TRUE(agentResumes.empty() && workflowResumes.empty());
    }
}

// A run another live process holds, or one settled meanwhile, is not left
// stopped: the sheet stays open with its choices and says why; once the
// other process lets the run go, leaving it works.
TEST_F(RecoverySheetTest, LeavingARunItCannotEndSaysWhyAndKeepsTheSheet) {
    auto run = interrupted("held", "agent");
    run.endedAt.reset();
    store().writeRun(run, kT0);
    agent::AgentCheckpoint checkpoint;
    checkpoint.runID = run.id;
    services::StoreCheckpoints(store()).save(checkpoint);
    auto sheet = open(run);
    sheet->show();
    QSignalSpy closed(sheet.get(), &QDialog::finished);
    auto* leave = child<QPushButton>(*sheet, "recovery.leave");
    auto* resume = child<QPushButton>(*sheet, "recovery.continue");
    ASSERT_TRUE(resume);
    const auto failureText = [&] {
        QStringList texts;
        if (auto* banner = child<QWidget>(*sheet, "recovery.failure"))
            for (auto* label : banner->findChildren<QLabel*>())
                texts << label->text();
        return texts.join(QChar('|'));
    };

    persistence::TARQStore other(*store().url()); // another process on the data folder
    store().releaseRun(run.id);
    ASSERT_TRUE(other.claimRun(run.id));
    leave->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failureText().isEmpty(); }, 30000));
    EXPECT_TRUE(failureText().contains(
        "Another window or process of TARQ OS Automation is working on this run, so it "
        "was not left stopped. Try again once it lets the run go."))
        << failureText().toStdString();
    EXPECT_TRUE(closed.isEmpty());
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(leave->isEnabled());
    EXPECT_TRUE(resume->isEnabled());
    EXPECT_EQ(store().run(run.id)->status, RunStatus::recoveryRequired);
    shoot(*sheet, QSize(sheet->width(), 480), "recovery-held-elsewhere");

    ASSERT_TRUE(other.releaseRun(run.id));
    leave->click();
    ASSERT_TRUE(!closed.isEmpty() || closed.wait(30000));
    EXPECT_EQ(store().run(run.id)->status, RunStatus::canceled);

    // Settled meanwhile: said so, and only closing is left.
    auto settled = interrupted("settled", "agent");
    checkpoint.runID = settled.id;
    services::StoreCheckpoints(store()).save(checkpoint);
    sheet = open(settled);
    sheet->show();
    settled.status = RunStatus::succeeded;
    store().writeRun(settled, kT0);
    child<QPushButton>(*sheet, "recovery.leave")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !failureText().isEmpty(); }, 30000));
    EXPECT_TRUE(failureText().contains("This run is no longer waiting to be recovered: it was "
                                       "resumed or settled meanwhile."))
        << failureText().toStdString();
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_FALSE(child<QPushButton>(*sheet, "recovery.continue")->isEnabled());
}

TEST(RecoveryRulesTest, UndecidedStepsAndTheirResolutions) {
    EXPECT_TRUE(undecidedSteps(std::nullopt).empty());
    workflow::WorkflowCheckpoint checkpoint;
    checkpoint.inFlight = {{"a#0", "a", "tool", false, false}, {"b#0", "b", "tool", true, false}};
    const auto undecided = undecidedSteps(checkpoint);
    ASSERT_EQ(undecided.size(), 1u);
    EXPECT_FALSE(canResumeWorkflow(undecided, {}));
    EXPECT_TRUE(canResumeWorkflow({}, {}));
    EXPECT_TRUE(resolutionsFor({}, {}).empty());
    EXPECT_EQ(resolutionsFor(undecided, {{"a#0", false}}).at("a#0"),
              workflow::InFlightResolution::markSucceeded(JSONValue()));
}

} // namespace
} // namespace tarq::features::runs::test
