#include "features/workflow/studio/LibraryPane.h"

#include "features/workflow/tests/StudioFixture.h"

#include "ui/ConfirmDialog.h"
#include "ui/Theme.h"
#include "ui/tests/FocusedRows.h"
#include "ui/tests/Shots.h"

#include "persistence/TARQStore.h"

#include <QAbstractButton>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include <filesystem>
#include <set>

namespace tarq::features::workflow::test {
namespace {

class LibraryPaneTest : public StudioTest {
protected:
    // A workflow stored under `id` with `name`.
    void named(const std::string& id, const std::string& name) {
        auto stored = twoSteps(id);
        stored.metadata.name = name;
        store(stored);
    }
    QString shown(const LibraryPane& pane) const {
        return pane.findChild<QStackedWidget*>()->currentWidget()->objectName();
    }
    // The row's index by its object name, as a person's tool would find it.
    QModelIndex rowNamed(const LibraryPane& pane, const std::string& id) const {
        const auto* rows = pane.listModel();
        for (int i = 0; i < rows->rowCount(); ++i) {
            const QModelIndex index = rows->index(i);
            if (index.data(LibraryListModel::ObjectNameRole).toString() ==
                QString::fromStdString("workflow.library.row." + id))
                return index;
        }
        return {};
    }
    std::vector<std::string> listed(const LibraryPane& pane) const {
        std::vector<std::string> ids;
        for (int i = 0; i < pane.listModel()->rowCount(); ++i)
            ids.push_back(pane.listModel()->state(i).row.id);
        return ids;
    }
    const persistence::WorkflowRow& rowOf(const std::string& id) {
        return *std::ranges::find(model->rows(), id, &persistence::WorkflowRow::id);
    }
};

TEST_F(LibraryPaneTest, ShowsLoadingEmptyListAndNoMatchInThatOrder) {
    LibraryPane pane(*model);
    pane.resize(228, 500);
    pane.show();
    model->setSearch("typed early");
    EXPECT_EQ(shown(pane), "workflow.library.loading") << "even with a search";
    reload();
    EXPECT_EQ(shown(pane), "workflow.library.empty") << "whatever the search";
    EXPECT_NE(pane.findChild<QWidget*>("workflow.library.empty")->findChild<QAbstractButton*>("empty.action"),
              nullptr);

    named("dr-daily", "Daily report");
    named("sync", "Backup");
    model->setSearch("");
    reload();
    EXPECT_EQ(shown(pane), "workflow.library.list");
    struct Case {
        std::string search;
        std::vector<std::string> ids;
    };
    for (const auto& [search, ids] : std::vector<Case>{
             {"REPORT daily", {"dr-daily"}},
             {"report dr", {"dr-daily"}},
             {"dr report", {"dr-daily"}},
             {"   ", {"sync", "dr-daily"}},
         }) {
        pane.findChild<QLineEdit*>("workflow.library.search")->setText(QString::fromStdString(search));
        // Typing goes through textEdited; setText does not, so hand it over as typing would.
        model->setSearch(search);
        EXPECT_EQ(listed(pane), ids) << search;
        EXPECT_TRUE(pane.findChild<QToolButton*>("workflow.library.search.clear")->isVisible()) << search;
    }

    QTest::keyClicks(pane.findChild<QLineEdit*>("workflow.library.search"), "zzz");
    model->setSearch("zzz");
    EXPECT_EQ(shown(pane), "workflow.library.noMatchPage");
    EXPECT_EQ(pane.findChild<QLabel*>("workflow.library.noMatch")->text(), "No workflow matches “zzz”.");
    pane.findChild<QToolButton*>("workflow.library.search.clear")->click();
    EXPECT_EQ(model->search(), "");
    EXPECT_EQ(pane.findChild<QLineEdit*>("workflow.library.search")->text(), "");
    EXPECT_FALSE(pane.findChild<QToolButton*>("workflow.library.search.clear")->isVisible());
}

TEST_F(LibraryPaneTest, TypingSearches) {
    named("dr-daily", "Daily report");
    named("sync", "Backup");
    reload();
    LibraryPane pane(*model);
    pane.show();
    QTest::keyClicks(pane.findChild<QLineEdit*>("workflow.library.search"), "back");
    EXPECT_EQ(model->search(), "back");
    EXPECT_EQ(listed(pane), std::vector<std::string>{"sync"});
}

TEST_F(LibraryPaneTest, RowsShowVersionDraftAndOpenState) {
    named("a", "Alpha");
    named("b", "Beta");
    store(twoSteps("b"));
    reload("a");
    LibraryPane pane(*model);
    pane.resize(228, 500);
    pane.show();

    const QModelIndex b = rowNamed(pane, "b");
    ASSERT_TRUE(b.isValid());
    EXPECT_TRUE(b.data(LibraryListModel::SubtitleRole).toString().startsWith("v2 · ")) <<
        b.data(LibraryListModel::SubtitleRole).toString().toStdString();
    EXPECT_TRUE(rowNamed(pane, "a").data(LibraryListModel::OpenRole).toBool());
    EXPECT_FALSE(b.data(LibraryListModel::OpenRole).toBool());

    // A kept draft shows its dot on a row that is not open.
    describe("edited");
    EXPECT_TRUE(rowNamed(pane, "a").data(LibraryListModel::DraftRole).toBool());
    pane.list()->clicked(b);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->workflowID() == "b"; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return rowNamed(pane, "b").data(LibraryListModel::OpenRole).toBool(); }, 60000));
    EXPECT_TRUE(rowNamed(pane, "a").data(LibraryListModel::DraftRole).toBool());
    EXPECT_FALSE(rowNamed(pane, "a").data(LibraryListModel::OpenRole).toBool());

    // The actions button sits on the open row only, and on the hovered one.
    const auto actionsOn = [&](const std::string& id) {
        return pane.list()->indexWidget(rowNamed(pane, id)) != nullptr;
    };
    EXPECT_TRUE(actionsOn("b"));
    EXPECT_FALSE(actionsOn("a"));
    pane.list()->entered(rowNamed(pane, "a"));
    EXPECT_TRUE(actionsOn("a"));
    EXPECT_TRUE(actionsOn("b"));
    auto* button = pane.findChild<QToolButton*>("workflow.library.actions.a");
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->accessibleName(), "Actions for Alpha");
    QStringList items;
    for (QAction* action : button->menu()->actions())
        items << (action->isSeparator() ? QStringLiteral("|") : action->text());
    EXPECT_EQ(items, (QStringList{"Duplicate", "Open in Code Studio", "|", "Delete…"}));
}

