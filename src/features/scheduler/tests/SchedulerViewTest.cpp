#include "features/scheduler/SchedulerView.h"

#include "features/scheduler/ScheduleEditor.h"
#include "features/scheduler/tests/SchedulerFixture.h"

#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/ConfirmDialog.h"
#include "ui/Format.h"
#include "ui/SegmentedControl.h"
#include "ui/SheetActivation.h"
#include "ui/SwitchToggle.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/Shots.h"

#include "tests/support/DesktopSession.h"
#include "tests/support/Missing.h"
#include "tests/support/ScopedVariable.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTimer>
#include <QToolButton>

#include <fmt/format.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>

#include <unistd.h>

namespace tarq::features::scheduler::test {
namespace {

class SchedulerViewTest : public SchedulerFixture {
protected:
    void store(const Schedule& schedule) { services->workflows().scheduleStore().saveSchedule(schedule); }
    std::optional<Schedule> stored(const std::string& id) {
        return services->workflows().scheduleStore().schedule(id);
    }
    void loadAll(SchedulerModel& data) {
        bool done = false;
        data.load([&done] { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }
    static std::vector<QString> texts(QWidget& root, const char* name) {
        std::vector<QString> out;
        for (auto* label : root.findChildren<QLabel*>(name))
            out.push_back(label->text());
        return out;
    }

    // Schedules of every kind and state (off and paused, retrying, broken,
    // every minute in another zone, watching files, every 20 seconds, an
    // application's start) and 250 queue entries of every status.
    void storeEveryKind() {
        Schedule off = schedule("A", "guarded", TriggerCases::Cron{"30 8 * * 1-5", std::nullopt});
        off.paused = true;
        Schedule on = schedule("B", "plain", TriggerCases::Interval{5400});
        on.enabled = true;
        on.maxRetries = 2;
        on.retryBackoffSeconds = 30;
        on.lastFiredAt = Date::now().addingSeconds(-7200);
        Schedule broken = schedule("C", "plain", TriggerCases::Cron{"0 9 * * *", "Nowhere/Else"});
        broken.enabled = true;
        broken.maxRetries = -1;
        Schedule minutely = schedule("D", "plain", TriggerCases::Cron{"* * * * *", "Asia/Tokyo"});
        minutely.enabled = true;
        minutely.name = "Every minute in Tokyo";
        Schedule files =
            schedule("E", "plain", TriggerCases::FileChange{"/srv/inbox", true, "*.pdf", 2});
        files.enabled = true;
        files.name = "Inbox watcher";
        Schedule rapid = schedule("F", "plain", TriggerCases::Interval{20});
        rapid.enabled = true;
        rapid.name = "Every 20 seconds";
        Schedule notes = schedule("G", "plain", TriggerCases::AppLaunch{"no-such-notes"});
        notes.name = "Notes opened";
        for (const auto& s : {off, on, broken, minutely, files, rapid, notes})
            store(s);
        std::vector<QueueItem> items;
        for (int i = 0; i < 250; ++i) {
            auto item = ::tarq::scheduler::newQueueItem(
                on, Date::now().addingSeconds(-60.0 * i), Date::now().addingSeconds(-60.0 * i),
                "B@" + std::to_string(i), i % 3 ? "" : "Catch-up after sleep",
                static_cast<QueueItem::Status>(i % 7));
            if (i % 7 == 3)
                item.lastError = i % 2 ? "The workflow failed at step “one”."
                                       : "step 'ask' budgetExceeded: the daily limit was reached";
            if (i % 7 == 2)
                item.runID = "run-" + std::to_string(i);
            items.push_back(item);
        }
        services->workflows().scheduleStore().enqueueAll(items);
    }

    ui::ScriptedFilePanels panels;
};

TEST_F(SchedulerViewTest, WordsTheNextRun) {
    const Date now = Date::now();
    struct Case {
        const char* label;
        TriggerSpec trigger;
        bool enabled;
        bool paused;
        const char* text;
    };
    const std::vector<Case> cases{
        {"off", TriggerCases::Cron{"* * * * *", std::nullopt}, false, true, "Off"},
        {"paused", TriggerCases::Cron{"* * * * *", std::nullopt}, true, true, "Paused"},
        {"past once", TriggerCases::Once{now.addingSeconds(-60)}, true, false, "Already passed"},
        {"never", TriggerCases::Cron{"0 0 30 2 *", std::nullopt}, true, false, "Never fires"},
        {"login", TriggerCases::Login{}, true, false, "When the event happens"},
        {"manual", TriggerCases::Manual{}, true, false, "When the event happens"},
    };
    for (const auto& c : cases) {
        Schedule schedule = SchedulerFixture::schedule("S", "plain", c.trigger);
        schedule.enabled = c.enabled;
        schedule.paused = c.paused;
        EXPECT_EQ(SchedulerModel::nextText(schedule, {}, now), c.text) << c.label;
    }
    Schedule daily = SchedulerFixture::schedule("S", "plain", TriggerCases::Interval{3600});
    daily.enabled = true;
    const std::string text = SchedulerModel::nextText(daily, {{"S", now.addingSeconds(120)}}, now);
    EXPECT_TRUE(text.ends_with(")") && text.find(" (") != std::string::npos) << text;
    EXPECT_EQ(SchedulerModel::dateAndRelative(std::nullopt, now), "Never");
    EXPECT_EQ(schedulerTab("agenda"), SchedulerTab::agenda);
    EXPECT_EQ(schedulerTab("nope"), std::nullopt);
}

TEST_F(SchedulerViewTest, LoadsTheSnapshotAndNamesWhatIsGone) {
    SchedulerModel data(*services, nullptr);
    loadAll(data);
    EXPECT_TRUE(data.loaded());
    EXPECT_TRUE(data.schedules().empty());
    EXPECT_EQ(data.agenda().size(), 7u);
    EXPECT_EQ(data.workflows().size(), 2u);
    EXPECT_FALSE(data.schedulerActive());

    Schedule daily = schedule("S1", "plain", TriggerCases::Cron{"0 9 * * *", std::nullopt});
    daily.enabled = true;
    store(daily);
    store(schedule("S2", "deleted-workflow", TriggerCases::Login{}));
    QSignalSpy changes(&data, &SchedulerModel::changed);
    loadAll(data);
    EXPECT_EQ(changes.count(), 1);
    EXPECT_EQ(data.schedules().size(), 2u);
    EXPECT_TRUE(data.next().contains("S1"));
    EXPECT_FALSE(data.next().contains("S2"));
    const auto items = std::ranges::count_if(data.agenda(), [](const AgendaDay& day) { return !day.items.empty(); });
    EXPECT_GE(items, 6);
    EXPECT_EQ(data.workflowName("deleted-workflow"), "deleted-workflow");
    EXPECT_EQ(data.workflowName("plain"), "Plain steps");
    EXPECT_EQ(data.scheduleName("gone"), "gone");
    loadAll(data);
    EXPECT_EQ(changes.count(), 1) << "an unchanged snapshot notifies nobody";
}

TEST_F(SchedulerViewTest, PauseAndResumeKeepTheEnginesBookkeeping) {
    Schedule catchUp = schedule("S1", "plain", TriggerCases::Cron{"* * * * *", std::nullopt});
    catchUp.enabled = true;
    catchUp.missedRunPolicy = MissedRunCases::RunAll{3};
    store(catchUp);
    SchedulerModel data(*services, nullptr);
    loadAll(data);
    const Schedule listed = data.schedules().at(0);
    // The engine fires after the load.
    Schedule fired = *stored("S1");
    fired.lastFiredAt = Date::now().addingSeconds(-30);
    fired.lastEvaluatedAt = Date::now().addingSeconds(-3600);
    store(fired);

    data.setPaused(listed, true);
    EXPECT_TRUE(data.busy().contains("S1"));
    ASSERT_TRUE(eventually([&] { return data.busy().empty() && stored("S1")->paused; }));
    EXPECT_EQ(stored("S1")->lastFiredAt, fired.lastFiredAt);

    // An hour later it is resumed: the paused hour is not caught up.
    Schedule pausedLong = *stored("S1");
    pausedLong.lastEvaluatedAt = Date::now().addingSeconds(-3600);
    store(pausedLong);
    const Date before = Date::now();
    data.setPaused(pausedLong, false);
    ASSERT_TRUE(eventually([&] { return data.busy().empty() && !stored("S1")->paused; }));
    EXPECT_GE(*stored("S1")->lastEvaluatedAt, before);
    EXPECT_TRUE(services->scheduling().queue().empty());
}

TEST_F(SchedulerViewTest, EnablingAsksOnlyWhenThePermissionsAreNotAccepted) {
    store(schedule("G", "guarded", TriggerCases::Cron{"0 9 * * *", std::nullopt}));
    store(schedule("P", "plain", TriggerCases::Cron{"0 9 * * *", std::nullopt}));
    std::vector<std::string> reported;
    SchedulerModel data(*services, [&](const std::string& error) { reported.push_back(error); });
    loadAll(data);
    QSignalSpy warnings(&data, &SchedulerModel::enableWarning);

    data.setEnabled(*stored("P"), true, false);
    ASSERT_TRUE(eventually([&] { return stored("P")->enabled; }));
    data.setEnabled(*stored("G"), true, false);
    ASSERT_TRUE(warnings.wait());
    EXPECT_EQ(warnings.at(0).at(1).toString(), QString());
    EXPECT_FALSE(stored("G")->enabled);
    data.setEnabled(*stored("G"), true, true);
    ASSERT_TRUE(eventually([&] { return stored("G")->enabled; }));
    data.setEnabled(*stored("G"), false, false);
    ASSERT_TRUE(eventually([&] { return !stored("G")->enabled; }));
    EXPECT_EQ(warnings.count(), 1) << "disabling never asks";

    // A schedule deleted meanwhile: the failure is reported and the list reloads.
    Schedule gone = *stored("P");
    services->scheduling().removeSchedule("P");
    data.setEnabled(gone, false, false);
    ASSERT_TRUE(eventually([&] { return !reported.empty() && data.busy().empty(); }));
    EXPECT_EQ(reported.at(0), "Schedule was not found.");
}

// The review answers on a worker, so the question may come while the person
// types in the editor's cron field: its Cancel gives that field the focus back.
// Only a window manager moves the focus to the question; without one the field
// never loses it. So on a display without one the test runs again in a
// process of its own on a display with openbox.
TEST_F(SchedulerViewTest, TheEnableQuestionGivesTheFocusBackToTheFieldTypedIn) {
    if (!tarq::test::windowManagerRuns(qEnvironmentVariable("DISPLAY").toStdString())) {
        if (!tarq::test::PrivateDisplay::isAvailable())
            TARQ_MISSING("Xvfb and openbox are needed");
        tarq::test::PrivateDisplay desktop;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"GTEST_FILTER", "GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX"})
            environment.remove(name);
        environment.insert("DISPLAY", QString::fromStdString(desktop.name()));
        environment.insert("QT_QPA_PLATFORM", "xcb");
        QProcess again;
        again.setProcessEnvironment(environment);
        again.setProcessChannelMode(QProcess::MergedChannels);
        const auto* test = testing::UnitTest::GetInstance()->current_test_info();
        again.start(QCoreApplication::applicationFilePath(),
                    {QString("--gtest_filter=%1.%2").arg(test->test_suite_name(), test->name())});
        ASSERT_TRUE(again.waitForStarted());
        ASSERT_TRUE(again.waitForFinished(300 * 1000));
        const std::string output = again.readAll().toStdString();
        EXPECT_EQ(again.exitCode(), 0) << output;
        EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << output;
        return;
    }
    // As the application does.
    ui::returnActivationFromSheets();
    store(schedule("G", "guarded", TriggerCases::Cron{"0 9 * * *", std::nullopt}));
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(eventually([&] { return view.model().loaded(); }));
    view.edit(stored("G"));
    ASSERT_TRUE(eventually([&] { return view.editor() && view.editor()->isVisible(); }));
    ScheduleEditor* editor = view.editor();
    editor->findChild<QAbstractButton*>("scheduler.editor.cronMode.expression")->click();
    auto* cron = editor->findChild<QLineEdit*>("scheduler.editor.cron");
    ASSERT_TRUE(eventually([&] { return cron->isVisible(); }));
    editor->activateWindow();
    cron->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(eventually([&] { return cron->hasFocus(); }))
        << "the person types in the cron field";

