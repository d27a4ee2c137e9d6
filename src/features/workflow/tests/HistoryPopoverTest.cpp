#include "features/workflow/studio/HistoryPopover.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/Background.h"
#include "ui/tests/HeldPool.h"
#include "ui/tests/Shots.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QRegularExpression>

namespace tarq::features::workflow::test {
namespace {

class HistoryPopoverTest : public StudioTest {
protected:
    std::unique_ptr<HistoryPopover> shownPopover() {
        auto popover = std::make_unique<HistoryPopover>(*model);
        popover->show();
        EXPECT_TRUE(QTest::qWaitFor([&] { return popover->isLoaded(); }, 30000));
        return popover;
    }
    // Until the comparison has come back from its worker.
    static void compared(const HistoryPopover& popover) {
        EXPECT_TRUE(QTest::qWaitFor(
            [&] { return popover.findChild<QWidget*>("workflow.history.comparing") == nullptr; }, 30000));
    }
    static QString sameText(const HistoryPopover& popover) {
        compared(popover);
        const auto* same = popover.findChild<QLabel*>("workflow.history.same");
        return same ? same->text() : QString();
    }
    QStringList changeTexts(const HistoryPopover& popover) const {
        compared(popover);
        QStringList texts;
        for (auto* label : popover.findChildren<QLabel*>("workflow.history.change.summary"))
            texts << label->text();
        return texts;
    }
    QAbstractButton* restoreButton(const HistoryPopover& popover) const {
        return popover.findChild<QAbstractButton*>("workflow.history.restore");
    }
    // The version row's index by its object name.
    QModelIndex versionNamed(const HistoryPopover& popover, const QString& name) const {
        auto* rows = popover.list()->model();
        for (int i = 0; i < rows->rowCount(); ++i)
            if (rows->index(i, 0).data(VersionListModel::ObjectNameRole).toString() == name)
                return rows->index(i, 0);
        return {};
    }
};

TEST_F(HistoryPopoverTest, PreselectsTheNewestOtherVersion) {
    const auto row = [](std::int64_t number) {
        persistence::WorkflowVersionRow version;
        version.workflowID = "w";
        version.version = number;
        return version;
    };
    struct Case {
        const char* label;
        std::vector<persistence::WorkflowVersionRow> versions;
        std::int64_t loaded;
        std::optional<std::int64_t> expected;
    };
    for (const auto& [label, versions, loaded, expected] : std::vector<Case>{
             {"none", {}, 0, std::nullopt},
             {"only the loaded one", {row(1)}, 1, 1},
             {"loaded is newest", {row(3), row(2), row(1)}, 3, 2},
             {"newer saved elsewhere", {row(3), row(2), row(1)}, 2, 3},
         }) {
        const auto chosen = preselectedVersion(versions, loaded);
        EXPECT_EQ(chosen ? std::optional(chosen->version) : std::nullopt, expected) << label;
    }
}

TEST_F(HistoryPopoverTest, NoWorkflowOpenListsNothing) {
    auto popover = shownPopover();
    EXPECT_EQ(popover->list()->model()->rowCount(), 0);
    EXPECT_NE(popover->findChild<QLabel*>("workflow.history.none"), nullptr);
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.none")->text(), "Choose a version to compare.");
}

TEST_F(HistoryPopoverTest, ASingleVersionComparesWithTheEditsAndRestoresThem) {
    opened(twoSteps("a"));
    auto popover = shownPopover();
    ASSERT_EQ(popover->selected()->version, 1);
    EXPECT_TRUE(versionNamed(*popover, "workflow.history.version.1").data(VersionListModel::CurrentRole).toBool());
    EXPECT_EQ(sameText(*popover), "No difference.");
    EXPECT_FALSE(restoreButton(*popover)->isEnabled()) << "nothing would change";

    describe("unsaved");
    EXPECT_EQ(changeTexts(*popover), QStringList{"Metadata changed: description"});
    ASSERT_TRUE(restoreButton(*popover)->isEnabled());
    restoreButton(*popover)->click();
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.confirm.title")->text(), "Restore version 1?");
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.confirm.message")->text(), restoreMessage(true));
    EXPECT_TRUE(restoreMessage(true).contains("Your unsaved changes in the editor are discarded"));
    popover->findChild<QAbstractButton*>("workflow.history.confirm.restore")->click();
    EXPECT_FALSE(popover->confirmRestore());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isBusy() && !model->isDirty(); }, 30000));
    EXPECT_EQ(versions().size(), 1u) << "the same text adds no version";
    EXPECT_EQ(model->document()->metadata.description, "");
}

