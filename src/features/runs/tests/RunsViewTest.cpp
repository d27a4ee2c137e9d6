#include "features/runs/RunsView.h"

#include "features/runs/RunFilterPanel.h"
#include "features/runs/RunRows.h"
#include "features/runs/RunWidgets.h"
#include "features/runs/RunsListModel.h"
#include "features/runs/tests/RunsFixture.h"

#include "ui/ConfirmDialog.h"
#include "ui/tests/ImageDifference.h"
#include "ui/tests/WindowActivation.h"

#include "services/AppSettings.h"

#include <QAccessible>
#include <QApplication>
#include <QCheckBox>
#include <QDateTimeEdit>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::runs::test {
namespace {

class RunsViewTest : public RunsFixture {
protected:
    std::unique_ptr<RunsView> makeView() {
        auto view = std::make_unique<RunsView>(RunsServices{*app, store(), nullptr});
        view->resize(1100, 640);
        return view;
    }

    static void waitFetched(RunsView& view) {
        QSignalSpy fetched(&view.list(), &RunsListModel::fetched);
        ASSERT_TRUE(fetched.wait(30000));
    }

    template <class T> static T* child(QWidget& view, const char* name) {
        auto* found = view.findChild<T*>(QString::fromLatin1(name));
        EXPECT_NE(found, nullptr) << name;
        return found;
    }

    static QString shownState(RunsView& view) {
        return child<QStackedWidget>(view, "runs.listArea")->currentWidget()->objectName();
    }