    view.model().setEnabled(*stored("G"), true, false);
    ui::ConfirmDialog* question = nullptr;
    ASSERT_TRUE(eventually([&] {
        question = view.findChild<ui::ConfirmDialog*>("scheduler.enableWarning");
        return question && question->isVisible() && QApplication::focusWidget() &&
               QApplication::focusWidget()->window() == question;
    })) << "the question takes the focus";
    const QPointer<ui::ConfirmDialog> closing(question);
    QTest::keyClick(question->cancelButton(), Qt::Key_Space);
    ASSERT_TRUE(eventually([&] { return !closing; })) << "Cancel closes it";
    EXPECT_TRUE(eventually([&] { return QApplication::focusWidget() == cron; }))
        << "focus on "
        << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName().toStdString()
                                        : std::string("nothing"));
    EXPECT_FALSE(stored("G")->enabled);
}

// Switched on, then off while the first write is held: the second waits for
// it, the card stays busy until the last has landed, and the schedule ends
// as the last switch left it.
TEST_F(SchedulerViewTest, WritesOfOneScheduleLandInTheOrderTheyWereAsked) {
    store(schedule("G", "plain", TriggerCases::Cron{"0 9 * * *", std::nullopt}));
    SchedulerModel data(*services, nullptr);
    loadAll(data);
    std::mutex mutex;
    std::condition_variable moved;
    int begun = 0, allowed = 0;
    const auto gate = [&](const std::string&) {
        std::unique_lock lock(mutex);
        const int mine = ++begun;
        moved.notify_all();
        moved.wait(lock, [&] { return allowed >= mine; });
    };
    data.setBeforeWrite(gate);
    const auto begunSoFar = [&] {
        std::lock_guard lock(mutex);
        return begun;
    };
    const auto allow = [&](int count) {
        std::lock_guard lock(mutex);
        allowed = count;
        moved.notify_all();
    };
    const auto releaseAll = qScopeGuard([&] { allow(100); });

    data.setEnabled(*stored("G"), true, true);
    ASSERT_TRUE(eventually([&] { return begunSoFar() == 1; }));
    data.setEnabled(*stored("G"), false, false);
    EXPECT_EQ(data.waitingWrites("G"), 1u) << "the second write waits for the first";
    EXPECT_TRUE(data.busy().contains("G"));

    allow(1);
    ASSERT_TRUE(eventually([&] { return begunSoFar() == 2; }));
    EXPECT_TRUE(stored("G")->enabled) << "the first write landed first";
    EXPECT_TRUE(data.busy().contains("G")) << "busy until the last write has ended";

    allow(2);
    ASSERT_TRUE(eventually([&] { return data.busy().empty(); }));
    EXPECT_FALSE(stored("G")->enabled);
    EXPECT_EQ(begunSoFar(), 2);

    // The screen closes (a switch of section) with a write still waiting: it lands all the same.
    auto closing = std::make_unique<SchedulerModel>(*services, nullptr);
    closing->setBeforeWrite(gate);
    closing->setEnabled(*stored("G"), true, true);
    ASSERT_TRUE(eventually([&] { return begunSoFar() == 3; }));
    closing->setEnabled(*stored("G"), false, false);
    closing.reset();
    allow(4);
    ASSERT_TRUE(eventually([&] { return begunSoFar() == 4 && !stored("G")->enabled; }))
        << "the write asked last was lost with its screen";
}

// A long name in mixed scripts ends in "…" on its card and keeps within the
// card; the whole name is the button's accessible name and in its tooltip.
TEST_F(SchedulerViewTest, ALongNameIsShortenedOnItsCardWithTheWholeNameInItsTooltip) {
    std::string name;
    while (name.size() < 300)
        name += "Quarterly report \u062A\u0642\u0631\u064A\u0631 \u05D3\u05D5\u05D7 \U0001F4CA ";
    name.pop_back();
    services->workflows().save(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: long, name: "{}"}}
spec:
  steps:
    - {{id: one, set: {{a: 1}}}}
)",
                                           name),
                               ::tarq::workflow::WorkflowFormat::yaml);
    store(schedule("L", "long", TriggerCases::Cron{"0 9 * * *", "UTC"}));
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.resize(800, 700);
    view.show();
    loadAll(view.model());
    const QString whole = QString::fromStdString(name);
    QPushButton* button = nullptr;
    ASSERT_TRUE(eventually([&] {
        button = view.findChild<QPushButton*>("scheduler.row.workflow");
        return button && button->isVisible() && button->text().endsWith(QStringLiteral("…"));
    })) << (button ? button->text().toStdString() : "no card");
    EXPECT_TRUE(whole.startsWith(button->text().chopped(1))) << "shortened at the end only";
    EXPECT_EQ(button->accessibleName(), whole);
    EXPECT_TRUE(button->toolTip().contains(whole));
    auto* card = button->parentWidget();
    while (card && card->objectName() != "scheduler.row")
        card = card->parentWidget();
    ASSERT_NE(card, nullptr);
    const QRect drawn(button->mapTo(card, QPoint(0, 0)), button->size());
    EXPECT_TRUE(card->rect().contains(drawn)) << "the name stays inside its card";
    EXPECT_GE(button->fontMetrics().horizontalAdvance(button->text()), button->width() / 2)
        << "the name uses the room it has";
}