TEST_F(HistoryPopoverTest, ComparesAndRestoresAnOlderVersionByteForByte) {
    const std::string first = "# by hand\n" + WorkflowCodec::emit(twoSteps("a"), WorkflowFormat::yaml);
    store(first);
    auto second = twoSteps("a");
    second.spec.permissions.network = {"example.com"};
    store(second);
    auto third = document("a", {setStep("x"), setStep("y"), setStep("z")});
    third.spec.permissions.network = {"example.com"};
    store(third);
    reload("a");
    model->setShowHistory(true);
    auto popover = shownPopover();
    EXPECT_EQ(popover->list()->model()->rowCount(), 3);
    EXPECT_TRUE(versionNamed(*popover, "workflow.history.version.3").isValid());
    EXPECT_EQ(popover->selected()->version, 2) << "the newest that is not loaded";

    // Siblings swapped: one move; the open document against version 3.
    auto swapped = third;
    std::swap(swapped.spec.steps[1], swapped.spec.steps[2]);
    model->apply(swapped);
    popover->select(versions().front());
    EXPECT_EQ(changeTexts(*popover), QStringList{"Step 'z' moved"});
    model->undo();
    EXPECT_EQ(sameText(*popover), "No difference.");

    // Against version 1: the permission change is highlighted.
    const auto rows = versions();
    popover->select(rows[2]);
    compared(*popover);
    const auto lines = popover->findChildren<QWidget*>(QRegularExpression("^workflow\\.history\\.change\\.\\d+$"));
    const auto permission = std::ranges::find_if(lines, [](QWidget* line) {
        return line->property("securityRelevant").toBool();
    });
    ASSERT_NE(permission, lines.end());
    EXPECT_EQ((*permission)->findChild<QLabel*>("workflow.history.change.summary")->text(),
              "Permissions changed (security-relevant): added network: example.com");
    EXPECT_EQ((*permission)->findChild<QLabel*>("workflow.history.change.warning")->text(),
              "Changes what the workflow is allowed to do");

    // A version that no longer parses shows why.
    auto broken = rows[2];
    broken.version = 99;
    broken.source = "metadata: [";
    popover->select(broken);
    compared(*popover);
    EXPECT_NE(popover->findChild<QWidget*>("workflow.history.error"), nullptr);

    // Restore version 1, cancelled once, then confirmed: its text exactly.
    popover->select(rows[2]);
    restoreButton(*popover)->click();
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.confirm.message")->text(), restoreMessage(false));
    QTest::keyClick(popover.get(), Qt::Key_Escape);
    EXPECT_FALSE(popover->confirmRestore());
    EXPECT_TRUE(model->showHistory()) << "Escape leaves the confirmation only";
    restoreButton(*popover)->click();
    popover->findChild<QAbstractButton*>("workflow.history.confirm.restore")->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->showHistory(); }, 30000)) << bannerText();
    const auto after = versions();
    ASSERT_EQ(after.size(), 4u);
    EXPECT_EQ(after.front().source, first);
    EXPECT_EQ(after.front().note, "Restored from version 1");
    EXPECT_EQ(model->loadedVersion(), 4);
}

