#include "features/dashboard/DashboardView.h"
#include "features/dashboard/DashboardWidgets.h"
#include "features/dashboard/tests/DashboardFixture.h"

#include "features/runs/RecoverySheet.h"
#include "features/runs/RunWidgets.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/Banner.h"
#include "ui/PlaceRequests.h"
#include "ui/SegmentedControl.h"
#include "ui/ShotRenderer.h"
#include "ui/TabOrder.h"
#include "ui/tests/FakeAppServices.h"
#include "ui/Theme.h"
#include "ui/tests/ImageDifference.h"
#include "ui/tests/Shots.h"
#include "ui/tests/WindowActivation.h"

#include "services/RunManager.h"

#include "tests/support/ListedProvider.h"

#include <QAbstractButton>
#include <QFontMetrics>
#include <QApplication>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <csignal>

#include <set>

namespace tarq::features::dashboard::test {
namespace {

using Status = desktop::PermissionStatus;

class DashboardViewTest : public DashboardFixture {
protected:
    // A dashboard over the container, loaded once; the first load's
    // placeholder rendered when `placeholderShot` names it.
    std::unique_ptr<DashboardView> makeView(int width = 1400, const char* placeholderShot = nullptr) {
        auto& model = startApp();
        auto made = sources();
        // The first load waits at the gate while the placeholder is drawn.
        auto gate = std::make_shared<ui::test::Gate>();
        if (placeholderShot)
            gate->close();
        else
            gate->open();
        made.usageByDay = [gate, read = made.usageByDay](std::int64_t days) {
            gate->pass();
            return read(days);
        };
        auto view = std::make_unique<DashboardView>(model, *container, made);
        view->resize(width, 1400);
        if (placeholderShot) {
            view->show();
            EXPECT_TRUE(find(*view, "dashboard.loading")->isVisible());
            EXPECT_EQ(view->findChild<QWidget*>("dashboard.firstRun"), nullptr);
            EXPECT_NE(view->findChild<QWidget*>("dashboard.period"), nullptr) << "the picker shows while loading";
            shoot(*view, placeholderShot, width, 500);
            shoot(*view, std::string(placeholderShot) + "-narrow", 800, 700);
            gate->open();
        }
        view->show();
        EXPECT_TRUE(eventually([&] { return view->data().loaded() && !view->data().isLoading(); }));
        QApplication::processEvents();
        return view;
    }

