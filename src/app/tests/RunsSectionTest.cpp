// The Runs section in the application window on the tests' X display: a long
// history browsed, searched, filtered and pruned; and a workflow run whose
// process was killed in a step that must not repeat blindly, offered for
// recovery and resumed once.

#include "app/RootView.h"

#include "app/tests/DriveSupport.h"
#include "app/tests/MinimumHeight.h"
#include "app/tests/MinimumWidth.h"
#include "app/tests/ShellFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/TestShellServices.h"

#include "features/dashboard/DashboardView.h"
#include "features/runs/ReceiptExport.h"
#include "features/runs/RecoverySheet.h"
#include "features/runs/RunFilterPanel.h"
#include "features/runs/RunRows.h"
#include "features/runs/RunsListModel.h"
#include "features/runs/RunsView.h"
#include "features/runs/detail/RunDetailModel.h"
#include "features/runs/detail/RunDetailView.h"

#include "ui/AttentionStack.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/ConfirmDialog.h"
#include "ui/RunEventRow.h"
#include "ui/SegmentedControl.h"
#include "ui/TabOrder.h"
#include "ui/tests/WindowActivation.h"

#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "platform/InMemorySignal.h"
#include "persistence/TARQStore.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace tarq::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using features::runs::RecoverySheet;
using features::runs::RunDetailModel;
using features::runs::RunDetailView;
using features::runs::RunFilterPanel;
using features::runs::RunRows;
using features::runs::RunsView;

template <class T> T* named(const QObject& parent, const QString& name) {
    return parent.findChild<T*>(name);
}

std::string fileText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream bytes;
    bytes << file.rdbuf();
    return bytes.str();
}

QString shownListState(const QWidget& runs) {
    auto* area = named<QStackedWidget>(runs, "runs.listArea");
    return area && area->currentWidget() ? area->currentWidget()->objectName() : QString();
}

QPushButton* buttonReading(const QWidget& parent, const QString& text) {
    for (auto* button : parent.findChildren<QPushButton*>())
        if (button->text() == text && button->isVisible())
            return button;
    return nullptr;
}

void click(QWidget* widget) {
    ASSERT_NE(widget, nullptr);
    QTest::mouseClick(widget, Qt::LeftButton, {}, widget->rect().center());
}

// Opens `button`'s menu as a person would and picks the action `name` in it,
// then runs `inDialog` while the modal dialog the action opens is shown, if any.
void pickFromMenu(QToolButton* button, const QString& name) {
    ASSERT_NE(button, nullptr);
    QMenu* menu = button->menu();
    ASSERT_NE(menu, nullptr);
    QAction* wanted = nullptr;
    for (auto* action : menu->actions())
        if (action->objectName() == name)
            wanted = action;
    ASSERT_NE(wanted, nullptr) << name.toStdString();
    // The tool button opens its menu in a nested event loop; the pick happens in it.
    QTimer::singleShot(0, menu, [menu, wanted] {
        if (QTest::qWaitFor([menu] { return menu->isVisible(); }, 5000))
            QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(wanted).center());
        else
            menu->close();
    });
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
}

// The window of the shell over `services` at the Runs section.
struct RunsWindow {
    RootView root;
    explicit RunsWindow(ui::AppModel& model, ShellServices* services)
        : root(model, services, {}, SidebarMemory{}) {
        root.resize(1320, 860);
        root.show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&root));
        model.setSection(ui::AppSection::runs);
    }
    RunsView& runs() {
        auto* view = root.screen()->findChild<RunsView*>();
        if (!view)
            view = qobject_cast<RunsView*>(root.screen());
        EXPECT_NE(view, nullptr);
        return *view;
    }
    RunDetailView* detail() { return root.findChild<RunDetailView*>(); }
    // The detail of `runID`, once its first load is applied.
    RunDetailView* loadedDetail(const std::string& runID) {
        RunDetailView* shown = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = detail();
                return shown && shown->detail().runID() == runID && shown->detail().run().has_value();
            },
            30000))
            << runID;
        return shown;
    }
};

TEST(RunsSectionTest, AnEmptyHistoryOpensTheAgentChat) {
    fixtures::BootedShell shell;
    {
        RunsWindow window(*shell.model, shell.services.get());
        RunsView& runs = window.runs();
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownListState(runs) == "runs.noRun"; }, 30000));
        click(buttonReading(*named<QWidget>(runs, "runs.noRun"), "Ask the agent"));
        EXPECT_EQ(shell.model->section(), ui::AppSection::chat);
        // A new conversation: an empty history has no run to carry over.
        QWidget* chat = window.root.screen();
        auto* screen = chat->objectName() == "chat.screen" ? chat : chat->findChild<QWidget*>("chat.screen");
        ASSERT_NE(screen, nullptr) << chat->objectName().toStdString();
        auto* composer = screen->findChild<QPlainTextEdit*>("chat.composer");
        ASSERT_NE(composer, nullptr);
        EXPECT_TRUE(composer->toPlainText().isEmpty());
    }
    ui::backgroundPool().waitForDone();
}

// What a run asks before it writes a file outside its workspace.
ApprovalRequest fileWriteApproval(const std::string& runID) {
    ApprovalRequest request;
    request.id = "approval-1";
    request.access.runID = runID;
    request.access.toolID = "files.write";
    request.access.summary = "Write the tidied list of downloads to notes.txt in the home folder";
    request.reason = "The agent writes a file outside the workspace it was given for this run.";
    return request;
}