TEST_F(HistoryPopoverTest, ComparesTwoSavedVersionsChosenInCompareWith) {
    auto first = twoSteps("a");
    store(first);
    auto second = first;
    second.metadata.description = "second";
    store(second);
    auto third = second;
    third.spec.permissions.network = {"example.com"};
    store(third);
    reload("a");
    describe("unsaved");
    auto popover = shownPopover();
    popover->select(versions()[2]); // version 1

    auto* against = popover->findChild<QComboBox*>("workflow.history.against");
    ASSERT_NE(against, nullptr);
    QStringList choices;
    for (int i = 0; i < against->count(); ++i)
        choices << against->itemText(i);
    EXPECT_EQ(choices, (QStringList{"What is open now", "Version 3", "Version 2"})) << "never itself";
    EXPECT_EQ(changeTexts(*popover).size(), 2) << "the open document differs in two places";

    // The detail, its picker with it, is made again when the comparison comes.
    against = popover->findChild<QComboBox*>("workflow.history.against");
    against->setCurrentIndex(2);
    Q_EMIT against->activated(2);
    ASSERT_TRUE(QTest::qWaitFor([&] { return popover->against() == 2; }, 60000));
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.title")->text(), "From version 1 to version 2");
    EXPECT_EQ(changeTexts(*popover), QStringList{"Metadata changed: description"});
    EXPECT_EQ(popover->findChild<QComboBox*>("workflow.history.against")->currentText(), "Version 2");

    popover->compareWith(3);
    const auto texts = changeTexts(*popover);
    ASSERT_EQ(texts.size(), 2);
    EXPECT_TRUE(texts.contains("Permissions changed (security-relevant): added network: example.com"));

    // Choosing the version compared with compares it with what is open again.
    popover->select(versions()[0]);
    EXPECT_EQ(popover->against(), std::nullopt);
    EXPECT_EQ(popover->findChild<QLabel*>("workflow.history.title")->text(), "From version 3 to what is open now");
}

// The comparison runs on a worker; one that comes back after the document
// changed is never shown, and the newer one is.
TEST_F(HistoryPopoverTest, AComparisonOvertakenByAnEditIsDropped) {
    opened(twoSteps("a"));
    auto popover = shownPopover();
    EXPECT_EQ(sameText(*popover), "No difference.");

    // One worker, held at two points: before the first comparison and between
    // the two.
    ui::test::GatedWorker worker(ui::backgroundPool());
    const auto first = worker.gate();
    describe("first edit");
    ASSERT_NE(popover->findChild<QWidget*>("workflow.history.comparing"), nullptr) << "not on the main thread";
    const auto second = worker.gate();
    describe("second edit");
    worker.open(first);
    // The first comparison has come back once the second hold is reached.
    ASSERT_TRUE(QTest::qWaitFor([&] { return worker.reached(second); }, 30000));
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    EXPECT_NE(popover->findChild<QWidget*>("workflow.history.comparing"), nullptr)
        << "the first edit's comparison is shown for the second";
    worker.open(second);
    EXPECT_EQ(changeTexts(*popover), QStringList{"Metadata changed: description"});
}

TEST_F(HistoryPopoverTest, Shots) {
    store("# first\n" + WorkflowCodec::emit(twoSteps("a"), WorkflowFormat::yaml), "Created in Workflow Studio");
    auto second = twoSteps("a");
    second.spec.permissions.network = {"example.com"};
    second.metadata.description = "Now with a description";
    store(WorkflowCodec::emit(second, WorkflowFormat::yaml), "Edited in Workflow Studio (rewritten in canonical form) after a long review of what the "
                  "workflow may reach on the network");
    reload("a");
    ui::test::renderBoth("history", {611, 420}, [&]() -> QWidget* {
        auto* popover = new HistoryPopover(*model);
        EXPECT_TRUE(QTest::qWaitFor([&] { return popover->isLoaded(); }, 30000));
        popover->select(versions().back());
        compared(*popover);
        return popover;
    });
}

} // namespace
} // namespace tarq::features::workflow::test