    static void shoot(DashboardView& view, const std::string& name, int width, int height) {
        view.setFixedSize(width, height);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(view, {width, height}, dark, 0.05,
                                     ui::test::shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
        view.setMinimumSize(0, 0);
        view.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }

    template <class T = QWidget> static T* find(const QWidget& root, const QString& name) {
        auto* found = root.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name.toStdString();
        return found;
    }

    // A full board: runs over the last days, one waiting for approval, one to
    // recover, one running here and one running elsewhere, a spend past the
    // limit today.
    void seedFullBoard() {
        for (int day = 0; day < 12; ++day)
            for (int i = 0; i <= day % 4; ++i) {
                auto run = runAt("d" + std::to_string(day) + "-" + std::to_string(i),
                                 i == 2 ? RunStatus::failed : RunStatus::succeeded, 24.0 * day + i + 0.5);
                run.usage.costUSD = 0.05 * (i + 1) + (day == 0 ? 2.0 : 0);
                run.usage.tokens.inputTokens = 1200 * (i + 1);
                run.model = ModelRef{ProviderID::anthropic(), "claude-sonnet"};
                save(run);
            }
        auto waiting = runAt("waiting", RunStatus::waitingApproval, 0.2);
        waiting.title = "Sort the invoices of December";
        save(waiting);
        auto recover = runAt("recover", RunStatus::recoveryRequired, 0.3);
        recover.title = "Archive last year's photos";
        save(recover);
        auto blocked = runAt("blocked", RunStatus::blockedPermission, 0.4);
        blocked.title = "Capture the release notes window";
        blocked.errorSummary = "Screen recording is not allowed in this session.";
        save(blocked);
    }

    // The workflow "digest" named `name`, and its schedule "Every morning" (returned).
    scheduler::Schedule saveDigestAndItsSchedule(const std::string& name) {
        container->workflows().save(
            "apiVersion: tarqsys/v1\nkind: Automation\nmetadata: {id: digest, name: " + name +
                "}\nspec:\n  steps:\n    - {id: one, set: {a: 1}}\n",
            workflow::WorkflowFormat::yaml);
        scheduler::Schedule daily;
        daily.id = "daily";
        daily.workflowID = "digest";
        daily.name = "Every morning";
        daily.trigger = scheduler::TriggerCases::Cron{"30 8 * * *", std::nullopt};
        daily.createdAt = Date::now();
        container->workflows().scheduleStore().saveSchedule(daily);
        return daily;
    }
};

// The cost axis is as wide as its widest text: "$0.0050" shows whole, not
// as ".0050" cut at the chart's left edge.
TEST(CostChartTest, TheCostAxisHoldsItsTextsWhole) {
    for (const double highest : {0.005, 1.0, 12345.0}) {
        std::vector<DailyUsage> days(7);
        days[3].costUSD = highest;
        CostChart chart;
        chart.setDays(days);
        const QFontMetrics caption(ui::Theme::Font::caption());
        ASSERT_FALSE(chart.ticks().empty());
        for (const auto& [value, text] : chart.ticks())
            EXPECT_LE(caption.horizontalAdvance(text), chart.axisWidth()) << text.toStdString();
    }
}

TEST_F(DashboardViewTest, FirstLaunchShowsThePlaceholderThenTheFirstRun) {
    auto view = makeView(1400, "dashboard-loading");
    EXPECT_TRUE(view->hasNoRuns());
    EXPECT_EQ(view->findChild<QWidget*>("dashboard.period"), nullptr) << "no picker before the first run";
    EXPECT_TRUE(find(*view, "dashboard.firstRun")->isVisible());
    EXPECT_FALSE(find(*view, "dashboard.metrics")->isVisible());
    EXPECT_FALSE(find(*view, "dashboard.loading")->isVisible());
    EXPECT_FALSE(find(*view, "dashboard.attention")->isVisible());
    EXPECT_EQ(view->findChild<QWidget*>("dashboard.recent"), nullptr);
    EXPECT_NE(view->findChild<QWidget*>("dashboard.workflows"), nullptr);
    EXPECT_NE(view->findChild<QWidget*>("dashboard.upcoming"), nullptr);
    EXPECT_EQ(textOf(*view, "dashboard.workflows").contains("No workflow yet. Start from a template in Workflow Studio."), true);
    EXPECT_TRUE(textOf(*view, "dashboard.upcoming").contains("Nothing is scheduled. Enable a schedule in the Scheduler."));
    EXPECT_TRUE(textOf(*view, "dashboard.providers").contains("No default model is chosen yet."));
    for (const auto& provider : ProviderID::all())
        EXPECT_EQ(textOf(*view, "dashboard.providers." + QString::fromStdString(provider.rawValue)).endsWith("No key"), true);
    auto* starter = find<StarterButton>(*view, "dashboard.start.provider");
    EXPECT_EQ(starter->text(), "Add a provider");
    EXPECT_EQ(find<QWidget>(*view, "dashboard.starters")->findChildren<StarterButton*>().size(), 3);

    // Permissions: a missing entry reads as unknown.
    EXPECT_EQ(textOf(*view, "dashboard.permission.accessibility"), "Accessibility Allowed");
    EXPECT_EQ(textOf(*view, "dashboard.permission.screenRecording"), "Screen recording Not allowed");
    EXPECT_EQ(textOf(*view, "dashboard.permission.appleEvents"), "Automation of other apps Through accessibility");
    EXPECT_EQ(textOf(*view, "dashboard.permission.notifications"), "Notifications Cannot tell here");

    shoot(*view, "dashboard-first-run", 1400, 1100);
    shoot(*view, "dashboard-first-run-narrow", 800, 1500);

    // A waiting approval alone brings the attention section, without run cards.
    ApprovalRequest request;
    request.id = "asking";
    request.access.runID = "elsewhere";
    request.reason = "Reads a file outside the workspace.";
    request.createdAt = Date::now();
    app->setPendingApprovals({request});
    EXPECT_FALSE(find(*view, "dashboard.attention")->isHidden());
    EXPECT_TRUE(view->findChildren<QWidget*>("dashboard.attention.run").empty());
    app->setPendingApprovals({});
    EXPECT_TRUE(find(*view, "dashboard.attention")->isHidden());

    // The starters open their sections.
    find<StarterButton>(*view, "dashboard.start.templates")->click();
    EXPECT_EQ(app->section(), ui::AppSection::workflows);
    EXPECT_TRUE(ui::PlaceRequests::of(*app).takeTemplates()) << "Browse templates opens the gallery";
    find<StarterButton>(*view, "dashboard.start.chat")->click();
    EXPECT_EQ(app->section(), ui::AppSection::chat);
}

TEST_F(DashboardViewTest, AFullBoardSwitchesPeriodsWithoutReading) {
    seedFullBoard();
    app = ui::PreviewEnvironment::make(container, false);
    app->editSettings([](services::AppSettings& settings) { settings.dailySpendLimitUSD = 2; });
    auto view = makeView(1400);
    ASSERT_FALSE(view->hasNoRuns());
    const int loads = view->data().loadsStarted();

    auto* picker = find<ui::SegmentedControl>(*view, "dashboard.period");
    ASSERT_EQ(picker->currentIndex(), 1) << "starts on 7 days";
    const QString week = textOf(*view, "dashboard.metrics.runs");
    EXPECT_EQ(textOf(*view, "dashboard.activity.days"), "Last 7 days");
    picker->setCurrentIndex(0);
    EXPECT_EQ(view->period(), DashboardPeriod::today);
    const QString today = textOf(*view, "dashboard.metrics.runs");
    EXPECT_NE(today, week);
    EXPECT_TRUE(today.startsWith("Runs 4 ")) << today.toStdString(); // one seeded run plus the three needing attention
    EXPECT_EQ(textOf(*view, "dashboard.activity.days"), "Last 7 days") << "Today still draws a week";
    picker->setCurrentIndex(2);
    EXPECT_EQ(textOf(*view, "dashboard.activity.days"), "Last 30 days");
    auto* runsChart = find<RunsChart>(*view, "dashboard.runsChart");
    EXPECT_EQ(runsChart->points().size(), 90u);
    EXPECT_FALSE(runsChart->dayLabels()[24].isEmpty());
    EXPECT_TRUE(runsChart->dayLabels()[28].isEmpty()) << "every fifth day over a month";
    EXPECT_EQ(view->data().loadsStarted(), loads) << "a period switch reads nothing";
    picker->setCurrentIndex(1);

    // Attention: waiting, recover and blocked, newest first, with their actions.
    const auto cards = view->findChildren<QWidget*>("dashboard.attention.run");
    ASSERT_EQ(cards.size(), 3);
    EXPECT_TRUE(find(*view, "dashboard.attention")->isVisible());
    EXPECT_EQ(view->findChildren<QWidget*>("dashboard.attention.recover").size(), 1);
    EXPECT_EQ(view->findChildren<QWidget*>("dashboard.attention.permissions").size(), 1);
    EXPECT_EQ(view->findChildren<QWidget*>("dashboard.attention.open").size(), 3);
    EXPECT_EQ(textOf(*cards[2], "dashboard.attention.text"), "Screen recording is not allowed in this session.");

    // Spend past the limit.
    auto* meter = find<runs::LabeledMeter>(*view, "dashboard.spendMeter");
    EXPECT_GE(meter->fraction(), 1.0);
    EXPECT_EQ(textOf(*view, "dashboard.spendMeter.detail"), "Limit reached: new model runs are refused until tomorrow.");
    EXPECT_EQ(view->findChildren<QWidget*>("dashboard.recentRun").size(), 8);
    EXPECT_TRUE(find<SwitchingRow>(*view, "dashboard.chartRow")->isSideBySide());
    shoot(*view, "dashboard-full", 1400, 1900);

    view->resize(800, 1400);
    shoot(*view, "dashboard-full-narrow", 800, 2600);
    EXPECT_FALSE(find<SwitchingRow>(*view, "dashboard.chartRow")->isSideBySide()) << "below 836 the spend card goes under";
}

// Tab reads the board as it is drawn, though its header and cards are made
// again on every load, and a row that holds the focus shows it.
TEST_F(DashboardViewTest, TabReadsTheBoardTopToBottomAndTheFocusedRowShowsIt) {
    for (int i = 0; i < 3; ++i)
        save(runAt("run-" + std::to_string(i), RunStatus::succeeded, i + 1.0));
    auto view = makeView(1400);
    view->resize(1400, 900);
    ASSERT_TRUE(ui::test::activate(*view));
    QWidget* first = ui::firstTabStop(view.get());
    ASSERT_NE(first, nullptr);
    first->setFocus(Qt::TabFocusReason);
    // The first press that reached each part.
    std::map<QString, int> reached;
    std::vector<QString> path;
    for (int press = 0; press < 120; ++press) {
        for (QWidget* at = QApplication::focusWidget(); at; at = at->parentWidget())
            if (!at->objectName().isEmpty()) {
                reached.emplace(at->objectName(), press);
                if (path.size() < 40 && (path.empty() || path.back() != at->objectName()))
                    path.push_back(at->objectName());
                break;
            }
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        if (QApplication::focusWidget() == first)
            break;
    }
    const QStringList order{"dashboard.period", "dashboard.spend.settings", "dashboard.recent.all",
                            "dashboard.recentRun"};
    QString walked;
    for (const auto& name : path)
        walked += " " + name;
    for (int i = 0; i < order.size(); ++i) {
        ASSERT_TRUE(reached.contains(order[i])) << order[i].toStdString() << " is never reached:" << walked.toStdString();
        if (i > 0) {
            EXPECT_LT(reached[order[i - 1]], reached[order[i]])
                << order[i - 1].toStdString() << " before " << order[i].toStdString() << ":" << walked.toStdString();
        }
    }

    auto* row = view->findChildren<runs::RowButton*>("dashboard.recentRun").at(1);
    view->findChild<QWidget*>("dashboard.recent.all")->setFocus(Qt::TabFocusReason);
    const QImage away = row->grab().toImage();
    while (!row->hasFocus())
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_GT(ui::test::largestDifference(row->grab().toImage(), away), 64) << "the focused row is marked";
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    for (bool dark : {false, true}) {
        appearance.setAppearance(dark ? ui::Appearance::dark : ui::Appearance::light);
        QApplication::processEvents();
        const auto path = ui::test::shotsFolder() / (std::string("dashboard-focused-row") + (dark ? "-dark.png" : "-light.png"));
        std::filesystem::create_directories(path.parent_path());
        EXPECT_TRUE(view->grab().save(QString::fromStdString(path.string()), "PNG"));
    }
    appearance.setAppearance(before);
}

// The cards of unequal heights are read a column at a time, as the grid
// lays them out at each width: Tab goes down a column and up only to start
// the next one, never from the foot of the tall Recent runs card back up
// beside it and then down again to the card below it.
TEST_F(DashboardViewTest, TabReadsTheCardsAColumnAtATimeAtEveryWidth) {
    for (int i = 0; i < 8; ++i)
        save(runAt("run-" + std::to_string(i), RunStatus::succeeded, i + 1.0));
    saveDigestAndItsSchedule("Digest");
    auto view = makeView(1400);
    ASSERT_TRUE(ui::test::activate(*view));
    auto* grid = find<AdaptiveGrid>(*view, "dashboard.cards");
    // Wider first, so that each narrowing reflows the cards already made.
    for (const auto& [width, columns] :
         {std::pair{1400, 3}, std::pair{1000, 2}, std::pair{700, 1}}) {
        view->resize(width, 900);
        ASSERT_TRUE(eventually([&] { return grid->columns() == columns; })) << width;
        QApplication::processEvents();
        QWidget* first = ui::firstTabStop(view.get());
        ASSERT_NE(first, nullptr);
        first->setFocus(Qt::TabFocusReason);
        // Each stop in a card: its card's left edge and its own top in the grid.
        std::vector<std::pair<int, int>> read;
        std::set<QWidget*> cardsReached;
        QString walked;
        for (int press = 0; press < 200; ++press) {
            QWidget* at = QApplication::focusWidget();
            QWidget* card = at;
            while (card && card->parentWidget() != grid)
                card = card->parentWidget();
            if (card) {
                cardsReached.insert(card);
                read.emplace_back(card->x(), at->mapTo(grid, QPoint(0, 0)).y());
                walked += QStringLiteral(" %1@%2,%3")
                              .arg(card->objectName())
                              .arg(read.back().first)
                              .arg(read.back().second);
            }
            QTest::keyClick(at, Qt::Key_Tab);
            if (QApplication::focusWidget() == first)
                break;
        }
        EXPECT_EQ(cardsReached.size(), 5u) << width << ":" << walked.toStdString();
        for (std::size_t i = 1; i < read.size(); ++i)
            EXPECT_LE(read[i - 1], read[i])
                << width << " wide, " << columns
                << " columns: Tab goes back up or back to a column it left, at stop " << i << ":"
                << walked.toStdString();
    }
}

TEST_F(DashboardViewTest, RecoverOpensTheSheetForThatRun) {
    seedFullBoard();
    auto view = makeView();
    find<QPushButton>(*view, "dashboard.attention.recover")->click();
    ASSERT_NE(view->recoverySheet(), nullptr);
    auto* sheet = view->recoverySheet();
    EXPECT_TRUE(eventually([&] { return sheet->isVisible() && sheet->isLoaded(); }));
    EXPECT_EQ(textOf(*sheet, "recovery.runTitle"), "Archive last year's photos");
    // Without a checkpoint the sheet can only be closed.
    find<QPushButton>(*sheet, "recovery.close")->click();
    EXPECT_TRUE(eventually([&] { return view->recoverySheet() == nullptr; }));

    find<QPushButton>(*view, "dashboard.attention.open")->click();
    EXPECT_EQ(app->section(), ui::AppSection::runs);
    EXPECT_EQ(app->selectedRunID(), std::optional<std::string>("waiting"));
}

TEST_F(DashboardViewTest, ARecentRunOpensTheRunsSection) {
    save(runAt("only", RunStatus::succeeded, 1));
    auto view = makeView();
    const auto rows = view->findChildren<runs::RowButton*>("dashboard.recentRun");
    ASSERT_EQ(rows.size(), 1);
    rows.front()->click();
    EXPECT_EQ(app->section(), ui::AppSection::runs);
    EXPECT_EQ(app->selectedRunID(), std::optional<std::string>("only"));
}

TEST_F(DashboardViewTest, WorkflowAndScheduleRowsLeadToTheirScreens) {
    const scheduler::Schedule daily = saveDigestAndItsSchedule(
        "A weekly digest of everything that changed in the shared folders of the team");
    save(runAt("only", RunStatus::succeeded, 1));
    auto view = makeView(800);

    const auto workflows = view->findChildren<runs::RowButton*>("dashboard.workflow");
    ASSERT_EQ(workflows.size(), 1);
    const auto upcoming = view->findChildren<runs::RowButton*>("dashboard.upcoming.row");
    ASSERT_EQ(upcoming.size(), 1);
    QStringList texts;
    for (auto* label : upcoming.front()->findChildren<QLabel*>())
        texts << label->text();
    EXPECT_TRUE(texts.contains("Every morning")) << texts.join('|').toStdString();
    // The wording and the date write the time on one clock.
    EXPECT_EQ(texts.filter("08:30").size(), 2) << texts.join('|').toStdString();
    const QString trigger = QString::fromStdString(
        scheduler::TriggerDescriber::describe(daily.trigger, scheduler::TriggerDescriber::appLocale()));
    EXPECT_TRUE(upcoming.front()->accessibleName().startsWith("Every morning, " + trigger + ", "))
        << upcoming.front()->accessibleName().toStdString();
    for (auto* card : {"dashboard.workflows", "dashboard.upcoming"})
        EXPECT_LT(find(*view, card)->height(), 200) << card << ": long names stay on one line";
    shoot(*view, "dashboard-cards-narrow", 800, 1200);

    view->findChildren<runs::RowButton*>("dashboard.upcoming.row").front()->click();
    EXPECT_EQ(app->section(), ui::AppSection::scheduler);
    EXPECT_EQ(ui::PlaceRequests::of(*app).scheduleID(), std::optional<std::string>("daily")) << "its editor opens there";
    view->findChildren<runs::RowButton*>("dashboard.workflow").front()->click();
    EXPECT_EQ(app->section(), ui::AppSection::workflows);
    EXPECT_EQ(app->selectedWorkflowID(), std::optional<std::string>("digest"));
}

TEST_F(DashboardViewTest, TestsTheDefaultModelFromTheProvidersCard) {
    serveVendor();
    container->providers().setKey(kKey, ProviderID::openai());
    save(runAt("only", RunStatus::succeeded, 1));
    auto& model = startApp();
    model.editSettings([](services::AppSettings& settings) {
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-answering"};
    });
    model.refreshShared();
    ASSERT_TRUE(eventually([&] { return model.configuredProviders().size() == 1; }));
    auto view = makeView();
    EXPECT_TRUE(textOf(*view, "dashboard.providers.openai").endsWith("Key saved"));
    auto* test = find<QPushButton>(*view, "dashboard.providers.test");
    test->click();
    EXPECT_FALSE(find<QPushButton>(*view, "dashboard.providers.test")->isEnabled()) << "disabled while testing";
    ASSERT_TRUE(eventually([&] { return view->findChild<ui::Banner*>("dashboard.providers.banner") != nullptr; }));
    const QString answer = textOf(*view, "dashboard.providers.banner");
    EXPECT_TRUE(answer.startsWith("It answered in ") && answer.endsWith(" ms.")) << answer.toStdString();
    EXPECT_TRUE(find<QPushButton>(*view, "dashboard.providers.test")->isEnabled());

    // Another default model hides the old result.
    model.editSettings([](services::AppSettings& settings) {
        settings.defaultModel = ModelRef{ProviderID::openai(), "gpt-other"};
    });
    EXPECT_EQ(view->findChild<ui::Banner*>("dashboard.providers.banner"), nullptr);
}

// The card says what the sidebar and Diagnostics say of a key the vendor refused.
TEST_F(DashboardViewTest, TheProvidersCardTellsAKeyTheVendorRefused) {
    auto& hub = container->providers();
    hub.setKey(kKey, ProviderID::openai());
    hub.registerProvider(std::make_shared<tarq::test::RefusingProvider>(ProviderID::openai()));
    hub.models(ProviderID::openai(), true);
    auto& model = startApp();
    model.refreshShared();
    ASSERT_TRUE(eventually([&] { return model.isKeyRefused(ProviderID::openai()); }));
    auto view = makeView();
    EXPECT_TRUE(textOf(*view, "dashboard.providers.openai").endsWith("Key refused"))
        << textOf(*view, "dashboard.providers.openai").toStdString();
}

// A keyring that does not answer leaves a key unknown, said as the sidebar
// and the Providers pane say it, never "No key".
TEST_F(DashboardViewTest, TheProvidersCardSaysAKeyCannotBeReadNow) {
    auto& model = startApp();
    ASSERT_EQ(::kill(s_keyring->daemonPid(), SIGSTOP), 0);
    struct Resume {
        pid_t pid;
        ~Resume() { ::kill(pid, SIGCONT); }
    } resume{s_keyring->daemonPid()};
    model.refreshShared();
    ASSERT_TRUE(eventually(
        [&] { return model.keyState(ProviderID::anthropic()).presence == services::KeyPresence::unreadable; },
        60000));
    auto view = makeView();
    EXPECT_TRUE(textOf(*view, "dashboard.providers.anthropic").endsWith("Cannot read key now"))
        << textOf(*view, "dashboard.providers.anthropic").toStdString();
}

TEST_F(DashboardViewTest, ActiveRunsOfferStopOnlyForThisProcess) {
    auto& model = startApp();
    auto here = runAt("here", RunStatus::running, 0.1);
    here.title = "Tidy the downloads folder";
    here.model = ModelRef{ProviderID::openai(), "gpt-answering"};
    auto there = runAt("there", RunStatus::running, 0.2);
    there.title = "Nightly report";
    save(here);
    save(there);
    model.refreshShared();
    ASSERT_TRUE(eventually([&] { return model.activeRuns().size() == 2; }));
    auto made = sources();
    made.activeRunIDs = [] { return std::vector<std::string>{"here"}; };
    auto view = std::make_unique<DashboardView>(model, *container, made);
    view->resize(1400, 1400);
    view->show();
    ASSERT_TRUE(eventually([&] { return view->data().loaded() && !view->data().isLoading(); }));
    EXPECT_EQ(textOf(*view, "dashboard.active").contains("2 in flight"), true);
    EXPECT_EQ(view->findChildren<QWidget*>("dashboard.active.stop").size(), 1);
    auto* background = find(*view, "dashboard.active.background");
    EXPECT_EQ(background->toolTip(), "This run belongs to another TARQ process and cannot be stopped from this window.");
    auto* stop = find<QPushButton>(*view, "dashboard.active.stop");
    EXPECT_EQ(stop->accessibleName(), "Stop Tidy the downloads folder");
    stop->click();
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr) << "Stop asks nothing";
    shoot(*view, "dashboard-active", 1400, 1200);
}

} // namespace
} // namespace tarq::features::dashboard::test