// A run waiting for approval in a window as small as a 1,280 × 800 screen at
// scale 1.5 or 2 leaves room for: its card shows once, in the run's header,
// whole; at scale 2 the run's page stands alone, nothing beyond its right edge.
TEST(RunsSectionTest, ARunsApprovalIsDrawnOnceAndWholeInASmallWindow) {
    fixtures::BootedShell shell;
    auto& store = shell.services->container()->store();
    const auto run = fixtures::makeRun("run-waits", "Tidy Downloads", RunStatus::running);
    store.writeRun(run, run.queuedAt);
    const ApprovalRequest request = fileWriteApproval(run.id);
    ui::AppModel& model = *shell.model;
    model.setPendingApprovals({request});

    RunsWindow window(model, shell.services.get());
    model.setSelectedRunID(run.id);
    ASSERT_NE(window.loadedDetail(run.id), nullptr);
    for (const QSize size : {QSize(853, 510), fixtures::kSmallestContent}) {
        SCOPED_TRACE(std::to_string(size.width()));
        window.root.resize(size);
        const auto shownCards = [&] {
            std::vector<QWidget*> shown;
            for (auto* card : window.root.findChildren<QWidget*>("approval.card"))
                if (card->isVisible())
                    shown.push_back(card);
            return shown;
        };
        const auto inHeader = [&] {
            const auto shown = shownCards();
            return std::ranges::any_of(
                shown, [&](QWidget* card) { return window.detail()->isAncestorOf(card); });
        };
        ASSERT_TRUE(QTest::qWaitFor(inHeader, 60000));
        auto* panel = named<QWidget>(window.root, "app.attention");
        (void)QTest::qWaitFor([&] { return !panel->isVisible(); }, 10000);
        for (int level = 0; level < 12; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        const auto cards = shownCards();
        ASSERT_EQ(cards.size(), 1u) << "the window's attention panel shows the run's card too";
        EXPECT_FALSE(panel->isVisible());
        QWidget* card = cards.front();
        // Whole: the card has the height its lines need at its width, and no two of them overlap.
        const QLayout* rows = card->layout();
        const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(card->width())
                                                     : rows->totalMinimumSize().height();
        EXPECT_GE(card->height(), needed) << "the card is squashed";
        // And not cut by what holds it, up to the area that scrolls the window's content.
        const auto cutBy = [card]() -> std::string {
            for (QWidget* holder = card->parentWidget();
                 holder && !qobject_cast<QScrollArea*>(holder->parentWidget());
                 holder = holder->parentWidget())
                if (!holder->rect().contains(
                        QRect(card->mapTo(holder, QPoint(0, 0)), card->size())))
                    return holder->objectName().toStdString() + " " +
                           std::to_string(holder->height());
            return {};
        };
        (void)QTest::qWaitFor([&] { return cutBy().empty(); }, 5000);
        EXPECT_EQ(cutBy(), "") << "the card is cut";
        std::vector<QWidget*> parts;
        for (auto* part : card->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (part->isVisible())
                parts.push_back(part);
        for (std::size_t i = 0; i < parts.size(); ++i) {
            if (auto* label = qobject_cast<QLabel*>(parts[i]); label && label->wordWrap()) {
                EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                    << label->objectName().toStdString();
            }
            for (std::size_t j = i + 1; j < parts.size(); ++j)
                EXPECT_FALSE(parts[i]->geometry().intersects(parts[j]->geometry()))
                    << parts[i]->objectName().toStdString() << " over "
                    << parts[j]->objectName().toStdString();
        }
        EXPECT_EQ(window.runs().isFolded(), size == fixtures::kSmallestContent);
        EXPECT_EQ(fixtures::scrolledSideways(window.root), "");
        fixtures::shootLive(window.root, "runs-approval-" + std::to_string(size.width()));
    }
    // Folded, back to the list: the card the run's page put away waits in the
    // window's attention panel, once, and goes back to the page with the run.
    auto* panel = named<QWidget>(window.root, "app.attention");
    const auto shownCount = [&] {
        int shown = 0;
        for (auto* card : window.root.findChildren<QWidget*>("approval.card"))
            shown += card->isVisible() ? 1 : 0;
        return shown;
    };
    QTest::mouseClick(named<QToolButton>(window.root, "runs.back"), Qt::LeftButton);
    ASSERT_FALSE(window.detail()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return panel->isVisible() && shownCount() == 1; }, 60000))
        << "the run's approval is nowhere to be seen, or twice: " << shownCount();
    auto* list = named<QListView>(window.root, "runs.list");
    const QModelIndexList chosen = list->selectionModel()->selectedIndexes();
    ASSERT_EQ(chosen.size(), 1) << "the run opened is chosen in the list";
    EXPECT_EQ(chosen.front().data(RunRows::RunIDRole).toString().toStdString(), run.id);
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(chosen.front()).center());
    ASSERT_TRUE(window.detail()->isVisible());
    EXPECT_TRUE(QTest::qWaitFor([&] { return !panel->isVisible() && shownCount() == 1; }, 60000))
        << shownCount();
}