    // Many runs over the last weeks, one of them running.
    void addHistory(int count) {
        const Date now = Date::now();
        for (int i = 0; i < count; ++i) {
            const auto status = i == count - 1 ? RunStatus::running
                                : i % 7 == 3    ? RunStatus::failed
                                                : RunStatus::succeeded;
            auto run = sampleRun(fmt::format("run-{:04}", i),
                                 i % 2 ? fmt::format("Tidy Downloads #{}", i)
                                       : fmt::format("Weekly report {}", i),
                                 status, now.addingSeconds(-3600.0 * (count - i)),
                                 i % 3 == 0 ? "workflow" : "agent");
            run.usage.costUSD = i % 4 == 0 ? 0.0 : 0.0123 * i;
            run.usage.costIsComplete = i % 5 != 0;
            store().writeRun(run, run.queuedAt);
        }
    }
};

TEST_F(RunsViewTest, AnEmptyHistoryInvitesTheUserToAskTheAgent) {
    auto view = makeView();
    QSignalSpy fetched(&view->list(), &RunsListModel::fetched);
    EXPECT_EQ(shownState(*view), "runs.listPage") << "the empty list and its footer while loading";
    shoot(*view, {1100, 640}, "runs-loading", 0);
    ASSERT_TRUE(!fetched.isEmpty() || fetched.wait(30000));
    EXPECT_EQ(shownState(*view), "runs.noRun");
    shoot(*view, {1100, 640}, "runs-empty");
    auto* noRun = child<QWidget>(*view, "runs.noRun");
    QPushButton* ask = nullptr;
    for (auto* button : noRun->findChildren<QPushButton*>())
        if (button->text() == "Ask the agent")
            ask = button;
    ASSERT_NE(ask, nullptr);
    ask->click();
    EXPECT_EQ(app->section(), ui::AppSection::chat);
}

TEST_F(RunsViewTest, SearchesFiltersAndClearsBothKeepingTheOrder) {
    addHistory(500);
    auto view = makeView();
    waitFetched(*view);
    EXPECT_EQ(shownState(*view), "runs.listPage");
    EXPECT_EQ(child<QLabel>(*view, "runs.footer.count")->text(), "60 runs loaded");
    EXPECT_EQ(child<QLabel>(*view, "runs.footer.order")->text(), "Newest first");
    auto* list = child<QListView>(*view, "runs.list");
    EXPECT_EQ(list->model()->index(0, 0).data(RunRows::NameRole).toString(), "runs.row");
    EXPECT_EQ(list->model()->index(0, 0).data(RunRows::RunIDRole).toString(), "run-0499");
    shoot(*view, {1100, 640}, "runs-list");

    QTest::keyClicks(child<QLineEdit>(*view, "runs.search"), "zzz");
    waitFetched(*view);
    EXPECT_EQ(view->list().filter().search, "zzz");
    EXPECT_EQ(shownState(*view), "runs.noMatch");
    shoot(*view, {1100, 640}, "runs-no-match");

    RunFilter order = view->list().filter();
    order.newestFirst = false;
    view->list().setFilter(order);
    QPushButton* clear = nullptr;
    for (auto* button : child<QWidget>(*view, "runs.noMatch")->findChildren<QPushButton*>())
        if (button->text() == "Clear search and filters")
            clear = button;
    ASSERT_NE(clear, nullptr);
    QSignalSpy fetched(&view->list(), &RunsListModel::fetched);
    clear->click();
    ASSERT_TRUE(fetched.wait(30000));
    EXPECT_TRUE(child<QLineEdit>(*view, "runs.search")->text().isEmpty());
    EXPECT_EQ(view->list().filter().search, "");
    EXPECT_FALSE(view->list().filter().newestFirst) << "the order survives";
    EXPECT_EQ(child<QLabel>(*view, "runs.footer.count")->text(), "500 runs");
    EXPECT_EQ(list->model()->index(0, 0).data(RunRows::RunIDRole).toString(), "run-0000");
    // The emptied field reloads nothing more once it settles.
    EXPECT_FALSE(fetched.wait(RunsView::kSearchQuietMs + 400));
}

TEST_F(RunsViewTest, FilterChipsNarrowTheListAndTheButtonCountsThem) {
    addHistory(120);
    auto view = makeView();
    waitFetched(*view);
    auto* filters = child<QToolButton>(*view, "runs.filters");
    EXPECT_EQ(filters->text(), "Filters");

    RunFilterPanel panel(view->list(), nullptr, false);
    panel.show();
    QSignalSpy fetched(&view->list(), &RunsListModel::fetched);
    child<QToolButton>(panel, "runs.filter.status.FAILED")->click();
    child<QToolButton>(panel, "runs.filter.status.RUNNING")->click();
    while (view->list().isLoading() || fetched.isEmpty())
        ASSERT_TRUE(fetched.wait(30000));
    EXPECT_EQ(filters->text(), "Filters (2)");
    for (const auto& run : view->list().rows())
        EXPECT_TRUE(run.status == RunStatus::failed || run.status == RunStatus::running) << run.id;
    EXPECT_FALSE(view->list().rows().empty());
    EXPECT_TRUE(child<QPushButton>(panel, "runs.filter.clear")->isEnabled());
    panel.hide();
    RunFilterPanel picture(view->list(), nullptr, false);
    shoot(picture, {RunFilterPanel::kWidth, heightAt(picture, RunFilterPanel::kWidth)},
          "runs-filter-panel");
}

// The popup opened from the Filters button holds every choice whole, at the
// usual window size and at the window's smallest, and stays on the screen.
// At the window's smallest the list's rows are as high as their wrapped
// captions need, so no caption is cut before the cost.
TEST_F(RunsViewTest, TheListGivesEachRowTheRoomItsCaptionNeeds) {
    addHistory(12);
    // The room the section has beside the sidebar's usual 215 pixels.
    for (const QSize size : {QSize(1280 - 215, 776), QSize(980 - 215, 596)}) {
        const std::string label = fmt::format("{}x{}", size.width(), size.height());
        auto view = makeView();
        view->resize(size);
        view->show();
        waitFetched(*view);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get())) << label;
        auto* list = child<QListView>(*view, "runs.list");
        ASSERT_GT(list->model()->rowCount(), 0) << label;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return list->visualRect(list->model()->index(0, 0)).width() > 0; }, 30000))
            << label;
        const int width = list->viewport()->width() - 28; // the margins the delegate keeps
        bool wraps = false;
        for (int row = 0; row < std::min(list->model()->rowCount(), 8); ++row) {
            const QModelIndex index = list->model()->index(row, 0);
            const RunRecord* run = static_cast<const RunRows*>(list->model())->run(row);
            ASSERT_TRUE(run) << label;
            const int needed = RunLinePainter::heightFor(width, *run, true, Date::now());
            wraps = wraps || needed > RunLinePainter::kHeight;
            EXPECT_GE(list->visualRect(index).height(), needed + 6) << label << " row " << row;
        }
        EXPECT_EQ(wraps, size.width() == 980 - 215)
            << label << ": only at the smallest width a caption takes a second line";
        shoot(*view, size, "runs-list-" + label);
    }
}