// Two schedules of one workflow carry its one name: the cards' controls, the
// agenda and the queue tell them apart by the trigger; a name no other
// schedule carries stands alone. The cards' controls go by the workflows'
// names as the cards show them, not the copies the schedules kept from
// before a rename.
TEST_F(SchedulerViewTest, TellsSchedulesOfOneWorkflowApartByTheirTrigger) {
    Schedule mornings = schedule("M", "plain", TriggerCases::Cron{"0 9 * * *", "UTC"});
    Schedule evenings = schedule("E", "plain", TriggerCases::Cron{"0 21 * * *", "UTC"});
    Schedule other = schedule("O", "guarded", TriggerCases::Cron{"0 12 * * *", "UTC"});
    mornings.name = evenings.name = "New workflow";
    other.name = "Report";
    for (Schedule* each : {&mornings, &evenings, &other}) {
        each->enabled = true;
        store(*each);
    }
    services->workflows().scheduleStore().enqueueAll(
        {::tarq::scheduler::newQueueItem(evenings, Date::now(), Date::now(), "E@1", "")});
    const std::string morning = "New workflow — Every day at 09:00 (UTC)";
    const std::string evening = "New workflow — Every day at 21:00 (UTC)";
    const std::string shownMorning = "Plain steps — Every day at 09:00 (UTC)";
    const std::string shownEvening = "Plain steps — Every day at 21:00 (UTC)";

    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.resize(1100, 800);
    view.show();
    loadAll(view.model());
    ASSERT_EQ(view.model().distinctName("M"), morning);
    EXPECT_EQ(view.model().distinctName("E"), evening);
    EXPECT_EQ(view.model().distinctName("O"), "Report");
    EXPECT_EQ(view.model().cardName("M"), shownMorning);
    EXPECT_EQ(view.model().cardName("O"), "Guarded report");
    std::set<QString> menus, switches;
    for (auto* button : view.findChildren<QToolButton*>("scheduler.rowMenu"))
        menus.insert(button->accessibleName());
    for (auto* toggle : view.findChildren<ui::SwitchToggle*>("scheduler.enabled"))
        switches.insert(toggle->accessibleName());
    EXPECT_EQ(menus, (std::set<QString>{"Actions for " + QString::fromStdString(shownMorning),
                                        "Actions for " + QString::fromStdString(shownEvening), "Actions for Guarded report"}));
    EXPECT_EQ(switches.size(), 3u);
    EXPECT_TRUE(switches.contains("Enable the schedule for " + QString::fromStdString(shownEvening)));

    view.findChild<QToolButton*>("scheduler.tabs.agenda")->click();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.agenda") != nullptr; }));
    const auto names = texts(view, "scheduler.agenda.name");
    EXPECT_GE(std::ranges::count(names, QString::fromStdString(evening)), 6);
    EXPECT_EQ(std::ranges::count(names, "New workflow"), 0);
    view.findChild<QToolButton*>("scheduler.tabs.queue")->click();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.queue") != nullptr; }));
    EXPECT_EQ(std::ranges::count(texts(view, nullptr), QString::fromStdString(evening)), 1);
}