// A run waiting for approval, among others in the list: from the run's page
// Tab reaches the card's Allow once right after the title's actions, before
// the view's tabs and the run's events, and once allowed the focus goes on
// to what follows the card in the run, not back to the toolbar.
TEST(RunsSectionTest, ARunsApprovalIsReachedFirstByTabAndTheFocusStaysInTheRun) {
    fixtures::BootedShell shell;
    auto& store = shell.services->container()->store();
    for (int i = 0; i < 4; ++i) {
        const auto other = fixtures::makeRun(fmt::format("done-{}", i), fmt::format("Report {}", i),
                                             RunStatus::succeeded);
        store.writeRun(other, other.queuedAt);
    }
    const auto run = fixtures::makeRun("run-waits", "Tidy Downloads", RunStatus::running);
    store.writeRun(run, run.queuedAt);
    const ApprovalRequest request = fileWriteApproval(run.id);
    // The run's tool waits for the answer, as the executor does.
    std::optional<ApprovalResponse> answer;
    std::jthread asking([&](std::stop_token stop) {
        answer = shell.services->container()->approvals().requestApproval(request, stop);
    });
    ui::AppModel& model = *shell.model;
    RunsWindow window(model, shell.services.get());
    // Started as the app starts it, so the approval reaches the run's page.
    QSignalSpy started(&model, &ui::AppModel::started);
    model.start();
    ASSERT_TRUE(started.count() > 0 || started.wait(30000));
    model.setShowOnboarding(false);
    ASSERT_TRUE(ui::test::activate(window.root));
    model.open({ui::NavigationTarget::Run{run.id}});
    RunDetailView* detail = window.loadedDetail(run.id);
    ASSERT_NE(detail, nullptr);
    QPointer<QWidget> allow;
    QPointer<QWidget> card;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            allow = detail->findChild<QWidget*>("approval.allowOnce");
            card = detail->findChild<QWidget*>("approval.card");
            return allow && allow->isVisible() && detail->findChild<QWidget*>("runs.timeline.list");
        },
        30000));
    fixtures::settle();

    QWidget* first = ui::firstTabStop(detail);
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    auto* actions = named<QWidget>(*detail, "runs.detail.more");
    ASSERT_NE(actions, nullptr);
    std::string walked;
    int presses = 0;
    for (; presses < 40 && QApplication::focusWidget() != allow; ++presses) {
        QWidget* at = QApplication::focusWidget();
        ASSERT_NE(at, nullptr);
        walked += " " + at->objectName().toStdString();
        ASSERT_TRUE(at == actions || card->isAncestorOf(at))
            << "Tab passes " << at->objectName().toStdString()
            << " on its way to Allow once:" << walked;
        QTest::keyClick(at, Qt::Key_Tab);
        QCoreApplication::processEvents();
    }
    ASSERT_EQ(QApplication::focusWidget(), allow.data()) << walked;
    EXPECT_LE(presses, 5) << walked;
    fixtures::shootLive(window.root, "runs-approval-focused");

    QTest::keyClick(allow, Qt::Key_Space);
    ASSERT_TRUE(QTest::qWaitFor([&] { return answer.has_value(); }, 60000))
        << "Allow once answers the run";
    EXPECT_TRUE(answer->is<ApprovalResponse::ApproveOnce>());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !card || !card->isVisible(); }, 60000));
    fixtures::settle();
    QWidget* now = QApplication::focusWidget();
    ASSERT_NE(now, nullptr);
    EXPECT_TRUE(detail->isAncestorOf(now))
        << "the focus went to " << now->objectName().toStdString();
    EXPECT_NE(named<QWidget>(*detail, "runs.detail.header"), nullptr);
    EXPECT_TRUE(named<QWidget>(*detail, "runs.detail.header")->isAncestorOf(now) ||
                named<QWidget>(*detail, "runs.timeline.list")->isAncestorOf(now) ||
                now == named<QWidget>(*detail, "runs.timeline.list"))
        << "the focus goes on in the run, after the card: " << now->objectName().toStdString();
    EXPECT_NE(now, actions) << "not back before the card";
}