TEST_F(RunsViewTest, TheOpenFiltersShowEveryChoiceWhole) {
    addHistory(3);
    for (const QSize size : {QSize(1280, 800), QSize(980, 596)}) {
        const std::string label = fmt::format("{}x{}", size.width(), size.height());
        auto view = makeView();
        view->resize(size);
        view->move(0, 0);
        view->show();
        waitFetched(*view);
        child<QToolButton>(*view, "runs.filters")->click();
        RunFilterPanel* panel = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (panel = view->findChild<RunFilterPanel*>()) && panel->isVisible(); },
                                    30000))
            << label;
        ASSERT_TRUE(QTest::qWaitForWindowExposed(panel)) << label;
        EXPECT_GE(panel->height(), panel->heightForWidth(panel->width())) << label;
        EXPECT_TRUE(panel->screen()->availableGeometry().contains(panel->frameGeometry())) << label;
        std::vector<QWidget*> choices;
        for (auto* chip : panel->findChildren<FilterChip*>())
            choices.push_back(chip);
        for (auto* check : panel->findChildren<QCheckBox*>())
            choices.push_back(check);
        for (auto* edit : panel->findChildren<QDateTimeEdit*>())
            choices.push_back(edit);
        choices.push_back(child<QPushButton>(*panel, "runs.filter.clear"));
        EXPECT_EQ(choices.size(), RunFilterPanel::statuses.size() + RunKind::known.size() +
                                      TriggerGroups::allCases.size() + 2 + 2 + 1)
            << label;
        for (auto* choice : choices) {
            const QRect shown(choice->mapTo(panel, QPoint(0, 0)), choice->size());
            const std::string name = label + " " + choice->objectName().toStdString();
            EXPECT_TRUE(choice->isVisibleTo(panel)) << name;
            EXPECT_TRUE(panel->rect().contains(shown)) << name;
            EXPECT_GE(choice->height(), choice->minimumSizeHint().height()) << name;
            // Not cut by the box it sits in either.
            EXPECT_TRUE(choice->parentWidget()->rect().contains(choice->geometry())) << name;
        }
        shoot(*panel, panel->size(), "runs-filters-open-" + label);
        panel->close();
    }
}