// An application schedule whose start cannot be seen here says so on its
// card, and so does a login schedule where the session does not tell the
// login; one whose application is installed says only which starts a look
// at the running programs misses.
// What each run is given stands on the card: the schedule's own values, the
// workflow's defaults for the rest, and a stored value the workflow dropped.
TEST_F(SchedulerViewTest, TheCardShowsTheValuesItsRunsAreGiven) {
    saveDaily();
    // A value accepted for one run in the review sheet is not the schedule's.
    const JSONValue::Object once{{"day", JSONValue("Wed")}};
    services->workflows().acceptPermissions("daily", once,
                                            services->workflows().permissionReview("daily", once).digest);
    Schedule own = schedule("O", "daily", TriggerCases::Cron{"* * * * *", std::nullopt});
    own.parameters = JSONValue::Object{{"day", JSONValue("Tue")}};
    Schedule defaults = schedule("D", "daily", TriggerCases::Interval{3600});
    Schedule dropped = schedule("X", "daily", TriggerCases::Interval{7200});
    dropped.parameters = JSONValue::Object{{"week", JSONValue(std::int64_t(4))}};
    store(own);
    store(defaults);
    store(dropped);
    store(schedule("P", "plain", TriggerCases::Interval{60}));
    // Of a workflow that cannot be read, what its parameters are is not known.
    Schedule unread = schedule("U", "gone", TriggerCases::Interval{60});
    unread.parameters = JSONValue::Object{{"week", JSONValue(std::int64_t(4))}, {"day", JSONValue("Fri")}};
    store(unread);
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.show();
    loadAll(view.model());
    EXPECT_EQ(view.model().values(),
              (std::map<std::string, std::string>{
                  {"O", "day: Tue, count: 2 (default)"},
                  {"D", "day: Mon-nichi (default), count: 2 (default)"},
                  {"X", "day: Mon-nichi (default), count: 2 (default), week: 4 (no longer a parameter: runs fail)"},
                  {"U", "day: Fri, week: 4"}}))
        << "a workflow without parameters has nothing to tell";
    const auto cells = view.findChildren<QWidget*>("scheduler.row.parameters");
    ASSERT_EQ(cells.size(), 4);
    std::vector<QString> shown;
    for (auto* cell : cells)
        shown.push_back(cell->accessibleName());
    EXPECT_NE(std::ranges::find(shown, "Runs with: day: Tue, count: 2 (default)"), shown.end());
    ui::test::renderBoth("scheduler-cards-parameters", {1000, 600}, [&] {
        auto* shownView = new SchedulerView(*model, *services, SchedulerTab::schedules, &panels);
        shownView->setMinimumSize(1000, 600);
        loadAll(shownView->model());
        return shownView;
    });
}

// Two schedules of one workflow, each with its own folder and both accepted:
// neither card asks anything. A grant of one revoked in Permissions makes
// that card, and only that one, say that its runs wait for the person and
// why, with the way to the review; so does an enabled schedule never accepted.
TEST_F(SchedulerViewTest, ACardSaysWhenItsRunsWaitForAReview) {
    services->workflows().save(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: folders, name: Folder report}
spec:
  parameters:
    - {name: folder, type: path, required: true}
  permissions:
    filesystem: {read: ["${{ params.folder }}"]}
  steps:
    - {id: one, set: {a: 1}}
)",
                               ::tarq::workflow::WorkflowFormat::yaml);
    const auto folderA = (folder / "PA").string();
    const auto folderB = (folder / "PB").string();
    Schedule a = schedule("A", "folders", TriggerCases::Interval{3600});
    a.parameters = JSONValue::Object{{"folder", JSONValue(folderA)}};
    Schedule b = schedule("B", "folders", TriggerCases::Interval{7200});
    b.parameters = JSONValue::Object{{"folder", JSONValue(folderB)}};
    Schedule never = schedule("G", "guarded", TriggerCases::Interval{600});
    for (auto* each : {&a, &b, &never}) {
        each->enabled = true;
        store(*each);
    }
    auto& workflows = services->workflows();
    for (const auto* each : {&a, &b})
        workflows.acceptPermissions("folders", *each->parameters,
                                    workflows.permissionReview("folders", *each->parameters).digest);

    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.show();
    loadAll(view.model());
    EXPECT_EQ(view.model().unanswered().size(), 1U) << "both folders accepted";
    EXPECT_TRUE(view.model().unanswered().contains("G"));
    EXPECT_EQ(view.model().unanswered().at("G"),
              "Its runs wait for you: the permissions its values need have not been accepted. "
              "Review them to let it run.");

    for (const auto& grant : services->policy().grantsForWorkflow("folders"))
        if (grant.capability.displayString().find(folderA) != std::string::npos)
            services->policy().revoke(grant.id);
    loadAll(view.model());
    ASSERT_TRUE(view.model().unanswered().contains("A"));
    EXPECT_FALSE(view.model().unanswered().contains("B")) << "the other folder's acceptance stands";
    const std::string said = view.model().unanswered().at("A");
    EXPECT_TRUE(said.starts_with("Its runs wait for you: a grant its values were accepted with was "
                                 "revoked (")) << said;
    EXPECT_NE(said.find(folderA), std::string::npos) << said;
    const auto banners = view.findChildren<QWidget*>("scheduler.row.unanswered");
    ASSERT_EQ(banners.size(), 2);
    std::set<QString> names;
    for (auto* banner : banners) {
        auto* review = banner->findChild<QAbstractButton*>();
        ASSERT_NE(review, nullptr);
        EXPECT_EQ(review->text(), "Review permissions…");
        EXPECT_TRUE(review->focusPolicy() & Qt::TabFocus);
        names.insert(review->accessibleName());
    }
    EXPECT_TRUE(names.contains("Review permissions for " + QString::fromStdString(view.model().cardName("A"))));
    ui::test::renderBoth("scheduler-cards-waiting", {1000, 640}, [&] {
        auto* shown = new SchedulerView(*model, *services, SchedulerTab::schedules, &panels);
        shown->setMinimumSize(1000, 640);
        loadAll(shown->model());
        return shown;
    });
}