TEST(RunsSectionTest, FiveHundredRunsAreSearchedFilteredSelectedAndPruned) {
    fixtures::BootedShell shell;
    auto& store = shell.services->container()->store();
    // One run every three hours, the newest still running; the runs that
    // ended more than 30 days ago are clear of the boundary by an hour.
    const Date now = Date::now();
    int old = 0;
    for (int i = 0; i < 500; ++i) {
        const auto status = i == 499 ? RunStatus::running
                            : i % 7 == 3 ? RunStatus::failed
                                         : RunStatus::succeeded;
        auto run = fixtures::makeRun(fmt::format("run-{:03}", i),
                                     i % 2 ? fmt::format("Tidy Downloads #{}", i) : fmt::format("Weekly report {}", i),
                                     status);
        run.kind = i % 3 == 0 ? "workflow" : "agent";
        run.queuedAt = now.addingSeconds(-3600.0 * (3 * (500 - i) + 1));
        run.startedAt = run.queuedAt;
        if (isTerminal(status)) {
            run.endedAt = run.queuedAt.addingSeconds(95);
            old += *run.endedAt < now.addingSeconds(-30 * 86400.0) ? 1 : 0;
        }
        store.writeRun(run, run.queuedAt);
    }
    ASSERT_GT(old, 0);

    ui::AppModel& model = *shell.model;
    {
        RunsWindow window(model, shell.services.get());
        RunsView& runs = window.runs();
        auto* count = named<QLabel>(runs, "runs.footer.count");
        ASSERT_NE(count, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return count->text() == "60 runs loaded"; }, 30000))
            << count->text().toStdString();

        // A search that matches nothing, then both cleared from the empty state.
        auto* search = named<QLineEdit>(runs, "runs.search");
        click(search);
        QTest::keyClicks(search, "zzz");
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownListState(runs) == "runs.noMatch"; }, 30000));
        click(buttonReading(*named<QWidget>(runs, "runs.noMatch"), "Clear search and filters"));
        ASSERT_TRUE(QTest::qWaitFor([&] { return shownListState(runs) == "runs.listPage"; }, 30000));
        EXPECT_TRUE(search->text().isEmpty());

        // Two status chips and the oldest first, in the filter popup.
        click(named<QToolButton>(runs, "runs.filters"));
        RunFilterPanel* panel = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (panel = runs.findChild<RunFilterPanel*>()) && panel->isVisible(); },
            60000));
        click(named<QToolButton>(*panel, "runs.filter.status.FAILED"));
        click(named<QToolButton>(*panel, "runs.filter.status.RUNNING"));
        click(named<QAbstractButton>(*panel, "runs.sort.oldest"));
        QTest::keyClick(panel, Qt::Key_Escape);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return runs.findChild<RunFilterPanel*>() == nullptr; }, 60000))
            << "Escape closes the popup";
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return !runs.list().isLoading() && !runs.list().hasMore() && !runs.list().rows().empty(); }, 30000));
        EXPECT_EQ(named<QLabel>(runs, "runs.footer.order")->text(), "Oldest first");
        EXPECT_TRUE(named<QToolButton>(runs, "runs.filters")->text().startsWith("Filters ("));
        const auto& rows = runs.list().rows();
        EXPECT_EQ(rows.size(), 72u) << "71 failed runs and the running one";
        for (const auto& run : rows)
            EXPECT_TRUE(run.status == RunStatus::failed || run.status == RunStatus::running) << run.id;
        EXPECT_EQ(rows.front().id, "run-003");
        EXPECT_EQ(rows.back().id, "run-499");

        // A run picked in the list is the application's selection and fills the pane.
        auto* list = named<QListView>(runs, "runs.list");
        const QModelIndex first = list->model()->index(0, 0);
        ASSERT_EQ(first.data(RunRows::RunIDRole).toString(), "run-003");
        list->scrollTo(first);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(first).center());
        EXPECT_EQ(model.selectedRunID(), "run-003");
        RunDetailView* detail = window.loadedDetail("run-003");
        ASSERT_NE(detail, nullptr);
        ASSERT_TRUE(QTest::qWaitFor([&] { return named<QLabel>(*detail, "runs.detail.title") != nullptr; }, 30000));
        EXPECT_EQ(named<QLabel>(*detail, "runs.detail.title")->text(), "Tidy Downloads #3");

        // History maintenance: runs that ended more than 30 days ago, through
        // the dialog; the selected one goes with them.
        QSignalSpy pruned(&runs, &RunsView::pruned);
        pickFromMenu(named<QToolButton>(runs, "runs.maintenance"), "runs.maintenance.30");
        ui::ConfirmDialog* dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return (dialog = named<ui::ConfirmDialog>(runs, "runs.pruneDialog")); }, 60000));
        EXPECT_EQ(named<QLabel>(*dialog, "confirm.title")->text(), "Delete runs older than 30 days?");
        click(dialog->confirmButton());
        ASSERT_TRUE(pruned.wait(30000));
        ASSERT_TRUE(model.banner().has_value());
        EXPECT_EQ(model.banner()->text,
                  QStringLiteral("%1 runs were deleted with their events and receipts.").arg(old));
        EXPECT_EQ(model.selectedRunID(), std::nullopt);
        EXPECT_FALSE(named<QWidget>(runs, "runs.selectPrompt")->isHidden());
        EXPECT_EQ(store.runs(1000, 0).size(), 500u - static_cast<std::size_t>(old));
        ASSERT_TRUE(QTest::qWaitFor([&] { return !runs.list().isLoading() && !runs.list().rows().empty(); }, 30000));
        for (const auto& run : runs.list().rows())
            EXPECT_GE(run.queuedAt, now.addingSeconds(-30 * 86400.0 - 3600.0)) << run.id;
    }
    ui::backgroundPool().waitForDone();
}

// A finished workflow run in the window: its receipt's calls shown in full,
// exported as Markdown through the file picker, run again after the question,
// and the new run deleted, which clears the selection.
struct RunsDrive : fixtures::SectionDrive {};

TEST_F(RunsDrive, ExportsRetriesAndDeletesAFinishedRun) {
    services::TARQServices& container = *shell.services->container();
    auto& workflows = container.workflows();
    workflows.save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: tidy, name: Tidy Downloads}