// A row clicked is heard focused only while the list holds the focus.
TEST_F(LibraryPaneTest, AClickedRowIsFocusedOnlyWithTheList) {
    named("a", "Alpha");
    named("b", "Beta");
    reload("a");
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* elsewhere = new QLineEdit(&window);
    auto* pane = new LibraryPane(*model, &window);
    layout->addWidget(elsewhere);
    layout->addWidget(pane);
    window.resize(260, 500);
    window.show();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    QListView* list = pane->list();
    const QModelIndex b = rowNamed(*pane, "b");
    ASSERT_TRUE(b.isValid());
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(b).center());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->workflowID() == "b"; }, 30000));
    ASSERT_TRUE(list->hasFocus());
    EXPECT_EQ(ui::test::focusedRows(list), 1) << "on the list, the clicked row";
    elsewhere->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return elsewhere->hasFocus(); }, 5000));
    EXPECT_EQ(ui::test::focusedRows(list), 0) << "the focus moved on";
    list->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return list->hasFocus(); }, 5000));
    EXPECT_EQ(ui::test::focusedRows(list), 1) << "back on the list";
}

// Rows of one name tell their ids, by canonical equivalence and case; a
// reload that renames moves the mark with the names.
TEST_F(LibraryPaneTest, RowsOfOneNameTellTheirIdsAfterEachReload) {
    const auto marked = [&](const LibraryPane& pane) {
        std::set<std::string> ids;
        for (int i = 0; i < pane.listModel()->rowCount(); ++i) {
            const LibraryRowState& state = pane.listModel()->state(i);
            if (state.subtitle.endsWith(" · " + QString::fromStdString(state.row.id)))
                ids.insert(state.row.id);
        }
        return ids;
    };
    named("composed", "Caf\u00e9 report");
    named("decomposed", "Cafe\u0301 report");
    named("other", "Backup");
    reload();
    LibraryPane pane(*model);
    EXPECT_EQ(marked(pane), (std::set<std::string>{"composed", "decomposed"}));
    model->setSearch("backup");
    EXPECT_EQ(marked(pane), std::set<std::string>{}) << "the other row is still not marked";
    model->setSearch("");

    named("decomposed", "Backups");
    named("other", "  CAF\u00c9 REPORT\t");
    reload();
    EXPECT_EQ(marked(pane), (std::set<std::string>{"composed", "other"}));
}