TEST_F(SchedulerViewTest, SaysOnTheCardWhenAnApplicationsStartCannotBeSeen) {
    const tarq::test::ScopedVariable dataHome("XDG_DATA_HOME", (folder / "share").string());
    std::filesystem::create_directories(folder / "share" / "applications");
    std::ofstream(folder / "share" / "applications" / "walk-notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Walk notes\nExec=/bin/sleep 60\n";
    store(schedule("W", "plain", TriggerCases::AppLaunch{"walk-notes"}));
    store(schedule("N", "guarded", TriggerCases::AppLaunch{"no-such-notes"}));
    store(schedule("L", "plain", TriggerCases::Login{}));
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.show();
    loadAll(view.model());
    std::map<std::string, std::string> unseen{{"N", *ScheduleEditorModel::appLaunchWarning("no-such-notes")}};
    if (!services->scheduling().canTellLogin())
        unseen.emplace("L", ScheduleEditorModel::kLoginWarning);
    EXPECT_EQ(view.model().unseen(), unseen);
    EXPECT_EQ(view.model().limits(), (std::map<std::string, std::string>{{"W", SchedulerModel::kAppLaunchLimit}}));
    EXPECT_EQ(texts(view, "scheduler.row.limit"), std::vector<QString>{QString::fromUtf8(SchedulerModel::kAppLaunchLimit)});
    const auto banners = view.findChildren<QWidget*>("scheduler.row.unseen");
    ASSERT_EQ(banners.size(), static_cast<qsizetype>(unseen.size()));
    const auto words = texts(*banners.front(), nullptr);
    EXPECT_NE(std::ranges::find(words, QString::fromStdString(*ScheduleEditorModel::appLaunchWarning("no-such-notes"))),
              words.end());
    EXPECT_EQ(texts(view, "scheduler.row.trigger").size(), 3u);
    ui::test::renderBoth("scheduler-cards-unseen", {1000, 600}, [&] {
        auto* shown = new SchedulerView(*model, *services, SchedulerTab::schedules, &panels);
        shown->setMinimumSize(1000, 600);
        loadAll(shown->model());
        return shown;
    });
}

// Names are cut only where the card has no room: short ones stand whole,
// whatever the font's fractional widths at the screen's scale.
TEST_F(SchedulerViewTest, CardsShowWholeNamesWhereTheyHaveRoom) {
    const std::vector<std::string> names = {"Ping", "Open", "Watch inbox", "Long handover report"};
    for (std::size_t i = 0; i < names.size(); ++i) {
        services->workflows().save(fmt::format(R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {{id: named{0}, name: {1}}}
spec:
  steps:
    - {{id: one, set: {{a: 1}}}}
)",
                                               i, names[i]),
                                   ::tarq::workflow::WorkflowFormat::yaml);
        store(schedule(fmt::format("S{}", i), fmt::format("named{}", i),
                       TriggerCases::Interval{3600}));
    }
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.resize(1000, 900);
    view.show();
    loadAll(view.model());
    QApplication::processEvents();
    std::vector<std::string> shown;
    for (auto* button : view.findChildren<QPushButton*>("scheduler.row.workflow"))
        shown.push_back(button->text().toStdString());
    std::ranges::sort(shown);
    auto whole = names;
    std::ranges::sort(whole);
    EXPECT_EQ(shown, whole);
    ui::test::renderBoth("scheduler-card-names", {1000, 900}, [&] {
        auto* rendered = new SchedulerView(*model, *services, SchedulerTab::schedules, &panels);
        rendered->setMinimumSize(1000, 900);
        loadAll(rendered->model());
        return rendered;
    });
}