TEST_F(RunsViewTest, DateBoundsFollowTheirCheckBoxesAndClearFiltersKeepsTheSearch) {
    addHistory(3);
    auto view = makeView();
    waitFetched(*view);
    RunsListModel& list = view->list();
    RunFilter stored = list.filter();
    stored.from = Date::fromUnixSeconds(1'760'000'040); // whole minutes: the pickers show none finer
    stored.search = "report";
    list.setFilter(stored);

    RunFilterPanel panel(list, nullptr, false);
    QSignalSpy reloads(&list, &RunsListModel::isLoadingChanged);
    panel.show();
    auto* useFrom = child<QCheckBox>(panel, "runs.filter.fromEnabled");
    auto* from = child<QDateTimeEdit>(panel, "runs.filter.from");
    auto* useTo = child<QCheckBox>(panel, "runs.filter.toEnabled");
    auto* to = child<QDateTimeEdit>(panel, "runs.filter.to");
    EXPECT_TRUE(useFrom->isChecked());
    EXPECT_TRUE(from->isEnabled());
    EXPECT_EQ(from->dateTime().toSecsSinceEpoch(), 1'760'000'040);
    EXPECT_FALSE(useTo->isChecked());
    EXPECT_FALSE(to->isEnabled());
    EXPECT_TRUE(reloads.isEmpty()) << "opening reloads nothing";

    useFrom->click();
    EXPECT_EQ(list.filter().from, std::nullopt);
    EXPECT_EQ(from->dateTime().toSecsSinceEpoch(), 1'760'000'040) << "the picker keeps its date";
    const auto reloadsBefore = reloads.size();
    from->setDateTime(from->dateTime().addDays(-1));
    EXPECT_EQ(list.filter().from, std::nullopt) << "a date of an unchecked bound writes nothing";
    EXPECT_EQ(reloads.size(), reloadsBefore) << "and reloads nothing";
    useFrom->click();
    EXPECT_EQ(list.filter().from, Date::fromUnixSeconds(1'760'000'040 - 86'400));

    // An "Until" before "From" is kept as it is.
    to->setDateTime(QDateTime::fromSecsSinceEpoch(1'750'000'020));
    useTo->click();
    EXPECT_EQ(list.filter().to, Date::fromUnixSeconds(1'750'000'020));
    EXPECT_EQ(list.filter().from, Date::fromUnixSeconds(1'760'000'040 - 86'400));

    auto* clear = child<QPushButton>(panel, "runs.filter.clear");
    ASSERT_TRUE(clear->isEnabled());
    clear->click();
    EXPECT_EQ(list.filter().search, "report") << "the search is not a filter of the panel";
    EXPECT_EQ(list.filter().from, std::nullopt);
    EXPECT_EQ(list.filter().to, std::nullopt);
    EXPECT_FALSE(useFrom->isChecked());
    EXPECT_FALSE(from->isEnabled());
    EXPECT_FALSE(clear->isEnabled()) << "nothing left to clear, although a search is set";
    RunFilter oldest = list.filter();
    oldest.newestFirst = false;
    list.setFilter(oldest);
    EXPECT_TRUE(clear->isEnabled()) << "the order alone can be cleared";
    panel.hide();
}

TEST_F(RunsViewTest, SelectionFollowsTheApplicationStateBothWays) {
    addHistory(10);
    auto view = makeView();
    waitFetched(*view);
    auto* list = child<QListView>(*view, "runs.list");
    list->setCurrentIndex(list->model()->index(2, 0));
    EXPECT_EQ(app->selectedRunID(), "run-0007");
    EXPECT_EQ(child<QWidget>(*view, "runs.detail")->isHidden(), false);

    app->open({ui::NavigationTarget::Run{"run-0001"}});
    const auto selected = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.front().data(RunRows::RunIDRole).toString(), "run-0001");
    app->setSelectedRunID(std::nullopt);
    EXPECT_TRUE(list->selectionModel()->selectedIndexes().isEmpty());
}

// Narrower than both panes need, the screen shows one at a time: an opened
// run with a way back, the list after it. The arrow keys move through the
// folded list and Return or a click opens the run; a run opened from
// elsewhere is shown at once. With the room back, both panes return at the
// person's split.
TEST_F(RunsViewTest, ANarrowScreenShowsTheListOrTheRunWithAWayBack) {
    for (int i = 0; i < 4; ++i) {
        const Date at = Date::now().addingSeconds(-3600.0 * (i + 1));
        store().writeRun(
            sampleRun(fmt::format("done-{}", i), "Weekly report", RunStatus::succeeded, at), at);
    }
    // In a window as the main window holds it, which asks the screen's own least size.
    QWidget window;
    auto* holder = new QVBoxLayout(&window);
    holder->setContentsMargins(0, 0, 0, 0);
    auto* view = new RunsView(RunsServices{*app, store(), nullptr}, &window);
    holder->addWidget(view);
    window.resize(1100, 640);
    window.show();
    waitFetched(*view);
    ASSERT_TRUE(ui::test::activate(window));
    auto* split = child<QSplitter>(*view, "runs.split");
    auto* listPane = child<QWidget>(*view, "runs.listPane");
    auto* detailPane = child<QWidget>(*view, "runs.detailPane");
    auto* back = child<QToolButton>(*view, "runs.back");
    auto* list = child<QListView>(*view, "runs.list");
    const auto shown = [&] {
        return std::string(listPane->isVisible() ? "list" : "") +
               (detailPane->isVisible() ? "+detail" : "") + (back->isVisible() ? "+back" : "");
    };
    // The person drags the divider to a list about 300 wide.
    QSplitterHandle* handle = split->handle(1);
    const QPoint grip(0, handle->height() / 2);
    QTest::mousePress(handle, Qt::LeftButton, {}, grip);
    QTest::mouseMove(handle, grip + QPoint(300 - listPane->width(), 0));
    QTest::mouseRelease(handle, Qt::LeftButton, {}, grip + QPoint(300 - listPane->width(), 0));
    const int chosen = split->sizes().front();
    ASSERT_LT(std::abs(chosen - 300), 10) << chosen;
    EXPECT_EQ(shown(), "list+detail");
    EXPECT_FALSE(view->isFolded());

    app->setSelectedRunID("done-1");
    window.resize(560, 640);
    EXPECT_TRUE(view->isFolded());
    EXPECT_LE(view->minimumSizeHint().width(), 560) << "the folded screen asks for one pane";
    EXPECT_EQ(shown(), "+detail+back") << "the run open beside the list stays open";
    EXPECT_EQ(back->accessibleName(), "Back to all runs");

    back->setFocus();
    QTest::keyClick(back, Qt::Key_Space);
    EXPECT_EQ(shown(), "list");
    EXPECT_TRUE(QTest::qWaitFor([&] { return listPane->width() == 560; }, 60000))
        << "alone, the list takes the whole width, not " << listPane->width();
    EXPECT_TRUE(list->hasFocus()) << "the keyboard goes on in the list";
    EXPECT_EQ(list->currentIndex().data(RunRows::RunIDRole).toString(), "done-1");
    QTest::keyClick(list, Qt::Key_Down);
    EXPECT_EQ(app->selectedRunID(), "done-2");
    EXPECT_EQ(shown(), "list") << "moving through the list opens nothing";
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(shown(), "+detail+back");
    EXPECT_TRUE(back->hasFocus());

    QTest::keyClick(back, Qt::Key_Space);
    window.resize(1100, 640);
    EXPECT_EQ(shown(), "list+detail");
    EXPECT_TRUE(QTest::qWaitFor([&] { return listPane->width() == chosen; }, 60000))
        << "the person's split comes back, not " << listPane->width();
    window.resize(560, 640);
    EXPECT_EQ(shown(), "list") << "the list the person went back to stays";
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(list->model()->index(2, 0)).center());
    EXPECT_EQ(shown(), "+detail+back") << "a click on the row already chosen opens it";

    QTest::mouseClick(back, Qt::LeftButton);
    app->open({ui::NavigationTarget::Run{"done-0"}});
    EXPECT_EQ(shown(), "+detail+back") << "a run opened elsewhere is shown";
    QTest::mouseClick(back, Qt::LeftButton);
    app->open({ui::NavigationTarget::Run{"done-0"}});
    EXPECT_EQ(shown(), "+detail+back") << "the run opened elsewhere again is shown";
    app->setSelectedRunID(std::nullopt);
    EXPECT_EQ(shown(), "list") << "nothing open: the list, without the prompt to choose";
}

// The row the keyboard is on shows it while the list has the focus, and an
// assistive technology hears it focused only then.
// A run whose process stopped says in words that it needs recovery, and the
// duration read aloud is the one its row shows, however long the row stands.
TEST_F(RunsViewTest, ARowThatNeedsRecoverySaysSoAndReadsTheDurationItShows) {
    auto stopped = sampleRun("stopped", "Tidy Downloads", RunStatus::recoveryRequired,
                             Date::now().addingSeconds(-3), "workflow");
    stopped.endedAt.reset();
    store().writeRun(stopped, stopped.queuedAt);
    auto done = sampleRun("done", "Weekly report", RunStatus::succeeded, Date::now().addingSeconds(-60));
    store().writeRun(done, done.queuedAt);
    auto view = makeView();
    waitFetched(*view);
    auto* list = child<QListView>(*view, "runs.list");
    const auto* rows = static_cast<const RunRows*>(list->model());
    const int at = rows->rowOf("stopped");
    ASSERT_GE(at, 0);
    const RunRecord& run = *rows->run(at);
    const auto caption = [&](const RunRecord& record) {
        QStringList parts;
        for (const auto& part : RunLinePainter::captionLayout({0, 0, 1000, 44}, record, true, rows->moment(record)).parts)
            parts << part.text;
        return parts;
    };
    const QStringList shown = caption(run);
    ASSERT_EQ(shown.size(), 4) << shown.join(" · ").toStdString();
    EXPECT_EQ(shown[3], "Needs recovery");
    EXPECT_EQ(caption(*rows->run(rows->rowOf("done"))).size(), 3) << "other rows keep to their badge";
    const QString said = list->model()->index(at, 0).data(Qt::AccessibleTextRole).toString();
    EXPECT_TRUE(said.contains(", Needs recovery, ")) << said.toStdString();
    EXPECT_TRUE(said.contains(", " + shown[2])) << said.toStdString() << " / " << shown[2].toStdString();
    shoot(*view, {1100, 640}, "runs-needs-recovery");

    // The duration text has tenths of a second: a little over one later it
    // would read otherwise if it were taken at each reading.
    const Date before = Date::now();
    ASSERT_TRUE(QTest::qWaitFor([&] { return Date::now().secondsSince(before) > 1.2; }, 60000));
    EXPECT_EQ(list->model()->index(at, 0).data(Qt::AccessibleTextRole).toString(), said);
    EXPECT_EQ(caption(run), shown);
}

TEST_F(RunsViewTest, TheKeyboardsRowIsMarkedAndFocusedOnlyWhileTheListHoldsTheFocus) {
    // Ended runs only: a live one redraws its elapsed time.
    for (int i = 0; i < 3; ++i) {
        const Date at = Date::now().addingSeconds(-3600.0 * (i + 1));
        store().writeRun(sampleRun(fmt::format("done-{}", i), "Weekly report", RunStatus::succeeded, at), at);
    }
    auto view = makeView();
    view->show();
    waitFetched(*view);
    ASSERT_TRUE(ui::test::activate(*view));
    auto* list = child<QListView>(*view, "runs.list");
    auto* search = child<QLineEdit>(*view, "runs.search");
    search->setFocus();
    const QImage away = list->grab().toImage();
    for (int i = 0; i < 20 && !list->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus()) << "Tab reaches the list";
    ASSERT_TRUE(list->currentIndex().isValid());
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(list);
    ASSERT_NE(rows, nullptr);
    const int row = list->currentIndex().row();
    const auto currentRow = [&] { return rows->child(row); };
    EXPECT_TRUE(currentRow()->state().focused);
    EXPECT_GT(ui::test::largestDifference(list->grab().toImage(), away), 64) << "the row shows the focus";

    search->setFocus(Qt::BacktabFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return search->hasFocus(); }));
    EXPECT_FALSE(currentRow()->state().focused) << "the focus moved on";
    EXPECT_EQ(ui::test::largestDifference(list->grab().toImage(), away), 0);
    for (int i = 0; i < 20 && !list->hasFocus(); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_TRUE(list->hasFocus());
    EXPECT_TRUE(currentRow()->state().focused) << "back on the list, on its row again";
}

TEST_F(RunsViewTest, PruningAsksFirstNoticesTheCountAndClearsADeletedSelection) {
    const Date old = Date::now().addingSeconds(-40 * 86400.0);
    for (int i = 0; i < 3; ++i)
        store().writeRun(sampleRun(fmt::format("old-{}", i), "Old", RunStatus::succeeded, old), old);
    auto live = sampleRun("old-live", "Still running", RunStatus::running, old);
    live.endedAt = old; // a stopped process can leave an end time on a live row
    store().writeRun(live, old);
    store().writeRun(sampleRun("new", "New", RunStatus::succeeded, Date::now()), Date::now());
    auto view = makeView();
    waitFetched(*view);
    app->setSelectedRunID("old-1");

    // Cancel deletes nothing.
    view->askToPrune(30);
    auto* dialog = child<ui::ConfirmDialog>(*view, "runs.pruneDialog");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(child<QLabel>(*dialog, "confirm.title")->text(), "Delete runs older than 30 days?");
    dialog->cancelButton()->click();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view->isPruning());
    EXPECT_TRUE(store().run("old-0").has_value());

    QSignalSpy pruned(view.get(), &RunsView::pruned);
    const Date asked = Date::now();
    view->askToPrune(30);
    child<ui::ConfirmDialog>(*view, "runs.pruneDialog")->confirmButton()->click();
    EXPECT_TRUE(view->isPruning());
    ASSERT_TRUE(pruned.wait(30000));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_FALSE(view->isPruning());
    ASSERT_TRUE(app->banner().has_value());
    EXPECT_EQ(app->banner()->text, "3 runs were deleted with their events and receipts.");
    EXPECT_EQ(app->selectedRunID(), std::nullopt);
    EXPECT_TRUE(store().run("old-live").has_value()) << "a live run is never pruned";
    ASSERT_TRUE(app->settings().historyPrunedAt.has_value()) << "the last removal pass";
    EXPECT_GE(*app->settings().historyPrunedAt, asked);
    EXPECT_FALSE(child<QWidget>(*view, "runs.selectPrompt")->isHidden());

    view->askToPrune(30);
    child<ui::ConfirmDialog>(*view, "runs.pruneDialog")->confirmButton()->click();
    ASSERT_TRUE(pruned.wait(30000));
    EXPECT_EQ(app->banner()->text, "No finished run is older than 30 days.");
}

TEST(RunsViewRulesTest, HeaderFooterAndListStateTexts) {
    RunFilter filter;
    EXPECT_EQ(filterButtonTitle(filter), "Filters");
    filter.statuses = {RunStatus::failed, RunStatus::running};
    EXPECT_EQ(filterButtonTitle(filter), "Filters (2)");
    EXPECT_EQ(footerCount(61, false, true), "61 runs");
    EXPECT_EQ(footerCount(60, true, true), "60 runs loaded");
    EXPECT_EQ(footerCount(60, true, false), "60 runs");
    EXPECT_EQ(listState(false, true, RunFilter{}), RunsListState::list);
    EXPECT_EQ(listState(false, false, RunFilter{}), RunsListState::noRun);
    RunFilter search;
    search.search = " ";
    EXPECT_EQ(listState(false, false, search), RunsListState::noMatch);
    EXPECT_EQ(pruneNotice(0, 30), "No finished run is older than 30 days.");
    EXPECT_EQ(pruneNotice(3, 30), "3 runs were deleted with their events and receipts.");
    EXPECT_EQ(pruneNotice(1, 30), "1 run was deleted with its events and receipts.");
    EXPECT_EQ(pruneNotice(0, 1), "No finished run is older than 1 day.");
    EXPECT_EQ(footerCount(1, false, true), "1 run");
    EXPECT_EQ(footerCount(2000, false, true), "2,000 runs");

    const Date now = Date::now();
    services::AppSettings settings;
    EXPECT_EQ(prunedFooter(settings, now), "Old runs have not been removed yet");
    settings.historyPrunedAt = now.addingSeconds(-3 * 3600);
    EXPECT_TRUE(prunedFooter(settings, now).startsWith("Old runs last removed "));
    EXPECT_TRUE(prunedFooter(settings, now).contains("3")) << prunedFooter(settings, now).toStdString();
    settings.pruneHistoryDaily = false;
    EXPECT_EQ(prunedFooter(settings, now), "Old runs are not removed automatically");
}

} // namespace
} // namespace tarq::features::runs::test
