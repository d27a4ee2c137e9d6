// The run detail over a workflow run on the real engine: the run writes its
// events while the Timeline tab is shown, and the tab lists them as the
// application state's revisions arrive.
#include "features/runs/RunFilterPanel.h"
#include "features/runs/detail/RunDetailModel.h"
#include "features/runs/detail/RunDetailView.h"
#include "features/runs/detail/RunTimelineTab.h"
#include "features/runs/detail/ToolEventDetail.h"

#include "features/runs/tests/RunsFixture.h"

#include "services/WorkflowService.h"
#include "ui/ConfirmDialog.h"
#include "ui/RunTimelineModel.h"

#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>

#include <fstream>

namespace tarq::features::runs::test {
namespace {

// Eight listings of a folder, a quarter of a second apart.
std::string slowWorkflow() {
    std::string yaml = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: slow-look, name: Slow look}
spec:
  parameters:
    - {name: folder, type: path, required: true}
  permissions:
    filesystem:
      read: ["${{ params.folder }}"]
  steps:
)";
    for (int i = 1; i <= 8; ++i) {
        yaml += fmt::format("    - {{id: wait{0}, {1}delay: 0.25}}\n", i,
                            i == 1 ? "" : fmt::format("needs: [list{}], ", i - 1));
        yaml += fmt::format("    - {{id: list{0}, needs: [wait{0}], tool: filesystem.list, "
                            "with: {{path: \"${{{{ params.folder }}}}\"}}}}\n",
                            i);
    }
    return yaml;
}

class RunDetailDriveTest : public RunsFixture {};

TEST_F(RunDetailDriveTest, ALiveWorkflowRunFillsTheTimelineWhichFollowsIt) {
    std::filesystem::create_directories(dir / "look");
    std::ofstream(dir / "look" / "a.txt") << "a\n";
    services->workflows().save(slowWorkflow(), workflow::WorkflowFormat::yaml);
    services::WorkflowRunRequest request("slow-look");
    request.parameters["folder"] = JSONValue((dir / "look").string());
    auto& workflows = services->workflows();
    workflows.acceptPermissions("slow-look", request.parameters,
                                workflows.permissionReview("slow-look", request.parameters).digest);
    const std::string runID = workflows.startRun(request);

    RunDetailView view(runID, *app, *services);
    view.resize(900, 640);
    view.show();
    RunTimelineTab* timeline = nullptr;
    ASSERT_TRUE(QTest::qWaitFor([&] { return (timeline = view.findChild<RunTimelineTab*>()); }, 30000));

    // Every refresh of the live run that brings rows leaves the list at its
    // end. One that brings none leaves the list where it is (opening a call
    // below makes it taller, and nothing new asks to follow).
    int liveRefreshes = 0, followed = 0, shownRows = timeline->rows().rowCount();
    QObject::connect(timeline, &RunTimelineTab::updated, timeline, [&] {
        const auto& run = timeline->timeline().run();
        const int rows = timeline->rows().rowCount();
        if (run && !isTerminal(run->status) && rows != shownRows) {
            ++liveRefreshes;
            followed += timeline->list().isAtEnd() ? 1 : 0;
        }
        shownRows = rows;
    });
    const auto firstTool = [&]() -> std::optional<int> {
        for (int row = 0; row < timeline->rows().rowCount(); ++row)
            if (timeline->rows().event(row).kind == RunEvent::Kind::toolFinished)
                return row;
        return std::nullopt;
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return firstTool().has_value(); }, 30000));
    const std::string opened = timeline->rows().event(*firstTool()).id;
    timeline->setExpanded(opened, true);
    const int rowsWhenOpened = timeline->rows().rowCount();

    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            const auto& run = timeline->timeline().run();
            return run && isTerminal(run->status);
        },
        60000));
    EXPECT_EQ(timeline->timeline().run()->status, RunStatus::succeeded);
    EXPECT_GT(timeline->rows().rowCount(), rowsWhenOpened) << "rows arrived while it was shown";
    EXPECT_GT(liveRefreshes, 0);
    EXPECT_EQ(followed, liveRefreshes);
    const auto row = timeline->rows().rowOf(opened);
    ASSERT_TRUE(row);
    EXPECT_NE(qobject_cast<ToolEventDetail*>(timeline->list().indexWidget(timeline->rows().index(*row))),
              nullptr)
        << "the opened call stayed open";

    timeline->findChild<FilterChip*>("runs.timeline.chip.tools")->click();
    // Events stored after the last status change arrive with the next revision.
    EXPECT_TRUE(QTest::qWaitFor([&] { return timeline->rows().rowCount() == 16; }, 60000))
        << "eight requests and eight results, not " << timeline->rows().rowCount();
    for (int i = 0; i < timeline->rows().rowCount(); ++i)
        EXPECT_TRUE(isToolRow(timeline->rows().event(i).kind));

    // The tool calls come from the receipt once the run has written it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.detail().receipt().has_value(); }, 30000));
    view.setTab(RunTab::usage);
    const auto tools = view.findChildren<QLabel*>("runs.usage.tool");
    ASSERT_EQ(tools.size(), 1);
    EXPECT_EQ(tools[0]->text(), "filesystem.list");
}

