#include "features/workflow/tests/RunFixture.h"

#include "features/workflow/studio/PermissionReviewSheet.h"

#include "persistence/TARQStore.h"
#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/tests/Shots.h"

#include <QLabel>
#include <QLineEdit>

namespace tarq::features::workflow::test {
namespace {

// A workflow reading the folder its run is given.
std::string folderReader(const std::string& id, const std::string& defaultLine = "") {
    return "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: " + id + ", name: Folder reader}\n"
           "spec:\n  parameters:\n    - {name: folder, type: path, required: true" + defaultLine + "}\n"
           "  permissions:\n    filesystem: {read: [\"${{ params.folder }}\"]}\n"
           "  steps:\n    - id: only\n      set: {x: \"${{ params.folder }}\"}\n";
}

class RunReviewTest : public RunFixture {
protected:
    std::unique_ptr<PermissionReviewSheet> sheet(RunKind kind) {
        auto made = std::make_unique<PermissionReviewSheet>(*model, kind);
        settle(*made);
        return made;
    }
    // Until the sheet shows the answer to its newest review.
    void settle(PermissionReviewSheet& shown) {
        until([&] { return !shown.isReviewing() && (shown.review() || shown.problem()); }, "the review settles");
        settlePool();
    }
    QPushButton* button(PermissionReviewSheet& shown, const char* name) {
        return shown.findChild<QPushButton*>(name);
    }
    bool shows(PermissionReviewSheet& shown, const char* name) {
        auto* widget = shown.findChild<QWidget*>(name);
        return widget && !widget->isHidden();
    }
    std::size_t runsOf(const std::string& workflowID) {
        return services->store().runs(10, 0, std::nullopt, workflowID).size();
    }
    // The first capability the sheet lists, in words.
    std::string firstGrant(PermissionReviewSheet& shown) {
        return shown.review() && !shown.review()->proposed.empty()
                   ? shown.review()->proposed.front().capability.displayString()
                   : std::string();
    }
};

TEST_F(RunReviewTest, NeverAcceptedWorkflowWithoutPermissionsIsReviewedOnceThenRunsAtOnce) {
    opened(twoSteps("bare"));
    model->requestRun(RunKind::dryRun, false);
    until([&] { return !model->isStartingRun(); }, "the request ends");
    ASSERT_EQ(model->runRequest(), RunKind::dryRun) << "never accepted, although it declares nothing";
    EXPECT_EQ(model->activeRunID(), std::nullopt);

    auto shown = sheet(RunKind::dryRun);
    EXPECT_EQ(shown->windowTitle(), "Review before the dry run");
    EXPECT_TRUE(shows(*shown, "workflow.review.none"));
    EXPECT_FALSE(shows(*shown, "workflow.review.accept"));
    auto* single = button(*shown, "workflow.review.run");
    ASSERT_TRUE(single && !single->isHidden() && single->isEnabled());
    EXPECT_EQ(single->text(), "Start dry run");
    EXPECT_TRUE(single->isDefault());

    // Starting accepts nothing; the sheet's request is cleared once the run goes.
    single->click();
    single->click(); // a second click while the first start is under way
    EXPECT_TRUE(shown->isStarting());
    EXPECT_FALSE(single->isEnabled());
    until([&] { return model->activeRunID().has_value(); }, "the run starts");
    until([&] { return !shown->isStarting(); }, "the start ends");
    EXPECT_EQ(model->runRequest(), std::nullopt);
    EXPECT_EQ(runsOf("bare"), 1u);
    EXPECT_TRUE(model->showDrawer());
    EXPECT_FALSE(workflows().permissionReview("bare", {}).accepted);
}

TEST_F(RunReviewTest, AcceptingStoresTheShownGrantsAndTheNextRunNeedsNoSheet) {
    opened(twoSteps("plain"));
    store(folderReader("reader"));
    reload("reader");
    auto shown = sheet(RunKind::run);
    EXPECT_EQ(shown->problem(), "“folder” is required.");
    EXPECT_TRUE(shows(*shown, "workflow.review.problem"));
    EXPECT_FALSE(button(*shown, "workflow.review.accept")->isEnabled());
    EXPECT_FALSE(button(*shown, "workflow.review.askEachTime")->isEnabled());

    // Each edit reviews again; the grants follow the typed folder.
    auto* field = shown->findChild<QLineEdit*>("workflow.review.param.folder");
    ASSERT_TRUE(field);
    QTest::keyClicks(field, "/tmp");
    settle(*shown);
    EXPECT_EQ(shown->problem(), std::nullopt);
    EXPECT_NE(firstGrant(*shown).find("/tmp"), std::string::npos) << firstGrant(*shown);
    EXPECT_TRUE(shows(*shown, "workflow.review.explanation"));
    EXPECT_TRUE(shows(*shown, "workflow.review.grants"));
    // A grant's tier is the most it allows, not the tier of the reads it
    // covers, which each approval card names as the policy judges it.
    auto* limit = shown->findChild<ui::TierBadge*>("workflow.review.grant.tier");
    ASSERT_TRUE(limit);
    EXPECT_EQ(limit->text(), "Up to Tier 2 · Consequential");
    auto* accept = button(*shown, "workflow.review.accept");
    EXPECT_TRUE(accept->isEnabled() && accept->isDefault());

    accept->click();
    until([&] { return model->runRecord().has_value(); }, "the run starts");
    EXPECT_EQ(model->runRecord()->workflowVersion, shown->review()->version);
    const JSONValue::Object folder{{"folder", JSONValue("/tmp")}};
    EXPECT_TRUE(workflows().permissionReview("reader", folder).accepted);

    // The same grants reviewed again: the success banner and one button.
    auto again = sheet(RunKind::debug);
    again->setText("folder", "/tmp");
    settle(*again);
    EXPECT_TRUE(shows(*again, "workflow.review.accepted"));
    EXPECT_TRUE(shows(*again, "workflow.review.run"));
    EXPECT_FALSE(shows(*again, "workflow.review.accept"));
    EXPECT_EQ(button(*again, "workflow.review.run")->text(), "Start debugging");
}

// The review of one folder says that the other folders' acceptances stay,
// and, once a grant of its own acceptance was revoked, which one it replaces.
TEST_F(RunReviewTest, TheReviewSaysWhatAcceptingReplacesAndWhatStays) {
    opened(twoSteps("plain"));
    store(folderReader("reader"));
    reload("reader");
    const JSONValue::Object folderA{{"folder", JSONValue("/tmp/PA")}};
    const JSONValue::Object folderB{{"folder", JSONValue("/tmp/PB")}};
    workflows().acceptPermissions("reader", folderA, workflows().permissionReview("reader", folderA).digest);
    const auto words = [&](const std::string& folder) {
        auto shown = sheet(RunKind::run);
        shown->setText("folder", folder);
        settle(*shown);
        auto* note = shown->findChild<QLabel*>("workflow.review.replaces");
        return note && !note->isHidden() ? note->text().toStdString() : std::string("(none)");
    };
    EXPECT_EQ(words("/tmp/PB"), "It replaces no other acceptance. Its acceptances for other values "
                                "stay as they are (folder: /tmp/PA).");
    workflows().acceptPermissions("reader", folderB, workflows().permissionReview("reader", folderB).digest);
    for (const auto& grant : services->policy().grantsForWorkflow("reader"))
        if (grant.capability.displayString().ends_with("/tmp/PA"))
            services->policy().revoke(grant.id);
    const std::string replaced = words("/tmp/PA");
    EXPECT_TRUE(replaced.starts_with("Accepting replaces the acceptance of ")) << replaced;
    EXPECT_NE(replaced.find(" for these values, which no longer holds: its grant “Read /tmp/PA” was "
                            "revoked. Its acceptances for other values stay as they are (folder: "
                            "/tmp/PB)."),
              std::string::npos)
        << replaced;
    ui::test::renderBoth("workflow-review-replaces", {600, 620}, [&]() -> QWidget* {
        auto* shown = new PermissionReviewSheet(*model, RunKind::run);
        shown->setText("folder", "/tmp/PA");
        settle(*shown);
        return shown;
    });
}

TEST_F(RunReviewTest, GrantsChangedWhileTheSheetIsOpenAreNotAccepted) {
    store(folderReader("reader", ", default: /tmp"));
    reload("reader");
    auto shown = sheet(RunKind::run);
    ASSERT_TRUE(shown->review());
    const std::string before = firstGrant(*shown);
    const auto reviewedVersion = shown->review()->version;

    // Another screen saves a version reading elsewhere.
    store(folderReader("reader", ", default: /var/tmp"));
    button(*shown, "workflow.review.accept")->click();
    until([&] { return !shown->isStarting(); }, "the start ends");
    EXPECT_EQ(bannerText(), services::WorkflowService::permissionsChangedText);
    EXPECT_EQ(model->activeRunID(), std::nullopt);
    EXPECT_EQ(runsOf("reader"), 0u);
    EXPECT_FALSE(workflows().acceptance("reader"));

    // The refusal reviews again: the new version's grants are shown.
    settle(*shown);
    EXPECT_GT(shown->review()->version, reviewedVersion);
    EXPECT_NE(firstGrant(*shown), before);
    EXPECT_NE(firstGrant(*shown).find("/var/tmp"), std::string::npos);
}

TEST_F(RunReviewTest, OnlyTheNewestReviewIsApplied) {
    store(folderReader("reader"));
    reload("reader");
    PermissionReviewSheet shown(*model, RunKind::run);
    std::vector<std::string> applied;
    QObject::connect(&shown, &PermissionReviewSheet::settled, [&] { applied.push_back(firstGrant(shown)); });
    // Three edits before any answer comes back: an overtaken answer is never
    // shown, not even for a moment.
    shown.setText("folder", "/a");
    shown.setText("folder", "/ab");
    shown.setText("folder", "/abc");
    settle(shown);
    ASSERT_FALSE(applied.empty());
    for (const auto& grant : applied)
        EXPECT_NE(grant.find("/abc"), std::string::npos) << grant;
}

TEST_F(RunReviewTest, GrantRowsFollowTheTypedFolderInPlace) {
    store(folderReader("reader"));
    reload("reader");
    auto shown = sheet(RunKind::run);
    const auto description = [&]() -> QLabel* {
        auto* list = shown->findChild<QWidget*>("workflow.review.grants");
        return list ? list->findChild<QLabel*>("capability.description") : nullptr;
    };
    const auto text = [&] { return description() ? description()->text().toStdString() : std::string(); };
    shown->setText("folder", "/tmp");
    settle(*shown);
    QLabel* before = description();
    ASSERT_TRUE(before);
    EXPECT_NE(text().find("/tmp"), std::string::npos) << text();

    shown->setText("folder", "/srv/elsewhere");
    settle(*shown);
    EXPECT_EQ(description(), before) << "the row is reworded, not built again";
    EXPECT_NE(text().find("/srv/elsewhere"), std::string::npos) << text();
    EXPECT_EQ(before->parentWidget()->accessibleName().toStdString(), text());

    // Emptied: the required folder's problem replaces the rows; typed again,
    // they come back with the new folder.
    shown->setText("folder", "");
    EXPECT_TRUE(shows(*shown, "workflow.review.problem"));
    EXPECT_EQ(description(), nullptr);
    shown->setText("folder", "/var/log");
    until([&] { return shown->review().has_value(); }, "the review settles");
    settlePool();
    EXPECT_NE(text().find("/var/log"), std::string::npos) << text();
}

// The review of a schedule's runs is of the values the schedule gives them,
// asks for none, and accepts for those; a run's sheet says its values are
// for that run only.
TEST_F(RunReviewTest, AScheduleIsReviewedAndAcceptedForItsOwnValues) {
    store(folderReader("reader"));
    reload("reader");
    auto run = sheet(RunKind::run);
    EXPECT_TRUE(shows(*run, "workflow.review.parametersScope"));
    run.reset();

    const JSONValue::Object values{{"folder", JSONValue("/srv/reports")}};
    PermissionReviewSheet shown(*model, PermissionReviewSheet::ReviewOnly{values});
    settle(shown);
    EXPECT_EQ(shown.findChild<QLineEdit*>("workflow.review.param.folder"), nullptr);
    EXPECT_NE(firstGrant(shown).find("/srv/reports"), std::string::npos) << firstGrant(shown);
    auto* accept = button(shown, "workflow.review.accept");
    until([&] { return !accept->isHidden() && accept->isEnabled(); }, "Accept offered");
    accept->click();
    until([&] { return workflows().permissionReview("reader", values).accepted; },
          "accepted for the schedule's values");
    EXPECT_EQ(workflows().acceptance("reader")->parameters, values);
    EXPECT_EQ(runsOf("reader"), 0u);
}

TEST_F(RunReviewTest, RequiredParameterWithANullDefaultIsStillAskedFor) {
    store(folderReader("reader", ", default: null"));
    reload("reader");
    model->requestRun(RunKind::run, false);
    until([&] { return !model->isStartingRun(); }, "the request ends");
    EXPECT_EQ(model->runRequest(), RunKind::run);
    auto shown = sheet(RunKind::run);
    EXPECT_EQ(shown->problem(), "“folder” is required.");
}

TEST_F(RunReviewTest, AskingEachTimeStartsWithoutAcceptingAndClosesTheSheet) {
    store(folderReader("reader", ", default: /tmp"));
    reload("reader");
    auto shown = sheet(RunKind::run);
    button(*shown, "workflow.review.askEachTime")->click();
    until([&] { return !shown->isStarting(); }, "the start ends");
    EXPECT_TRUE(model->activeRunID().has_value()) << bannerText();
    EXPECT_EQ(model->runRequest(), std::nullopt);
    EXPECT_FALSE(workflows().acceptance("reader"));
}

} // namespace
} // namespace tarq::features::workflow::test