spec:
  steps:
    - {id: one, set: {a: 1}}
)",
                   workflow::WorkflowFormat::yaml);
    workflows.acceptPermissions("tidy", {}, workflows.permissionReview("tidy", {}).digest);
    const std::string first = workflows.startRun(services::WorkflowRunRequest("tidy"));
    ASSERT_EQ(container.runs().wait(first)->status, RunStatus::succeeded);
    auto receipt = container.store().receipt(first);
    ASSERT_TRUE(receipt.has_value());
    receipt->toolCalls.resize(41);
    for (std::size_t i = 0; i < receipt->toolCalls.size(); ++i)
        receipt->toolCalls[i].id = fmt::format("c{}", i);
    container.store().saveReceipt(*receipt);

    open(ui::AppSection::runs);
    ASSERT_FALSE(HasFatalFailure());
    shell.model->open({ui::NavigationTarget::Run{first}});
    const auto loaded = [&](const std::string& id) {
        RunDetailView* shown = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                shown = root->findChild<RunDetailView*>();
                auto* more = shown ? named<QToolButton>(*shown, "runs.detail.more") : nullptr;
                return more && more->isVisible() && shown->detail().runID() == id &&
                       shown->detail().receipt().has_value();
            },
            fixtures::kDriveWait))
            << id;
        return shown;
    };
    RunDetailView* detail = loaded(first);
    ASSERT_NE(detail, nullptr);

    // Receipt, all 41 calls.
    click(named<ui::SegmentedControl>(*detail, "runs.detail.tabs")->button(static_cast<int>(features::runs::RunTab::receipt)));
    ASSERT_TRUE(QTest::qWaitFor([&] { return named<QToolButton>(*detail, "runs.receipt.showAllCalls"); }, fixtures::kDriveWait));
    click(named<QToolButton>(*detail, "runs.receipt.showAllCalls"));
    EXPECT_EQ(detail->findChildren<QWidget*>("runs.receipt.callRow").size(), 41);

    // Markdown through the picker: the proposed name, and the file is the receipt's text.
    const auto exported = outside / "tidy.md";
    panels->answer(exported);
    pickFromMenu(named<QToolButton>(*detail, "runs.detail.more"), "runs.detail.exportMarkdown");
    ASSERT_EQ(panels->questions().size(), 1u);
    EXPECT_EQ(panels->questions().back().kind, ui::ScriptedFilePanels::Question::Kind::saveFile);
    EXPECT_EQ(panels->questions().back().proposedName,
              QString::fromStdString(features::runs::ReceiptExport::fileName(*receipt, "md")));
    EXPECT_EQ(fileText(exported), features::runs::ReceiptExport::markdown(*container.store().receipt(first)));
    ASSERT_TRUE(shell.model->banner().has_value());
    EXPECT_TRUE(shell.model->banner()->text.startsWith("Receipt saved to ")) << shell.model->banner()->text.toStdString();

    // A receipt that cannot be saved is said over the Runs section, and only there.
    panels->answer(outside / "gone" / "tidy.md");
    pickFromMenu(named<QToolButton>(*detail, "runs.detail.more"), "runs.detail.exportMarkdown");
    ASSERT_TRUE(shell.model->banner().has_value());
    EXPECT_TRUE(shell.model->banner()->text.startsWith("Could not save the receipt"))
        << shell.model->banner()->text.toStdString();
    root->setMinimumSize(fixtures::kMinimumContent);
    for (const QSize size : {QSize(1280, 800 - 24), fixtures::kMinimumContent}) {
        root->resize(size);
        QCoreApplication::processEvents();
        fixtures::shootLive(*root, "runs-receipt-failure-" + std::to_string(size.width()) + "x" +
                                       std::to_string(size.height() + 24));
    }
    root->resize(1320, 840);
    shell.model->setSection(ui::AppSection::dashboard);
    EXPECT_FALSE(shell.model->banner().has_value()) << "it goes with the section";
    shell.model->setSection(ui::AppSection::runs);
    detail = loaded(first);
    ASSERT_NE(detail, nullptr);

    // Retry asks first, then starts a new run, which becomes the selection.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            auto* retry = named<QPushButton>(*detail, "runs.detail.retry");
            return retry && retry->isVisible();
        },
        fixtures::kDriveWait));
    click(named<QPushButton>(*detail, "runs.detail.retry"));
    ASSERT_TRUE(fixtures::answerConfirmation("runs.detail.retryDialog", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return shell.model->selectedRunID().value_or(first) != first; }, fixtures::kDriveWait));
    const std::string second = *shell.model->selectedRunID();
    ASSERT_EQ(container.runs().wait(second)->status, RunStatus::succeeded);
    EXPECT_EQ(container.store().run(second)->workflowID, std::optional<std::string>("tidy"));

    // Delete, after its question: the run goes and the pane asks for a selection.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            detail = root->findChild<RunDetailView*>();
            // The button shown: a header just rebuilt is shown once the loop runs.
            auto* more = detail ? named<QToolButton>(*detail, "runs.detail.more") : nullptr;
            return more && more->isVisible() && detail->detail().runID() == second && detail->detail().run() &&
                   isTerminal(detail->detail().run()->status) && detail->detail().receipt().has_value();
        },
        fixtures::kDriveWait));
    pickFromMenu(named<QToolButton>(*detail, "runs.detail.more"), "runs.detail.delete");
    ASSERT_TRUE(fixtures::answerConfirmation("runs.detail.deleteDialog", true));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !shell.model->selectedRunID().has_value(); }, fixtures::kDriveWait));
    EXPECT_FALSE(container.store().run(second).has_value());
    EXPECT_TRUE(container.store().run(first).has_value());
    auto* prompt = root->findChild<QWidget*>("runs.selectPrompt");
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(QTest::qWaitFor([&] { return prompt->isVisible(); }, fixtures::kDriveWait));
}