// Declared permissions never accepted, started by the person who answers each
// call: Retry on the run's page starts the new run the same way, whose call
// asks again, instead of having it refused for want of an acceptance.
TEST_F(RunDetailDriveTest, RetryOfARunThatAskedEachTimeAsksAgain) {
    services->workflows().save(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: asking, name: Asking}}
spec:
  permissions:
    filesystem: {{read: ["{0}"]}}
  steps:
    - {{id: look, tool: filesystem.list, with: {{path: "{0}"}}}}
)",
                                           dir.path().string()),
                               workflow::WorkflowFormat::yaml);
    // Answers the approvals of `runID` with `response` until the run ends;
    // whether one was asked.
    const auto answerUntilEnded = [&](const std::string& runID, const ApprovalResponse& response) {
        bool asked = false;
        const bool ended = QTest::qWaitFor(
            [&] {
                for (const auto& pending : services->approvals().pending()) {
                    if (pending.access.runID != runID)
                        continue;
                    asked = true;
                    services->approvals().resolve(pending.id, response);
                }
                const auto run = store().run(runID);
                return run && isTerminal(run->status);
            },
            30000);
        return ended && asked;
    };
    services::WorkflowRunRequest request("asking");
    request.canAsk = true;
    const std::string first = services->workflows().startRun(request);
    ASSERT_TRUE(answerUntilEnded(first, ApprovalResponse::ApproveOnce{}));
    ASSERT_EQ(store().run(first)->status, RunStatus::succeeded);

    RunDetailView view(first, *app, *services);
    view.resize(900, 640);
    view.show();
    QPushButton* retry = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            retry = view.findChild<QPushButton*>("runs.detail.retry");
            return view.detail().retry() && retry && retry->isEnabled();
        },
        30000));
    retry->click();
    auto* dialog = view.findChild<ui::ConfirmDialog*>("runs.detail.retryDialog");
    ASSERT_NE(dialog, nullptr);
    QSignalSpy opened(app.get(), &ui::AppModel::selectedRunIDChanged);
    QSignalSpy banner(app.get(), &ui::AppModel::bannerChanged);
    dialog->confirmButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !opened.isEmpty() || !banner.isEmpty(); }, 30000));
    ASSERT_FALSE(app->banner().has_value()) << app->banner()->text.toStdString();
    ASSERT_TRUE(app->selectedRunID().has_value());
    EXPECT_NE(*app->selectedRunID(), first);
    const std::string second = *app->selectedRunID();
    const auto retried = store().run(second);
    ASSERT_TRUE(retried.has_value());
    EXPECT_EQ(retried->workflowID, "asking");
    EXPECT_TRUE(answerUntilEnded(second, ApprovalResponse::ApproveOnce{}))
        << "the retried run asks";
    EXPECT_EQ(store().run(second)->status, RunStatus::succeeded);
}

} // namespace
} // namespace tarq::features::runs::test