TEST_F(SchedulerViewTest, DrivesASchedulingSessionInTheScreen) {
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    view.resize(1100, 800);
    view.show();
    ASSERT_TRUE(eventually([&] { return view.model().loaded(); }));
    auto* add = view.findChild<QPushButton*>("scheduler.new");
    ASSERT_TRUE(add && add->isEnabled());
    add->click();
    ASSERT_TRUE(eventually([&] { return view.editor() != nullptr; }));
    ScheduleEditor* editor = view.editor();
    auto* workflow = editor->findChild<QComboBox*>("scheduler.editor.workflow");
    workflow->setCurrentIndex(workflow->findData("guarded"));
    editor->findChild<QComboBox*>("scheduler.editor.shape")->setCurrentIndex(2);
    editor->findChild<QPushButton*>("scheduler.editor.save")->click();
    ASSERT_TRUE(eventually([&] { return view.findChildren<QWidget*>("scheduler.row").size() == 1; }));

    // Off, it offers no Pause: it fires nothing.
    EXPECT_NE(view.findChild<QWidget*>("scheduler.row.off"), nullptr);
    EXPECT_FALSE(view.findChild<QMenu*>("scheduler.rowMenu.menu")->findChild<QAction*>("scheduler.rowMenu.pause")->isEnabled());

    // Switching it on asks first; "Enable anyway" stores it enabled.
    auto* toggle = view.findChild<ui::SwitchToggle*>("scheduler.enabled");
    toggle->click();
    ui::ConfirmDialog* warning = nullptr;
    ASSERT_TRUE(eventually([&] { return (warning = view.findChild<ui::ConfirmDialog*>("scheduler.enableWarning")); }));
    EXPECT_NE(warning->findChild<QPushButton*>("scheduler.enableWarning.review"), nullptr);
    EXPECT_TRUE(warning->findChild<QLabel*>("confirm.message")->text().contains("“Guarded report”"));
    warning->confirmButton()->click();
    ASSERT_TRUE(eventually([&] {
        const auto all = services->scheduling().schedules();
        return all.size() == 1 && all[0].enabled;
    }));
    ASSERT_TRUE(eventually([&] {
        auto* now = view.findChild<ui::SwitchToggle*>("scheduler.enabled");
        return now && now->isChecked();
    }));

    // Pause from the card's menu.
    auto* menu = view.findChild<QMenu*>("scheduler.rowMenu.menu");
    ASSERT_TRUE(menu->findChild<QAction*>("scheduler.rowMenu.pause")->isEnabled());
    menu->findChild<QAction*>("scheduler.rowMenu.pause")->trigger();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.row.paused") != nullptr; }));
    EXPECT_TRUE(services->scheduling().schedules().at(0).paused);
    menu = view.findChild<QMenu*>("scheduler.rowMenu.menu");
    menu->findChild<QAction*>("scheduler.rowMenu.pause")->trigger();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.row.paused") == nullptr; }));

    // The next seven days list its daily firing.
    view.findChild<QToolButton*>("scheduler.tabs.agenda")->click();
    ASSERT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.agenda") != nullptr; }));
    EXPECT_GE(view.findChildren<QWidget*>("scheduler.agenda.item").size(), 6);
    EXPECT_EQ(texts(view, "scheduler.agenda.name").front(), "Guarded report");

    // Run the workflow now: the person is there to answer, so it starts
    // although its permissions are not accepted, and is shown.
    view.findChild<QToolButton*>("scheduler.tabs.schedules")->click();
    menu = view.findChild<QMenu*>("scheduler.rowMenu.menu");
    menu->findChild<QAction*>("scheduler.rowMenu.run")->trigger();
    ASSERT_TRUE(eventually([&] { return model->selectedRunID().has_value(); }));
    EXPECT_FALSE(model->banner().has_value()) << model->banner()->text.toStdString();
    EXPECT_EQ(model->section(), ui::AppSection::runs);
    EXPECT_FALSE(services->workflows().permissionReview("guarded", {}).accepted);
}

TEST_F(SchedulerViewTest, ListsEveryScheduleHoweverMany) {
    constexpr int count = 230;
    for (int i = 0; i < count; ++i)
        store(schedule("S" + std::to_string(i), "plain", TriggerCases::Interval{3600}));
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    loadAll(view.model());
    ASSERT_TRUE(eventually([&] { return !view.findChildren<QWidget*>("scheduler.row").empty(); }));
    EXPECT_EQ(view.findChildren<QWidget*>("scheduler.row").size(), count);
}

TEST_F(SchedulerViewTest, RendersEveryStateInBothAppearances) {
    const QSize size(1000, 760);
    const auto shot = [&](const std::string& name, SchedulerTab tab, std::function<void(SchedulerView&)> prepare = nullptr) {
        ui::test::renderBoth("scheduler-" + name, size, [&] {
            auto* view = new SchedulerView(*model, *services, tab, &panels);
            view->setMinimumSize(size);
            if (prepare)
                prepare(*view);
            return view;
        });
    };
    const auto loaded = [&](SchedulerView& view) { loadAll(view.model()); };
    {
        // Before the first load every tab shows the three loading bars.
        SchedulerView waiting(*model, *services, SchedulerTab::queue, &panels);
        EXPECT_EQ(waiting.findChildren<ui::SkeletonLine*>().size(), 3);
        EXPECT_EQ(waiting.findChild<QWidget*>("scheduler.queue.empty"), nullptr);
    }
    shot("empty-queue", SchedulerTab::queue, loaded);
    shot("no-schedules", SchedulerTab::schedules, loaded);

    storeEveryKind();

    shot("cards", SchedulerTab::schedules, [&](SchedulerView& view) {
        loadAll(view.model());
        const auto rows = view.findChildren<QWidget*>("scheduler.row");
        EXPECT_EQ(rows.size(), 7);
        EXPECT_NE(view.findChild<QWidget*>("scheduler.row.problems"), nullptr);
        EXPECT_NE(view.findChild<QWidget*>("scheduler.row.off"), nullptr);
        EXPECT_NE(view.findChild<QWidget*>("scheduler.row.paused"), nullptr);
        const auto details = texts(view, "scheduler.row.detail");
        EXPECT_NE(std::ranges::find(details, "2, first after 30.0 s"), details.end());
    });
    shot("agenda", SchedulerTab::agenda, [&](SchedulerView& view) {
        loadAll(view.model());
        auto* cut = view.findChild<QWidget*>("scheduler.agenda.truncated");
        ASSERT_NE(cut, nullptr);
        const auto cutTexts = texts(*cut, nullptr);
        EXPECT_NE(std::ranges::find(cutTexts, "Very frequent schedules are counted up to 3,000 times a day: Every 20 seconds."),
                  cutTexts.end());
        // Each day lists both frequent schedules; the one cut at the cap says so.
        const auto days = view.findChildren<QWidget*>("scheduler.agenda.day");
        ASSERT_EQ(days.size(), 7);
        for (QWidget* day : days) {
            const auto names = texts(*day, "scheduler.agenda.name");
            EXPECT_NE(std::ranges::find(names, "Every minute in Tokyo"), names.end());
            EXPECT_NE(std::ranges::find(names, "Every 20 seconds"), names.end());
        }
        const auto times = texts(*days.back(), "scheduler.agenda.times");
        EXPECT_EQ(std::ranges::count_if(times, [](const QString& text) { return text.startsWith("00:00  00:01  00:02  00:03  … 1,") && text.endsWith(" times, last at 23:59"); }), 1);
        EXPECT_EQ(std::ranges::count_if(times, [](const QString& text) { return text.endsWith("… more than 3,000 times"); }), 1);
        EXPECT_NE(view.findChild<QWidget*>("scheduler.agenda.zone"), nullptr);
        EXPECT_NE(view.findChild<QWidget*>("scheduler.agenda.today"), nullptr);
        EXPECT_EQ(view.findChildren<QWidget*>("scheduler.agenda.event").size(), 1) << "enabled ones only";
    });
    shot("queue", SchedulerTab::queue, [&](SchedulerView& view) {
        loadAll(view.model());
        EXPECT_NE(view.findChild<QWidget*>("scheduler.queue"), nullptr);
        EXPECT_EQ(view.findChildren<QWidget*>("scheduler.queue.item").size(), 200);
        EXPECT_FALSE(view.findChildren<QWidget*>("scheduler.queue.openRun").empty());
        const auto errors = texts(view, "scheduler.queue.error");
        EXPECT_NE(std::ranges::find(errors, "Step “ask” · Budget exceeded: the daily limit was reached"), errors.end())
            << "an engine's error reads in the person's words";
        EXPECT_EQ(std::ranges::count_if(errors, [](const QString& text) { return text.contains("budgetExceeded"); }), 0);
    });
    model->editSettings([](services::AppSettings& settings) { settings.backgroundAgentEnabled = true; });
    shot("agent-on", SchedulerTab::schedules, [&](SchedulerView& view) {
        loadAll(view.model());
        EXPECT_EQ(view.findChild<QLabel*>("scheduler.status.agent")->text(), "Background agent enabled");
        EXPECT_EQ(view.findChild<QWidget*>("scheduler.status.settings"), nullptr);
    });
}

