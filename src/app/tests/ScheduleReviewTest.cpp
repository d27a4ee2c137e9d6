// "Review the permissions" in a schedule's enable question, across the two
// sections it joins: the Scheduler asks, the Workflow Studio reviews.

#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/StoredSamples.h"

#include "features/scheduler/SchedulerView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/Background.h"
#include "ui/ConfirmDialog.h"
#include "ui/SwitchToggle.h"
#include "ui/tests/Shots.h"

#include "persistence/TARQStore.h"
#include "services/StoreScheduleStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::workflow::PermissionReviewSheet;
using features::workflow::StudioContent;
using features::workflow::WorkflowStudioModel;

bool eventually(const std::function<bool()>& condition) {
    return QTest::qWaitFor(condition, 30000);
}

struct ScheduleReviewTest : testing::Test {
    fixtures::BootedShell shell;
    std::unique_ptr<RootView> window;

    services::TARQServices& container() { return *shell.services->container(); }

    void SetUp() override {
        ASSERT_NE(shell.services->container(), nullptr);
        // The starter reads a folder: a permission nobody has accepted.
        fixtures::storeWorkflow(container(), "report", "Weekly report");
        scheduler::Schedule schedule;
        schedule.id = "weekly";
        schedule.workflowID = "report";
        schedule.name = "Every Monday";
        schedule.trigger = scheduler::TriggerCases::Cron{"0 9 * * 1", std::nullopt};
        schedule.enabled = false;
        schedule.createdAt = Date::now();
        container().workflows().scheduleStore().saveSchedule(schedule);
        window = std::make_unique<RootView>(*shell.model, shell.services.get(),
                                            BackgroundAgentControl{}, SidebarMemory{});
        window->resize(1320, 840);
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    }
    void TearDown() override {
        window.reset();
        ui::backgroundPool().waitForDone();
    }

    // Flips the schedule on in the Scheduler: the question it asks.
    ui::ConfirmDialog* askToEnable() {
        shell.model->setSection(ui::AppSection::scheduler);
        ui::SwitchToggle* toggle = nullptr;
        if (!eventually([&] {
                return (toggle =
                            window->screen()->findChild<ui::SwitchToggle*>("scheduler.enabled"));
            }))
            return nullptr;
        toggle->click();
        ui::ConfirmDialog* question = nullptr;
        eventually([&] {
            return (question = window->screen()->findChild<ui::ConfirmDialog*>(
                        "scheduler.enableWarning")) &&
                   question->isVisible();
        });
        return question;
    }
    // "Review the permissions" in the question: the studio's review over the workflow.
    QDialog* review(ui::ConfirmDialog& question) {
        question.findChild<QPushButton*>("scheduler.enableWarning.review")->click();
        EXPECT_EQ(shell.model->section(), ui::AppSection::workflows);
        StudioContent* content = nullptr;
        QDialog* sheet = nullptr;
        eventually([&] {
            content = window->screen()->findChild<StudioContent*>();
            return content && (sheet = content->permissionReview()) && sheet->isVisible() &&
                   sheet->findChild<QWidget*>("workflow.review.grants");
        });
        return sheet;
    }
    WorkflowStudioModel& studio() { return window->screen()->findChild<StudioContent*>()->model(); }
    bool accepted() {
        return !container().workflows().permissionReview("report", {}).needsAcceptance();
    }
};

TEST_F(ScheduleReviewTest, ReviewsTheSavedVersionAndKeepsUnsavedEditsWithoutRunningAnything) {
    // Without edits: the review opens; Cancel accepts nothing.
    ui::ConfirmDialog* question = askToEnable();
    ASSERT_NE(question, nullptr);
    EXPECT_EQ(question->findChild<QWidget*>("scheduler.enableWarning.unsaved"), nullptr);
    QDialog* sheet = review(*question);
    ASSERT_NE(sheet, nullptr) << "the studio opens the review of the workflow";
    EXPECT_EQ(studio().workflowID(), "report");
    for (const char* start : {"workflow.review.run", "workflow.review.askEachTime"})
        EXPECT_FALSE(sheet->findChild<QWidget*>(start)->isVisible())
            << start << ": a review that starts no run";
    sheet->findChild<QPushButton*>("workflow.review.cancel")->click();
    ASSERT_TRUE(eventually([&] {
        return window->screen()->findChild<StudioContent*>()->permissionReview() == nullptr;
    }));
    EXPECT_FALSE(accepted());

    // With an unsaved rename in the studio, the question says what becomes of it.
    ASSERT_FALSE(studio().updateDocument(
        [](auto& document) { document.metadata.name = "Renamed, unsaved"; }));
    ASSERT_TRUE(studio().isDirty());
    question = askToEnable();
    ASSERT_NE(question, nullptr);
    auto* unsaved = question->findChild<QWidget*>("scheduler.enableWarning.unsaved");
    ASSERT_NE(unsaved, nullptr);
    EXPECT_TRUE(unsaved->isVisible());
    question->grab().save(
        QString::fromStdString((ui::test::shotsFolder() / "schedule-enable-unsaved.png").string()));
    sheet = review(*question);
    ASSERT_NE(sheet, nullptr) << "the review opens although the workflow has unsaved edits";
    EXPECT_EQ(sheet->findChild<QLabel*>("workflow.review.name")->text(), "Weekly report")
        << "the saved version";
    ui::test::renderBoth("schedule-permission-review", {600, 560}, [&]() -> QWidget* {
        auto* shown = new PermissionReviewSheet(studio(), PermissionReviewSheet::ReviewOnly{});
        eventually([&] { return !shown->isReviewing() && shown->review(); });
        return shown;
    });

    // Accepting stores the grants for scheduled runs and nothing else: no
    // save, no run, the edits still on the canvas, the schedule still off.
    auto* accept = sheet->findChild<QPushButton*>("workflow.review.accept");
    ASSERT_TRUE(eventually([&] { return accept->isVisible() && accept->isEnabled(); }));
    accept->click();
    ASSERT_TRUE(eventually(
        [&] { return sheet->findChild<QWidget*>("workflow.review.accepted") != nullptr; }));
    EXPECT_TRUE(accepted());
    EXPECT_TRUE(studio().isDirty());
    EXPECT_EQ(studio().document()->metadata.name, "Renamed, unsaved");
    EXPECT_EQ(container().workflows().versions("report").size(), 1u);
    EXPECT_EQ(studio().activeRunID(), std::nullopt);
    EXPECT_TRUE(container().store().runs(5, 0).empty());
    EXPECT_FALSE(container().workflows().scheduleStore().schedule("weekly")->enabled);
    sheet->findChild<QPushButton*>("workflow.review.cancel")->click();

    // The scheduler's own check now passes: switching it on asks nothing.
    shell.model->setSection(ui::AppSection::scheduler);
    ui::SwitchToggle* toggle = nullptr;
    ASSERT_TRUE(eventually([&] {
        return (toggle = window->screen()->findChild<ui::SwitchToggle*>("scheduler.enabled"));
    }));
    toggle->click();
    EXPECT_TRUE(eventually(
        [&] { return container().workflows().scheduleStore().schedule("weekly")->enabled; }));
    EXPECT_EQ(window->screen()->findChild<ui::ConfirmDialog*>("scheduler.enableWarning"), nullptr);
}

} // namespace
} // namespace tarq::app
