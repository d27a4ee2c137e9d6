#include "features/code/editor/DiffView.h"
#include "features/code/tests/EditorTestSupport.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/SegmentedControl.h"

#include <QClipboard>
#include <QLabel>
#include <QStackedWidget>
#include <QToolButton>

#include <gtest/gtest.h>

namespace tarq::features::code {
namespace {

using workflow::WorkflowChange;

QString label(const DiffView& view, const char* name) {
    auto* found = view.findChild<QLabel*>(QString::fromUtf8(name));
    return found && found->isVisibleTo(&view) ? found->text() : QString();
}

QWidget* page(const DiffView& view) {
    return view.findChild<QStackedWidget*>()->currentWidget();
}

class DiffViewTest : public testing::Test {
protected:
    std::unique_ptr<DiffView> make(const QString& oldText, const QString& newText,
                                   DiffMode mode = DiffMode::sideBySide,
                                   std::vector<WorkflowChange> changes = {}) {
        auto view = std::make_unique<DiffView>(oldText, newText, "Saved", "Draft",
                                               std::move(changes), mode);
        view->resize(700, 500);
        view->show();
        return view;
    }
    static bool settle(DiffView& view) {
        return QTest::qWaitFor([&] { return view.diff().has_value(); }, 60000);
    }
    void TearDown() override { ui::backgroundPool().waitForDone(); }
};

TEST_F(DiffViewTest, IdenticalTextsShowZeroCountsAndNoDifferences) {
    auto view = make("a\nb\n", "a\nb\n");
    // Before the result: skeletons, no counts, the picker usable.
    EXPECT_EQ(page(*view)->objectName(), "code.diff.loading");
    EXPECT_TRUE(label(*view, "code.diff.added").isEmpty());
    std::vector<int> widths;
    for (auto* line : page(*view)->findChildren<ui::SkeletonLine*>())
        widths.push_back(line->sizeHint().width());
    EXPECT_EQ(widths, (std::vector<int>{260, 340, 200}));
    EXPECT_TRUE(view->findChild<ui::SegmentedControl*>("code.diff.mode")->isEnabled());

    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(label(*view, "code.diff.added"), "0 added");
    EXPECT_EQ(label(*view, "code.diff.removed"), "0 removed");
    EXPECT_EQ(page(*view)->objectName(), "code.diff.empty");
    EXPECT_FALSE(view->findChild<QWidget*>("code.diff.changes"));
}

TEST_F(DiffViewTest, ThreeRemovedAgainstFiveAddedSideBySideThenUnifiedWithoutRecomputing) {
    auto view = make("keep\nr1\nr2\nr3\n", "keep\na1\na2\na3\na4\na5\n");
    ASSERT_TRUE(settle(*view));
    EXPECT_EQ(label(*view, "code.diff.added"), "5 added");
    EXPECT_EQ(label(*view, "code.diff.removed"), "3 removed");
    const auto& rows = view->rows().rows();
    ASSERT_EQ(rows.size(), 6u);
    int bothSides = 0;
    int newOnly = 0;
    for (const DiffRow& row : rows) {
        const auto& pair = std::get<DiffRow::Pair>(row.value);
        bothSides += pair.left && pair.right && pair.left->kind == DiffLine::Kind::removed;
        newOnly += !pair.left && pair.right;
    }
    EXPECT_EQ(bothSides, 3);
    EXPECT_EQ(newOnly, 2);
    const QModelIndex second = view->table()->model()->index(1, 0);
    EXPECT_EQ(second.data(Qt::AccessibleTextRole).toString(), "- r1, + a1");

    const int computations = view->computations();
    auto* picker = view->findChild<ui::SegmentedControl*>("code.diff.mode");
    QTest::mouseClick(picker->button(1), Qt::LeftButton);
    EXPECT_EQ(view->mode(), DiffMode::unified);
    EXPECT_EQ(view->computations(), computations);
    EXPECT_EQ(page(*view)->objectName(), "code.diff.tableFrame");
    EXPECT_EQ(label(*view, "code.diff.added"), "5 added");
    ASSERT_EQ(view->rows().rows().size(), 9u);
    EXPECT_EQ(view->table()->model()->index(1, 0).data(Qt::AccessibleTextRole).toString(), "- r1");
    EXPECT_EQ(view->table()->model()->index(4, 0).data(Qt::AccessibleTextRole).toString(), "+ a1");
}

TEST_F(DiffViewTest, LongUnchangedStretchesCollapseIntoGaps) {
    auto view = make("1\n2\n3\n4\n5\n", "1\n2\n3\n4\nfive\n", DiffMode::unified);
    ASSERT_TRUE(settle(*view));
    const QModelIndex first = view->table()->model()->index(0, 0);
    EXPECT_EQ(first.data(Qt::AccessibleTextRole).toString(), "1 unchanged line");
    EXPECT_EQ(first.data(Qt::DisplayRole).toString(), QString());
}

TEST_F(DiffViewTest, PermissionChangesStandOutInWhatChanged) {
    std::vector<WorkflowChange> changes{
        WorkflowChange(WorkflowChange::StepAdded{"fetch"}),
        WorkflowChange(WorkflowChange::PermissionsChanged{{"network: api.example.com"}, {}})};
    auto view = make("a\n", "b\n", DiffMode::sideBySide, changes);
    auto* rowsPanel = view->findChild<QWidget*>("code.diff.changes");
    ASSERT_TRUE(rowsPanel);
    auto* plain = rowsPanel->findChild<QWidget*>("code.diff.change.0");
    auto* permissions = rowsPanel->findChild<QWidget*>("code.diff.change.1");
    ASSERT_TRUE(plain && permissions);
    EXPECT_FALSE(plain->findChild<ui::Pill*>());
    EXPECT_FALSE(qobject_cast<QLabel*>(plain->findChild<QWidget*>("code.diff.change.icon")));
    auto* pill = permissions->findChild<ui::Pill*>("code.diff.reviewPermissions");
    ASSERT_TRUE(pill);
    EXPECT_EQ(pill->text(), "Review permissions");
    EXPECT_TRUE(qobject_cast<QLabel*>(permissions->findChild<QWidget*>("code.diff.change.icon")));
}

TEST_F(DiffViewTest, NewerTextsWinOverAnEarlierComputation) {
    auto view = make("a\n", "b\n");
    view->setTexts("a\n", "c\nd\n");
    view->setTexts("a\n", "c\nd\n"); // the same pair again starts nothing
    EXPECT_EQ(view->computations(), 2);
    ASSERT_TRUE(settle(*view));
    ui::backgroundPool().waitForDone();
    QApplication::processEvents();
    EXPECT_EQ(view->diff()->added, 2);
}

TEST_F(DiffViewTest, CopiesSelectedRowsWhole) {
    auto view = make("x\ny\n", "x\nz\n", DiffMode::unified);
    ASSERT_TRUE(settle(*view));
    DiffTable* table = view->table();
    table->selectionModel()->select(table->model()->index(1, 0), QItemSelectionModel::Select);
    table->selectionModel()->select(table->model()->index(2, 0), QItemSelectionModel::Select);
    table->setFocus();
    QTest::keyClick(table, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), "y\nz");
}

} // namespace
} // namespace tarq::features::code
