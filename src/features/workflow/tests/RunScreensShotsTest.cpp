#include "features/workflow/tests/RunFixture.h"

#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/RunControls.h"
#include "features/workflow/studio/RunDrawer.h"

#include "ui/tests/Shots.h"

#include <QLabel>
#include <QPushButton>
#include <QTabBar>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::StepStatus;

std::string readerOf(const std::string& id, int folders, const std::string& parameterLine) {
    std::string reads;
    for (int i = 0; i < folders; ++i)
        reads += std::string(i ? ", " : "") + "\"~/Documents/Projects/Client " + std::to_string(i) + "/Reports\"";
    return "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: " + id + ", name: Weekly report digest}\n"
           "spec:\n" + parameterLine +
           "  permissions:\n    filesystem: {read: [" + reads + "], write: [\"~/Out\"]}\n"
           "    network: [\"api.example.com\"]\n"
           "  steps:\n    - id: only\n      set: {x: 1}\n";
}

class RunScreensShotsTest : public RunFixture {
protected:
    void settle(PermissionReviewSheet& sheet) {
        until([&] { return !sheet.isReviewing() && (sheet.review() || sheet.problem()); }, "the review settles");
        settlePool();
    }
    void sheetShot(const std::string& name, RunKind kind, const std::function<void(PermissionReviewSheet&)>& check,
                   bool wait = true) {
        ui::test::renderBoth("review-" + name, {600, 560}, [&]() -> QWidget* {
            auto* sheet = new PermissionReviewSheet(*model, kind);
            if (wait)
                settle(*sheet);
            check(*sheet);
            return sheet;
        });
    }
    void drawerShot(const std::string& name, const std::string& runID,
                    const std::function<void(RunDrawer&)>& check = {}) {
        ui::test::renderBoth("drawer-" + name, {900, 230}, [&]() -> QWidget* {
            auto* drawer = new RunDrawer(*model, runID);
            drawer->setMinimumSize(900, 230);
            if (check)
                check(*drawer);
            return drawer;
        });
    }
    void controlsShot(const std::string& name, bool compact) {
        ui::test::renderBoth("run-controls-" + name, {compact ? 200 : 420, 40},
                             [&]() -> QWidget* {
            auto* controls = new RunControls(*model, compact);
            controls->setMinimumSize(compact ? 200 : 420, 40);
            return controls;
        });
    }
};

TEST_F(RunScreensShotsTest, ReviewSheetInEveryState) {
    store(readerOf("digest", 2, ""));
    store(readerOf("long", 14, ""));
    store(readerOf("asks", 1, "  parameters:\n    - {name: folder, type: path, required: true, description: "
                              "\"The folder whose reports are read.\"}\n    - {name: dry, type: boolean}\n"));
    // Without an open workflow the review never comes: it stays loading.
    sheetShot("loading", RunKind::run, [](PermissionReviewSheet& sheet) {
        EXPECT_TRUE(sheet.findChild<QWidget*>("workflow.review.loading"));
        EXPECT_FALSE(sheet.findChild<QPushButton*>("workflow.review.accept")->isEnabled());
    }, false);
    opened(twoSteps("bare"));

    sheetShot("nothing-declared", RunKind::run, [](PermissionReviewSheet& sheet) {
        EXPECT_TRUE(sheet.findChild<QWidget*>("workflow.review.none"));
    });
    reload("digest");
    sheetShot("not-accepted-dry", RunKind::dryRun, [](PermissionReviewSheet& sheet) {
        EXPECT_TRUE(sheet.findChild<QWidget*>("workflow.review.explanation"));
    });
    const auto review = workflows().permissionReview("digest", {});
    workflows().acceptPermissions("digest", {}, review.digest);
    sheetShot("accepted-debug", RunKind::debug, [](PermissionReviewSheet& sheet) {
        EXPECT_TRUE(sheet.findChild<QWidget*>("workflow.review.accepted"));
    });
    reload("long");
    sheetShot("long", RunKind::run, [](PermissionReviewSheet& sheet) {
        EXPECT_GE(sheet.review()->proposed.size(), 14u);
    });
    reload("asks");
    sheetShot("required", RunKind::run, [](PermissionReviewSheet& sheet) {
        EXPECT_EQ(sheet.problem(), "“folder” is required.");
        EXPECT_FALSE(sheet.findChild<QPushButton*>("workflow.review.accept")->isEnabled());
        EXPECT_FALSE(sheet.findChild<QPushButton*>("workflow.review.askEachTime")->isEnabled());
    });
}

TEST_F(RunScreensShotsTest, ControlsAndDrawerInEveryState) {
    controlsShot("no-document", false);
    auto first = setStep("first");
    first.kind = tarq::workflow::SetStep{{{"b", JSONValue(true)}, {"A", JSONValue(2)}, {"a", JSONValue("x")}}};
    opened(document("flow", {first, setStep("second", {"first"}), setStep("third", {"second"})}));
    controlsShot("idle", false);
    controlsShot("idle-compact", true);

    model->setCanvasSize({900, 600}); // wide enough for the run's title
    drawerShot("no-run", "no-such-run");
    const std::string runID = started(RunKind::debug);
    until([&] { return pausedAt("first"); }, "paused");
    controlsShot("live", false);
    controlsShot("live-compact", true);
    drawerShot("running", runID);
    ApprovalRequest approval;
    approval.id = "approval-1";
    approval.access.runID = runID;
    approval.access.tier = ApprovalTier::consequential;
    approval.access.toolID = "filesystem.write";
    approval.access.summary = "Write the weekly digest to ~/Out/digest.md";
    app->setPendingApprovals({approval});
    drawerShot("needs-you", runID, [](RunDrawer& drawer) {
        drawer.setTab(DrawerTab::attention);
        EXPECT_EQ(drawer.findChild<QTabBar*>("workflow.drawer.tabs")->tabText(1), "Needs you (1)");
    });
    app->setPendingApprovals({});
    model->stepOver();
    until([&] { return pausedAt("second"); }, "stepped");
    drawerShot("variables", runID, [](RunDrawer& drawer) {
        drawer.setTab(DrawerTab::variables);
        EXPECT_TRUE(drawer.findChild<QLabel*>("workflow.drawer.pausedAt"));
    });
    model->resumeRun();
    untilEnded();

    const std::string missing = (folder / "gone.md").string();
    opened(mixedOutcome("mixed", missing));
    const std::string ended = started(RunKind::run);
    untilEnded();
    drawerShot("outcome", ended, [](RunDrawer& drawer) { EXPECT_EQ(drawer.tab(), DrawerTab::summary); });
    // A dry run reports the approval it did not ask for.
    auto gate = setStep("gate", {"first"});
    gate.kind = tarq::workflow::ApprovalStep{"Send the digest?"};
    opened(document("dry", {setStep("first"), gate}));
    const std::string dry = started(RunKind::dryRun);
    untilEnded();
    drawerShot("outcome-dry", dry, [](RunDrawer& drawer) {
        EXPECT_EQ(drawer.tab(), DrawerTab::summary);
        EXPECT_TRUE(drawer.findChild<QWidget*>("workflow.drawer.simulated"));
    });
}

} // namespace
} // namespace tarq::features::workflow::test