TEST_F(LibraryPaneTest, RowActionsDuplicateOpenCodeAndDeleteAfterAsking) {
    named("w", "Weekly");
    store(twoSteps("w-copy"));
    store(twoSteps("w-copy2"));
    reload("w");
    LibraryPane pane(*model);
    pane.show();

    std::unique_ptr<QMenu> menu(pane.rowMenu(rowOf("w"), false, nullptr));
    QStringList items;
    for (QAction* action : menu->actions())
        items << action->text();
    EXPECT_EQ(items, (QStringList{"Duplicate", "Open in Code Studio", "Delete…"})) << "the context menu";

    menu->findChild<QAction*>("workflow.library.action.duplicate")->trigger();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->workflowID() == "w-copy3"; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model->isBusy(); }, 30000));
    EXPECT_EQ(model->document()->metadata.name, "Weekly copy");
    EXPECT_EQ(versions().front().note, "Duplicated from w");

    menu->findChild<QAction*>("workflow.library.action.code")->trigger();
    EXPECT_EQ(app->section(), ui::AppSection::code);
    EXPECT_EQ(app->selectedWorkflowID(), "w");

    // Cancelled: nothing goes and the pending row clears.
    model->setPendingDelete(rowOf("w-copy3"));
    ASSERT_NE(pane.deleteDialog(), nullptr);
    EXPECT_EQ(pane.deleteDialog()->findChild<QLabel*>("confirm.title")->text(), "Delete “Weekly copy”?");
    EXPECT_EQ(pane.deleteDialog()->findChild<QLabel*>("confirm.message")->text(), LibraryPane::kDeleteMessage);
    EXPECT_EQ(pane.deleteDialog()->confirmButton()->text(), "Delete workflow");
    pane.deleteDialog()->reject();
    EXPECT_FALSE(model->pendingDelete());
    EXPECT_EQ(pane.deleteDialog(), nullptr);
    EXPECT_EQ(model->rows().size(), 4u);

    // Confirmed on the open workflow: the first remaining row under the search opens.
    model->setSearch("copy");
    model->setPendingDelete(rowOf("w-copy3"));
    pane.deleteDialog()->confirmButton()->click();
    EXPECT_FALSE(model->pendingDelete());
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->rows().size() == 3u; }, 30000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return model->document() && model->workflowID() != "w-copy3"; }, 30000));
    const auto remaining = model->filteredRows();
    EXPECT_EQ(model->workflowID(), remaining.front().id);
    EXPECT_NE(model->workflowID(), "w") << "w does not match the search";
    EXPECT_EQ(app->selectedWorkflowID(), model->workflowID());
}

TEST_F(LibraryPaneTest, Shots) {
    const auto render = [&](const std::string& name) {
        ui::test::renderBoth("library-" + name, {228, 420}, [&]() -> QWidget* { return new LibraryPane(*model); });
    };
    render("loading");
    reload();
    render("empty");
    named("dr-daily", "Daily report");
    named("tidy", "Tidy the downloads folder every evening");
    named("sync", "Backup");
    reload("tidy");
    describe("edited");
    render("full");
    {
        // A pane made over rows already loaded carries the open row's actions.
        LibraryPane again(*model);
        EXPECT_NE(again.findChild<QToolButton*>("workflow.library.actions.tidy"), nullptr);
    }
    model->setSearch("zzz");
    render("nomatch");
}

// The confirmation of a long name shows its whole heading and explanation:
// every label gets the height its wrapped text needs and stays inside.
TEST_F(LibraryPaneTest, DeleteConfirmationOfALongNameCutsNothing) {
    const std::string longName =
        "Collect-every-invoice-from-the-finance-mailbox-and-file-it-by-supplier-and-quarter "
        "before the monthly close, then tell the team which suppliers are missing";
    named("long", longName);
    // One word with no place to break a line.
    const std::string oneWord = "Quarterly_invoices_from_the_finance_mailbox_filed_by_supplier_and_quarter_2026";
    named("word", oneWord);
    reload("long");
    LibraryPane pane(*model);
    pane.resize(228, 500);
    pane.show();
    const auto check = [&](ui::ConfirmDialog& dialog) {
        dialog.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
        dialog.layout()->activate();
        for (const char* name : {"confirm.title", "confirm.message"}) {
            auto* label = dialog.findChild<QLabel*>(name);
            ASSERT_TRUE(label) << name;
            EXPECT_LE(label->geometry().right(), dialog.width()) << name;
            EXPECT_LE(label->minimumSizeHint().width(), label->width()) << name << ": a word wider than the label";
            EXPECT_GE(label->height(), label->heightForWidth(label->width())) << name;
        }
    };
    model->setPendingDelete(rowOf("long"));
    ASSERT_NE(pane.deleteDialog(), nullptr);
    EXPECT_EQ(pane.deleteDialog()->findChild<QLabel*>("confirm.title")->text().remove(QChar(0x200b)),
              QString::fromStdString("Delete “" + longName + "”?"));
    check(*pane.deleteDialog());
    model->setPendingDelete(std::nullopt);
    model->setPendingDelete(rowOf("word"));
    EXPECT_EQ(pane.deleteDialog()->findChild<QLabel*>("confirm.title")->text().remove(QChar(0x200b)),
              QString::fromStdString("Delete “" + oneWord + "”?"));
    check(*pane.deleteDialog());
    model->setPendingDelete(std::nullopt);
    auto& appearance = ui::AppearanceState::shared();
    const auto before = appearance.appearance();
    for (const auto shown : {ui::Appearance::light, ui::Appearance::dark}) {
        appearance.setAppearance(shown);
        model->setPendingDelete(rowOf("long"));
        check(*pane.deleteDialog());
        std::filesystem::create_directories(ui::test::shotsFolder());
        const auto file = ui::test::shotsFolder() /
                          (std::string("library-delete-long-") + (shown == ui::Appearance::dark ? "dark" : "light") + ".png");
        EXPECT_TRUE(pane.deleteDialog()->grab().save(QString::fromStdString(file.string())));
        model->setPendingDelete(std::nullopt);
    }
    appearance.setAppearance(before);
}

} // namespace
} // namespace tarq::features::workflow::test