constexpr const char* kFolderVariable = "TARQ_RUNS_SECTION_CRASH_FOLDER";

// Appends its line to "ledger" beside the data folder and syncs it. While the
// file "hold" exists there it first writes "holding" and waits to be killed,
// so the step is in flight and its effect has not happened.
class LedgerTool final : public TARQTool {
public:
    explicit LedgerTool(fs::path folder) : m_folder(std::move(folder)) {
        m_manifest.identifier = "ledger.append";
        m_manifest.name = "Append to the ledger";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Appends a line to the ledger.";
        m_manifest.family = "ledger";
        m_manifest.inputSchema = JSONSchema::object({{"line", JSONSchema::string()}}, {"line"}, false);
        m_manifest.sideEffect = SideEffect::write;
        m_manifest.defaultTier = ApprovalTier::reversibleWrite;
        m_manifest.idempotent = false;
    }
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext&) const override {
        return {{Capability::FileWrite{(m_folder / "ledger").string()}}, ApprovalTier::reversibleWrite,
                "Append " + input.string("line")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext&) const override {
        if (fs::exists(m_folder / "hold")) {
            std::ofstream(m_folder / "holding") << "holding";
            tarq::test::eventually([] { return false; }, 10min);
        }
        const std::string line = input.string("line") + "\n";
        const int file = ::open((m_folder / "ledger").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (file < 0 || ::write(file, line.data(), line.size()) != ssize_t(line.size()) || ::fsync(file) != 0)
            throw std::runtime_error("the ledger could not be written");
        ::close(file);
        return ToolResult::success(JSONValue::object({{"line", input.string("line")}}), "Appended.");
    }

private:
    ToolManifest m_manifest;
    fs::path m_folder;
};

std::shared_ptr<services::TARQServices> bootWithLedger(const fs::path& folder) {
    services::ServiceOptions options;
    options.keychainService = kUITestKeyringService;
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    options.adjustToolLists = [folder](services::ToolLists& lists) {
        lists.general.push_back(std::make_shared<LedgerTool>(folder));
    };
    return services::TARQServices::bootstrap(services::TARQPaths{folder / "data"}, options);
}

std::string ledgerWorkflow(const fs::path& folder) {
    return fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: ledger, name: Write the ledger}}
spec:
  permissions:
    filesystem: {{write: ["{}"]}}
  steps:
    - {{id: prepare, set: {{x: 1}}}}
    - {{id: append, needs: [prepare], tool: ledger.append, with: {{line: once}}}}
    - {{id: after, needs: [append], set: {{y: 2}}}}
)",
                       folder.string());
}

// The process that is killed: it runs the workflow until its step holds.
TARQ_CHILD_BODY(runsSectionCrashWorker) {
    const fs::path folder = std::getenv(kFolderVariable);
    auto services = bootWithLedger(folder);
    auto& workflows = services->workflows();
    workflows.save(ledgerWorkflow(folder), workflow::WorkflowFormat::yaml);
    workflows.acceptPermissions("ledger", {}, workflows.permissionReview("ledger", {}).digest);
    services::WorkflowRunRequest request("ledger");
    request.mode = ExecutionMode::autonomous;
    const auto runID = workflows.startRun(request);
    services->runs().wait(runID);
    return 1; // the step holds until the process is killed
}

