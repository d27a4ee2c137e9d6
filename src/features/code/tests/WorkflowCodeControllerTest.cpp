#include "features/code/source/WorkflowCodeController.h"
#include "features/code/tests/SourceFixture.h"

#include "ui/AppModel.h"
#include "ui/PreviewEnvironment.h"

#include <QSignalSpy>

#include <limits>

namespace tarq::features::code::test {
namespace {

class ControllerFixture : public SourceFixture {
protected:
    void SetUp() override {
        SourceFixture::SetUp();
        store(workflowText("other", "Other"));
        app = ui::PreviewEnvironment::make(services, false);
        controller = std::make_unique<WorkflowCodeController>(*studio, *app, *services);
        reload();
    }
    void TearDown() override {
        controller.reset();
        SourceFixture::TearDown();
        app.reset();
    }

    std::unique_ptr<ui::AppModel> app;
    std::unique_ptr<WorkflowCodeController> controller;
};

TEST_F(ControllerFixture, DiscardAsksOnceAndOpensOnce) {
    for (const bool fromSidebar : {true, false}) {
        SCOPED_TRACE(fromSidebar ? "a row clicked" : "selected elsewhere");
        controller->perform(PendingOpen{PendingOpen::Workflow{"tidy"}});
        ASSERT_TRUE(eventually([&] { return model().openID() == "tidy" && !model().isValidating(); }));
        model().setText(model().text() + "# edit\n");

        // The open workflow itself: nothing, even with unsaved text.
        controller->request(PendingOpen{PendingOpen::Workflow{"tidy"}});
        EXPECT_FALSE(controller->pendingOpen());

        QSignalSpy asked(controller.get(), &WorkflowCodeController::pendingOpenChanged);
        QSignalSpy opened(&model(), &WorkflowCodeModel::textChanged);
        if (fromSidebar)
            controller->request(PendingOpen{PendingOpen::Workflow{"other"}});
        else
            app->setSelectedWorkflowID("other");
        ASSERT_TRUE(controller->pendingOpen());
        EXPECT_EQ(controller->discardTitle(), "Discard the unsaved changes to Tidy downloads?");
        controller->discard();
        ASSERT_TRUE(eventually([&] { return model().openID() == "other"; }));
        ASSERT_TRUE(eventually([&] { return !model().isValidating(); }));
        EXPECT_EQ(asked.count(), 2); // raised and answered, never raised again
        EXPECT_FALSE(controller->pendingOpen());
        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(app->selectedWorkflowID(), "other");
    }
}

TEST_F(ControllerFixture, KeepEditingPutsTheSelectionBack) {
    for (const bool untitled : {false, true}) {
        SCOPED_TRACE(untitled ? "untitled" : "open");
        if (untitled)
            controller->perform(PendingOpen{PendingOpen::New{workflowText("draft")}});
        else {
            app->setSelectedWorkflowID("tidy");
            ASSERT_TRUE(eventually([&] { return model().openID() == "tidy"; }));
            model().setText(model().text() + "# edit\n");
        }
        const QString text = model().text();
        app->setSelectedWorkflowID("other");
        ASSERT_TRUE(controller->pendingOpen());
        app->setSelectedWorkflowID("tidy"); // ignored while the question waits
        EXPECT_EQ(*controller->pendingOpen(), PendingOpen{PendingOpen::Workflow{"other"}});
        controller->cancelPending();
        EXPECT_FALSE(controller->pendingOpen());
        EXPECT_EQ(model().text(), text);
        EXPECT_EQ(app->selectedWorkflowID(), untitled ? std::nullopt : std::optional<std::string>("tidy"));
    }
}

TEST_F(ControllerFixture, NewWorkflowAsksAgainOverItsOwnUnsavedText) {
    controller->request(PendingOpen{PendingOpen::New{workflowText("draft")}});
    EXPECT_FALSE(controller->pendingOpen());
    EXPECT_EQ(app->selectedWorkflowID(), std::nullopt);
    EXPECT_TRUE(model().isDirty());
    ASSERT_TRUE(eventually([&] { return !model().isValidating(); }));
    controller->request(PendingOpen{PendingOpen::New{workflowText("draft")}});
    EXPECT_TRUE(controller->pendingOpen());
}

TEST_F(ControllerFixture, SaveSelectsTheWorkflowAndNotesItOrShowsProblems) {
    controller->perform(PendingOpen{PendingOpen::New{"spec: [\n"}});
    studio->setBottomTab(CodeStudioModel::BottomTab::console);
    bool done = false;
    controller->save([&] { done = true; });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_EQ(studio->bottomTab(), CodeStudioModel::BottomTab::problems);
    EXPECT_TRUE(studio->console().lines().empty());

    model().setText(workflowText("fresh", "Fresh"));
    studio->setBottomTab(CodeStudioModel::BottomTab::console);
    done = false;
    controller->save([&] { done = true; });
    ASSERT_TRUE(eventually([&] { return done; }));
    EXPECT_EQ(app->selectedWorkflowID(), "fresh");
    EXPECT_EQ(studio->bottomTab(), CodeStudioModel::BottomTab::console);
    ASSERT_FALSE(studio->console().lines().empty());
    EXPECT_EQ(studio->console().lines().back().text, "Saved fresh as version 1");
    EXPECT_FALSE(controller->pendingOpen());
}

TEST(GoToLineTest, ParsesWholeNumbersInTheSigned64BitRange) {
    struct Case {
        const char* typed;
        std::optional<std::int64_t> number;
        int line;
    };
    for (const Case& c : {Case{" 12\t", 12, 12}, Case{"+12", 12, 12}, Case{"-3", -3, 1},
                          Case{"0", 0, 1}, Case{"99999", 99999, 99999},
                          Case{"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), 1},
                          Case{"9223372036854775807", std::numeric_limits<std::int64_t>::max(),
                               std::numeric_limits<int>::max()},
                          Case{"9223372036854775808", std::nullopt, 0}, Case{"12a", std::nullopt, 0},
                          Case{"1.5", std::nullopt, 0}, Case{"", std::nullopt, 0},
                          Case{"+", std::nullopt, 0}, Case{"1 2", std::nullopt, 0},
                          Case{"٣", std::nullopt, 0}}) {
        SCOPED_TRACE(c.typed);
        const auto parsed = parseLineNumber(QString::fromUtf8(c.typed));
        EXPECT_EQ(parsed, c.number);
        if (parsed) {
            EXPECT_EQ(editorLine(*parsed), c.line);
        }
    }
}

TEST(CompareTest, OffersTheTwoNewestVersions) {
    using Pair = std::pair<std::int64_t, std::int64_t>;
    auto rows = [](std::vector<std::int64_t> numbers) {
        std::vector<persistence::WorkflowVersionRow> result;
        for (auto n : numbers)
            result.push_back({"w", n, "", "yaml", "", Date()});
        return result;
    };
    EXPECT_EQ(compareDefaults(rows({2, 1})), Pair(1, 2));
    EXPECT_EQ(compareDefaults(rows({5, 9, 7})), Pair(7, 9));
    EXPECT_EQ(compareDefaults(rows({4})), Pair(4, 4));
    EXPECT_EQ(compareDefaults(rows({})), Pair(0, 0));

    auto row = rows({3}).front();
    EXPECT_TRUE(versionLabel(row).startsWith("v3 · "));
    EXPECT_EQ(versionLabel(row).count(" · "), 1);
    row.note = "before the move";
    EXPECT_TRUE(versionLabel(row).endsWith(" · before the move"));
}

} // namespace
} // namespace tarq::features::code::test