// On the smallest screen (1,280 × 800 at a scale of 2, where the section is
// about 574 px wide) the header with New schedule, the status strip and
// every tab fold to the width: the screen asks no more, and nothing is drawn
// beyond its right side, where the content would be cut.
TEST_F(SchedulerViewTest, EveryTabFoldsToTheWidthOfASmallScreen) {
    storeEveryKind();
    Schedule named =
        schedule("L", "plain", TriggerCases::Cron{"15 7 * * *", "America/Argentina/Buenos_Aires"});
    named.enabled = true;
    named.name = "Gather the invoices of every customer of the shop and file them by month";
    store(named);
    Schedule event = schedule(
        "N", "plain",
        TriggerCases::FileChange{"/srv/inbox/of/a/very/long/folder/name", true, "*.pdf", 2});
    event.enabled = true;
    event.name = "Watch the folder where the scanner drops the signed delivery notes";
    store(event);
    constexpr int kWidth = 574;
    const auto settled = [] {
        for (int round = 0; round < 12; ++round) {
            QApplication::processEvents();
            QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
        }
    };
    for (const SchedulerTab tab :
         {SchedulerTab::schedules, SchedulerTab::agenda, SchedulerTab::queue}) {
        const std::string name = tab == SchedulerTab::schedules ? "schedules"
                                 : tab == SchedulerTab::agenda  ? "agenda"
                                                                : "queue";
        SchedulerView view(*model, *services, tab, &panels);
        view.resize(kWidth, 700);
        view.show();
        loadAll(view.model());
        settled();
        EXPECT_LE(view.minimumSizeHint().width(), kWidth) << name;
        auto* content = view.findChild<QWidget*>("scheduler.tabContent");
        ASSERT_NE(content, nullptr);
        EXPECT_LE(content->layout()->minimumSize().width(), content->width()) << name;
        std::string beyond;
        for (const QWidget* widget : view.findChildren<QWidget*>()) {
            if (!widget->isVisibleTo(&view) || widget->width() <= 0)
                continue;
            if (const int right = widget->mapTo(&view, QPoint(widget->width(), 0)).x();
                right > kWidth)
                beyond += " " + widget->objectName().toStdString() + "(" +
                          widget->metaObject()->className() + ")=" + std::to_string(right);
        }
        EXPECT_EQ(beyond, "") << name;
        auto* create = view.findChild<QWidget*>("scheduler.new");
        ASSERT_NE(create, nullptr);
        EXPECT_GE(create->width(), create->sizeHint().width()) << "New schedule shows whole";
        ui::test::renderBoth("scheduler-narrow-" + name, {kWidth, 700}, [&] {
            auto* shown = new SchedulerView(*model, *services, tab, &panels);
            loadAll(shown->model());
            return shown;
        });
    }
}

// The loading bars as a person sees them while the first load is held at the
// services, then the schedules once it lands.
// A caller waiting on a load hears of it also when a newer load (a store
// change's reload) overtook it.
TEST_F(SchedulerViewTest, ALoadOvertakenByANewerOneStillTellsItsCaller) {
    store(schedule("A", "plain", TriggerCases::Interval{3600}));
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    bool first = false;
    bool second = false;
    view.model().load([&first] { first = true; });
    view.model().load([&second] { second = true; });
    ASSERT_TRUE(eventually([&] { return first && second; }));
    EXPECT_EQ(view.model().schedules().size(), 1u);
}

TEST_F(SchedulerViewTest, RendersTheLoadingStateBeforeTheFirstLoad) {
    store(schedule("A", "plain", TriggerCases::Interval{3600}));
    ui::test::Gate gate;
    // A failed check leaves no load waiting at the gate once the test ends.
    const auto release = qScopeGuard([&gate] {
        gate.open();
        ui::backgroundPool().waitForDone();
    });
    const QSize size(1000, 760);
    for (bool dark : {false, true}) {
        gate.close();
        SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
        view.setMinimumSize(size);
        view.model().setReader([&gate](services::TARQServices& held) {
            gate.pass();
            return SchedulerModel::read(held);
        });
        ui::ShotRenderer::render(view, size, dark, 0,
                                 ui::test::shotsFolder() /
                                     (dark ? "scheduler-loading-dark.png" : "scheduler-loading-light.png"));
        ASSERT_TRUE(eventually([&] { return gate.waiting() > 0; })) << "showing the screen loads it";
        EXPECT_FALSE(view.model().loaded());
        auto* loading = view.findChild<QWidget*>("scheduler.loading");
        ASSERT_NE(loading, nullptr);
        EXPECT_EQ(loading->findChildren<ui::SkeletonLine*>().size(), 3);
        EXPECT_EQ(view.findChild<QWidget*>("scheduler.row"), nullptr);
        EXPECT_EQ(view.findChild<QWidget*>("scheduler.empty"), nullptr) << "no empty state before the load";
        EXPECT_EQ(view.findChild<QLabel*>("scheduler.status.scheduler")->text(),
                  "Scheduler not running in this app");

        gate.open();
        ASSERT_TRUE(eventually([&] { return view.model().loaded(); }));
        EXPECT_TRUE(eventually([&] { return view.findChild<QWidget*>("scheduler.loading") == nullptr; }));
        const auto rows = view.findChildren<QWidget*>("scheduler.row");
        ASSERT_EQ(rows.size(), 1);
        EXPECT_TRUE(view.findChild<QPushButton*>("scheduler.new")->isEnabled());
    }
}