TEST(RunsSectionTest, ARunLeftByAKilledProcessIsRecoveredOnce) {
    tarq::test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    std::ofstream(folder / "hold") << "hold";
    {
        tarq::test::ChildProcess worker("runsSectionCrashWorker", {{kFolderVariable, folder.string()}});
        ASSERT_TRUE(tarq::test::eventually([&] { return fs::exists(folder / "holding"); }, 120s))
            << worker.output();
        ::kill(worker.pid(), SIGKILL);
        ASSERT_EQ(worker.waitForExit(60s), 128 + SIGKILL);
    }
    fs::remove(folder / "hold");
    ASSERT_FALSE(fs::exists(folder / "ledger")) << "the step was killed before its effect";

    // The next process marks what the killed one left, as the window's boot does.
    auto container = bootWithLedger(folder);
    auto shell = shellServicesOver(container);
    const auto marked = shell->recoverInterrupted(shell->processStart());
    ASSERT_EQ(marked.size(), 1u);
    const RunRecord interrupted = *container->store().run(marked[0].id);
    ASSERT_EQ(interrupted.status, RunStatus::recoveryRequired);
    {
        auto model = shell->makeModel();
        RunsWindow window(*model, shell.get());
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.runs().list().rows().size() == 1; }, 30000));
        model->open({ui::NavigationTarget::Run{interrupted.id}});
        RunDetailView* detail = window.loadedDetail(interrupted.id);
        ASSERT_NE(detail, nullptr);
        EXPECT_NE(named<QWidget>(*detail, "runs.detail.recoveryBanner"), nullptr);
        EXPECT_EQ(named<QPushButton>(*detail, "runs.detail.retry"), nullptr);
        click(named<QPushButton>(*detail, "runs.detail.recover"));

        RecoverySheet* sheet = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return (sheet = detail->findChild<RecoverySheet*>()) && sheet->isLoaded(); }, 30000));
        auto* resume = named<QPushButton>(*sheet, "recovery.resumeWorkflow");
        ASSERT_NE(resume, nullptr);
        EXPECT_FALSE(resume->isEnabled()) << "the step in flight needs a decision first";
        auto* decision = named<QComboBox>(*sheet, "recovery.step.append");
        ASSERT_NE(decision, nullptr);
        EXPECT_EQ(named<QComboBox>(*sheet, "recovery.step.prepare"), nullptr) << "it had finished";
        const int rerun = decision->findText("Run it again");
        ASSERT_GT(rerun, 0);
        decision->setCurrentIndex(rerun);
        ASSERT_TRUE(resume->isEnabled());
        QSignalSpy finished(sheet, &RecoverySheet::resumeFinished);
        click(resume);
        ASSERT_TRUE(finished.wait(30000));
        EXPECT_TRUE(finished.first().first().toBool());

        const auto final = container->runs().wait(interrupted.id);
        ASSERT_TRUE(final.has_value());
        EXPECT_EQ(final->status, RunStatus::succeeded) << final->errorSummary.value_or("");
        EXPECT_EQ(fileText(folder / "ledger"), "once\n") << "the step ran once, in this process";
        // A sheet opened from the record as it was cannot resume the run again.
        RecoverySheet stale(interrupted, features::runs::RecoveryServices::over(*model, *container), &window.root);
        stale.show();
        ASSERT_TRUE(QTest::qWaitFor([&] { return stale.isLoaded(); }, 30000));
        for (auto* button : stale.findChildren<QPushButton*>())
            if (button->objectName() == "recovery.resumeWorkflow" && button->isEnabled()) {
                QSignalSpy refused(&stale, &RecoverySheet::resumeFinished);
                if (auto* again = named<QComboBox>(stale, "recovery.step.append"))
                    again->setCurrentIndex(again->findText("Run it again"));
                click(button);
                ASSERT_TRUE(refused.wait(30000));
                EXPECT_FALSE(refused.first().first().toBool());
            }
        EXPECT_EQ(container->store().run(interrupted.id)->status, RunStatus::succeeded);
        EXPECT_EQ(fileText(folder / "ledger"), "once\n");
        stale.close();
    }
    ui::backgroundPool().waitForDone();
    container->shutdown();
}

constexpr const char* kDelayVariable = "TARQ_RUNS_SECTION_DELAY_FOLDER";

// The process that is killed in the middle of a two-minute wait, once the
// step before it has been kept in a checkpoint.
TARQ_CHILD_BODY(runsSectionDelayWorker) {
    const fs::path folder = std::getenv(kDelayVariable);
    auto services = bootWithLedger(folder);
    auto& workflows = services->workflows();
    workflows.save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: pause, name: Wait two minutes}
spec:
  steps:
    - {id: prepare, set: {x: 1}}
    - {id: wait, needs: [prepare], delay: 120}
)",
                   workflow::WorkflowFormat::yaml);
    workflows.acceptPermissions("pause", {}, workflows.permissionReview("pause", {}).digest);
    services::WorkflowRunRequest request("pause");
    request.mode = ExecutionMode::autonomous;
    const auto runID = workflows.startRun(request);
    const bool waiting = tarq::test::eventually(
        [&] {
            for (const auto& event :
                 services->store().events(runID, 0, 1000, RunEvent::Kind::stepStarted))
                if (event.stepID == "wait")
                    return true;
            return false;
        },
        120s);
    std::ofstream(folder / "waiting") << (waiting ? "waiting" : "never");
    services->runs().wait(runID);
    return 1; // the wait outlasts the test, which kills the process
}

// Every button and wrapped text of `sheet` at its full height: nothing squeezed.
void expectDrawnWhole(const QWidget& sheet) {
    for (auto* button : sheet.findChildren<QAbstractButton*>()) {
        if (!button->isVisible())
            continue;
        EXPECT_GE(button->height(), button->minimumSizeHint().height())
            << button->text().toStdString();
        EXPECT_GE(button->width(), button->sizeHint().width()) << button->text().toStdString();
    }
    for (auto* label : sheet.findChildren<QLabel*>()) {
        if (label->isVisible() && label->wordWrap()) {
            EXPECT_GE(label->height(), label->heightForWidth(label->width()))
                << label->text().toStdString();
        }
    }
    EXPECT_GE(sheet.height(), sheet.minimumSizeHint().height());
}