TEST_F(SchedulerViewTest, SaysWhenThisAppRunsTheScheduler) {
    services->scheduling().startScheduler("app-test");
    ASSERT_TRUE(eventually([&] { return services->scheduling().schedulerIsActive(); }));
    ui::test::renderBoth("scheduler-active", {1000, 400}, [&] {
        auto* view = new SchedulerView(*model, *services, SchedulerTab::queue, &panels);
        view->setMinimumSize(1000, 400);
        loadAll(view->model());
        EXPECT_TRUE(view->model().schedulerActive());
        EXPECT_EQ(view->findChild<QLabel*>("scheduler.status.scheduler")->text(), "Scheduler running in this app");
        EXPECT_TRUE(view->findChild<QLabel*>("scheduler.status.explanation")->text().startsWith("Schedules run only"));
        return view;
    });
    services->scheduling().stopScheduler();
}

// The lease tells who fires: the background agent, or an ended holder whose
// lease this window's scheduler takes over once it runs out.
TEST_F(SchedulerViewTest, SaysWhoFiresTheSchedules) {
    auto& leases = services->store();
    const auto header = [](QWidget& view) {
        return view.findChild<QLabel*>("scheduler.status.scheduler")->text();
    };
    const auto explanation = [](QWidget& view) {
        return view.findChild<QLabel*>("scheduler.status.explanation")->text();
    };
    const std::string agent = fmt::format("agent-{}", ::getpid()); // alive: this process
    ASSERT_TRUE(leases.acquireLease("tarq.scheduler", agent, 60));
    {
        SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
        loadAll(view.model());
        EXPECT_EQ(header(view), "The background agent fires the schedules");
        EXPECT_TRUE(explanation(view).startsWith("Schedules run only"))
            << explanation(view).toStdString();
    }
    leases.releaseLease("tarq.scheduler", agent);

    // A background agent killed a moment ago, before this window's boot has
    // started its scheduler: the window takes over once the lease runs out.
    ASSERT_TRUE(leases.acquireLease("tarq.scheduler", "agent-2147483000", 600));
    const auto runsOut = leases.leaseExpiry("tarq.scheduler");
    ASSERT_TRUE(runsOut);
    const QString when = QString::fromStdString(ui::Format::time(*runsOut));
    {
        SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
        loadAll(view.model());
        EXPECT_EQ(header(view), "This window takes over when the old lease runs out, at " + when);
        EXPECT_TRUE(explanation(view).contains("This window fires the schedules as soon as it does, at " + when + ";"))
            << explanation(view).toStdString();
    }
    leases.releaseLease("tarq.scheduler", "agent-2147483000");

    // A window killed a moment ago: no such process, its lease still current.
    ASSERT_TRUE(leases.acquireLease("tarq.scheduler", "app-2147483000", 2));
    services->scheduling().startScheduler("app-test");
    const auto stop = qScopeGuard([&] { services->scheduling().stopScheduler(); });
    ui::test::renderBoth("scheduler-taking-over", {1000, 400}, [&] {
        auto* view = new SchedulerView(*model, *services, SchedulerTab::schedules, &panels);
        view->setMinimumSize(1000, 400);
        loadAll(view->model());
        EXPECT_TRUE(header(*view).startsWith("This window takes over when the old lease runs out, at "))
            << header(*view).toStdString();
        EXPECT_TRUE(explanation(*view).startsWith(
            "The app or background agent that fired schedules has ended"))
            << explanation(*view).toStdString();
        return view;
    });
    SchedulerView view(*model, *services, SchedulerTab::schedules, &panels);
    loadAll(view.model());
    ASSERT_TRUE(header(view).startsWith("This window takes over when the old lease runs out"));
    ASSERT_TRUE(eventually([&] { return !leases.leaseOwner("tarq.scheduler"); }));
    services->scheduling().engine()->tick();
    // The screen looks again by itself while it waits for the takeover.
    EXPECT_TRUE(eventually([&] { return header(view) == "Scheduler running in this app"; }));
}

TEST_F(SchedulerViewTest, WithoutWorkflowsOffersTheStudio) {
    tarq::test::TempDir other;
    auto bare = ui::test::bootContainer(other / "data");
    auto bareModel = ui::PreviewEnvironment::make(bare, false);
    ui::test::renderBoth("scheduler-no-workflows", {1000, 600}, [&] {
        auto* view = new SchedulerView(*bareModel, *bare, SchedulerTab::schedules, &panels);
        view->setMinimumSize(1000, 600);
        loadAll(view->model());
        EXPECT_FALSE(view->findChild<QPushButton*>("scheduler.new")->isEnabled());
        EXPECT_EQ(view->findChild<QPushButton*>("scheduler.new")->toolTip(),
                  "Create a workflow first: a schedule starts a workflow.");
        return view;
    });
}

} // namespace
} // namespace tarq::features::scheduler::test

#include "ui/Icons.h"

namespace tarq::features::scheduler::test {
namespace {

TEST(SchedulerSymbolsTest, EveryTriggerKindHasADrawnSymbol) {
    const std::vector<TriggerSpec> triggers{
        TriggerCases::Cron{}, TriggerCases::Once{}, TriggerCases::Interval{}, TriggerCases::FileChange{},
        TriggerCases::Login{}, TriggerCases::AppLaunch{}, TriggerCases::PowerConnected{},
        TriggerCases::NetworkAvailable{}, TriggerCases::Manual{}};
    for (const auto& trigger : triggers)
        EXPECT_TRUE(ui::Icons::isMapped(TriggerDescriber::symbol(trigger))) << TriggerDescriber::symbol(trigger);
}

} // namespace
} // namespace tarq::features::scheduler::test