// A run killed in a wait is recovered from the Dashboard: the sheet is drawn
// whole at the window's usual and smallest sizes; after Resume the run's
// detail, its timeline and the window's banner follow what the run does.
TEST(RunsSectionTest, ARunResumedFromTheDashboardIsShownAsItRunsAgain) {
    tarq::test::TempDir temp;
    const fs::path folder = fs::canonical(temp.path());
    {
        tarq::test::ChildProcess worker("runsSectionDelayWorker",
                                        {{kDelayVariable, folder.string()}});
        // The worker's stream makes the file before it writes the word: wait for the word.
        ASSERT_TRUE(tarq::test::eventually([&] { return !fileText(folder / "waiting").empty(); }, 120s))
            << worker.output();
        ASSERT_EQ(fileText(folder / "waiting"), "waiting") << worker.output();
        ::kill(worker.pid(), SIGKILL);
        ASSERT_EQ(worker.waitForExit(60s), 128 + SIGKILL);
    }
    auto container = bootWithLedger(folder);
    auto shell = shellServicesOver(container);
    const auto marked = shell->recoverInterrupted(shell->processStart());
    ASSERT_EQ(marked.size(), 1u);
    const std::string runID = marked[0].id;
    ASSERT_EQ(container->store().run(runID)->errorSummary,
              "Interrupted while RUNNING: the process running it stopped before it finished.");
    {
        auto model = shell->makeModel();
        model->start();
        // As the window's start says it.
        model->noticeInterrupted(
            "1 run was interrupted when TARQ last closed. Open Runs to review it.", {runID});
        RootView root(*model, shell.get(), {}, SidebarMemory{});
        root.setMinimumSize(fixtures::kMinimumContent);
        root.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&root));
        auto* dashboard = qobject_cast<features::dashboard::DashboardView*>(root.screen());
        ASSERT_NE(dashboard, nullptr);
        QPushButton* recover = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return (recover = named<QPushButton>(*dashboard, "dashboard.attention.recover"));
            },
            30000));

        RecoverySheet* sheet = nullptr;
        for (const QSize size : {QSize(1280, 800 - 24), fixtures::kMinimumContent}) {
            SCOPED_TRACE(size.height());
            root.resize(size);
            QCoreApplication::processEvents();
            click(named<QPushButton>(*dashboard, "dashboard.attention.recover"));
            ASSERT_TRUE(QTest::qWaitFor(
                [&] { return (sheet = dashboard->recoverySheet()) && sheet->isLoaded(); }, 30000));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(sheet));
            for (int level = 0; level < 12; ++level) {
                QCoreApplication::processEvents();
                QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            }
            EXPECT_NE(named<QWidget>(*sheet, "recovery.noDecision"), nullptr)
                << "a wait is safe to run again";
            expectDrawnWhole(*sheet);
            fixtures::shootLive(*sheet, "recovery-sheet-" + std::to_string(size.width()) + "x" +
                                            std::to_string(size.height() + 24));
            if (size != fixtures::kMinimumContent) {
                // The title bar's close: "Leave it stopped" would end the run's wait for recovery.
                sheet->close();
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return dashboard->recoverySheet() == nullptr; }, 30000));
            }
        }
        ASSERT_TRUE(model->banner().has_value()) << "still interrupted";
        auto* resume = named<QPushButton>(*sheet, "recovery.resumeWorkflow");
        ASSERT_NE(resume, nullptr);
        ASSERT_TRUE(resume->isEnabled());
        click(resume);

        // The resumed run is opened; it runs again, and nothing says it is interrupted.
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return model->section() == ui::AppSection::runs; }, 30000));
        RunDetailView* detail = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                detail = root.findChild<RunDetailView*>();
                const auto& shown = detail ? detail->detail().run() : std::nullopt;
                return shown && shown->id == runID && shown->status == RunStatus::running;
            },
            30000))
            << "the detail follows the run into running";
        const auto statusText = [&] {
            auto* header = named<QWidget>(*detail, "runs.detail.header");
            for (auto* badge :
                 header ? header->findChildren<ui::StatusBadge*>() : QList<ui::StatusBadge*>())
                if (badge->isVisibleTo(detail))
                    return badge->text();
            return QString();
        };
        ASSERT_TRUE(QTest::qWaitFor([&] { return statusText() == "Running"; }, 30000))
            << statusText().toStdString();
        EXPECT_EQ(named<QWidget>(*detail, "runs.detail.recoveryBanner"), nullptr);
        EXPECT_EQ(named<QWidget>(*detail, "runs.detail.error"), nullptr)
            << "the interruption is behind it";
        EXPECT_TRUE(QTest::qWaitFor([&] { return !model->banner().has_value(); }, 30000))
            << "no run waits for recovery: " << model->banner()->text.toStdString();

        // Its timeline names the state it was resumed from.
        std::vector<std::string> changes;
        for (const auto& event :
             container->store().events(runID, 0, 1000, RunEvent::Kind::statusChanged))
            changes.push_back(ui::EventRowContent::of(event).text.toStdString());
        EXPECT_NE(std::ranges::find(changes, "Needs recovery → Recovering"), changes.end())
            << fmt::format("{}", fmt::join(changes, " | "));
        EXPECT_EQ(std::ranges::find(changes, "Queued → Recovering"), changes.end());
        for (const QSize size : {fixtures::kMinimumContent, QSize(1280, 800 - 24)}) {
            root.resize(size);
            QCoreApplication::processEvents();
            fixtures::shootLive(root, "runs-detail-resumed-" + std::to_string(size.width()) + "x" +
                                          std::to_string(size.height() + 24));
        }

        model->cancel(runID);
        ASSERT_TRUE(QTest::qWaitFor([&] { return statusText() == "Canceled"; }, 30000))
            << statusText().toStdString();
    }
    ui::backgroundPool().waitForDone();
    container->shutdown();
}

} // namespace
} // namespace tarq::app
