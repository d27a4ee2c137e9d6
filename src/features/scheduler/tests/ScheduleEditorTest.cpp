#include "features/scheduler/ScheduleEditor.h"

#include "features/scheduler/tests/SchedulerFixture.h"

#include "ui/ConfirmDialog.h"
#include "ui/SegmentedControl.h"
#include "ui/Stepper.h"
#include "ui/SwitchToggle.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include "ui/manage/FilePanels.h"
#include "ui/manage/NumberFields.h"
#include "ui/tests/Shots.h"

#include "core/Redactor.h"

#include "tests/support/ScopedVariable.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tarq::features::scheduler::test {
namespace {

class ScheduleEditorTest : public SchedulerFixture {
protected:
    std::unique_ptr<ScheduleEditor> open(std::optional<Schedule> existing,
                                         std::vector<persistence::WorkflowRow> rows) {
        auto editor = std::make_unique<ScheduleEditor>(
            ScheduleEditor::Context{*services, &panels,
                                    [this](const std::string& id, const JSONValue::Object& values) {
                                        opened = id;
                                        openedValues = values;
                                    }},
            std::move(existing), std::move(rows), [this] { ++changes; });
        return editor;
    }
    std::unique_ptr<ScheduleEditor> open(std::optional<Schedule> existing = std::nullopt) {
        return open(std::move(existing), workflows());
    }
    template <class T> static T* child(QWidget& root, const char* name) {
        T* found = root.findChild<T*>(name);
        EXPECT_NE(found, nullptr) << name;
        return found;
    }
    static QString textOf(QWidget& root, const char* name) { return child<QLabel>(root, name)->text(); }
    std::optional<Schedule> stored(const std::string& id) {
        return services->workflows().scheduleStore().schedule(id);
    }

    ui::ScriptedFilePanels panels;
    std::string opened;
    JSONValue::Object openedValues;
    int changes = 0;
};

TEST_F(ScheduleEditorTest, SavesAWeekdayScheduleReopensItAndDeletesIt) {
    auto editor = open();
    editor->show();
    // Two workflows: nothing is chosen until the user picks one.
    EXPECT_EQ(textOf(*editor, "scheduler.editor.problem"), "Choose a workflow.");
    EXPECT_FALSE(child<QPushButton>(*editor, "scheduler.editor.save")->isEnabled());
    auto* workflow = child<QComboBox>(*editor, "scheduler.editor.workflow");
    workflow->setCurrentIndex(workflow->findData("plain"));
    child<QComboBox>(*editor, "scheduler.editor.shape")->setCurrentIndex(3);
    child<QComboBox>(*editor, "scheduler.editor.hour")->setCurrentIndex(8);
    child<QComboBox>(*editor, "scheduler.editor.minute")->setCurrentIndex(30);
    EXPECT_EQ(textOf(*editor, "scheduler.editor.summary"),
              "Every weekday at 08:30 (this computer's time zone)");
    EXPECT_TRUE(child<QWidget>(*editor, "scheduler.editor.cronPreview")->isVisible());
    EXPECT_EQ(textOf(*editor, "scheduler.editor.cronPreview.heading"), "Valid. Next 5 runs:");
    for (int i = 0; i < 5; ++i) {
        const QString line = textOf(*editor, QString("scheduler.editor.cronPreview.line%1").arg(i).toUtf8());
        EXPECT_TRUE(line.contains("08:30")) << line.toStdString();
    }
    EXPECT_FALSE(child<QWidget>(*editor, "scheduler.editor.problem")->isVisible());
    QTest::mouseClick(child<QPushButton>(*editor, "scheduler.editor.save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return editor->result() == QDialog::Accepted && !editor->isVisible(); }));
    EXPECT_EQ(changes, 1);
    const auto all = services->scheduling().schedules();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].trigger, TriggerSpec(TriggerCases::Cron{"30 8 * * 1-5", std::nullopt}));
    EXPECT_EQ(all[0].name, "Plain steps") << "a new schedule takes its workflow's name";
    EXPECT_FALSE(all[0].enabled);

    auto reopened = open(all[0]);
    reopened->show();
    EXPECT_EQ(textOf(*reopened, "scheduler.editor.title"), "Edit schedule");
    EXPECT_EQ(child<ui::SegmentedControl>(*reopened, "scheduler.editor.cronMode")->currentIndex(), 0);
    EXPECT_EQ(child<QComboBox>(*reopened, "scheduler.editor.shape")->currentIndex(), 3);
    EXPECT_EQ(child<QComboBox>(*reopened, "scheduler.editor.hour")->currentText(), "08");
    EXPECT_EQ(child<QComboBox>(*reopened, "scheduler.editor.minute")->currentText(), "30");
    QTimer::singleShot(0, [] {
        auto* dialog = qApp->activeModalWidget();
        if (auto* confirm = dialog ? dialog->findChild<QPushButton*>("confirm.confirm") : nullptr)
            confirm->click();
    });
    QTest::mouseClick(child<QPushButton>(*reopened, "scheduler.editor.delete"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return reopened->result() == QDialog::Accepted; }));
    EXPECT_TRUE(services->scheduling().schedules().empty());
}

// The values each run is given are the schedule's own: shown in its editor
// with the workflow's defaults, changed there, and stored without the defaults.
TEST_F(ScheduleEditorTest, ShowsTakesAndStoresTheValuesItsRunsAreGiven) {
    saveDaily();
    auto editor = open();
    editor->show();
    auto* workflow = child<QComboBox>(*editor, "scheduler.editor.workflow");
    workflow->setCurrentIndex(workflow->findData("daily"));
    ASSERT_TRUE(eventually([&] {
        auto* day = editor->findChild<QLineEdit*>("scheduler.editor.param.day");
        return day && day->isVisible();
    }));
    auto* day = child<QLineEdit>(*editor, "scheduler.editor.param.day");
    auto* count = child<QLineEdit>(*editor, "scheduler.editor.param.count");
    EXPECT_EQ(day->text(), "Mon-nichi");
    EXPECT_EQ(count->text(), "2");
    EXPECT_EQ(day->accessibleName(), "day");
    day->selectAll();
    QTest::keyClicks(day, "Tue");
    count->selectAll();
    QTest::keyClicks(count, "two");
    EXPECT_EQ(textOf(*editor, "scheduler.editor.parameterProblem"), "\u201Ccount\u201D must be a whole number.");
    EXPECT_EQ(textOf(*editor, "scheduler.editor.problem"), "\u201Ccount\u201D must be a whole number.");
    EXPECT_FALSE(child<QPushButton>(*editor, "scheduler.editor.save")->isEnabled());
    count->selectAll();
    QTest::keyClicks(count, "3");
    EXPECT_FALSE(child<QWidget>(*editor, "scheduler.editor.parameterProblem")->isVisible());
    QTest::mouseClick(child<QPushButton>(*editor, "scheduler.editor.save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return editor->result() == QDialog::Accepted; }));
    auto all = services->scheduling().schedules();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].parameters,
              (JSONValue::Object{{"count", JSONValue(std::int64_t(3))}, {"day", JSONValue("Tue")}}));

    // Reopened it shows them; a value set back to the default follows the default again.
    auto reopened = open(all[0]);
    reopened->show();
    ASSERT_TRUE(eventually([&] { return reopened->findChild<QLineEdit*>("scheduler.editor.param.day"); }));
    day = child<QLineEdit>(*reopened, "scheduler.editor.param.day");
    EXPECT_EQ(day->text(), "Tue");
    EXPECT_EQ(child<QLineEdit>(*reopened, "scheduler.editor.param.count")->text(), "3");
    day->selectAll();
    QTest::keyClicks(day, "Mon-nichi");
    QTest::mouseClick(child<QPushButton>(*reopened, "scheduler.editor.save"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return reopened->result() == QDialog::Accepted; }));
    EXPECT_EQ(stored(all[0].id)->parameters, (JSONValue::Object{{"count", JSONValue(std::int64_t(3))}}));

    const auto rows = workflows();
    const auto saved = *stored(all[0].id);
    ui::test::renderBoth("scheduler-editor-parameters", {640, 720}, [&] {
        auto* shown = new ScheduleEditor({*services, &panels, [](const std::string&, const JSONValue::Object&) {}},
                                         saved, rows, nullptr);
        eventually([&] { return shown->findChild<QLineEdit*>("scheduler.editor.param.day"); });
        return shown;
    });
}

TEST_F(ScheduleEditorTest, ARefusedSaveShowsTheRedactedMessageAndKeepsTheForm) {
    auto editor = open();
    editor->show();
    auto& model = editor->model();
    model.edit([](ScheduleDraft& draft) {
        draft.workflowID = "plain";
        draft.maxRetries = 1;
        draft.backoff = -5; // the form lets it through; the service refuses it
    });
    Redactor::shared().registerSecret("retryBackoffSeconds");
    ASSERT_TRUE(model.save());
    ASSERT_TRUE(eventually([&] { return !model.isSaving(); }));
    Redactor::shared().unregisterSecret("retryBackoffSeconds");
    ASSERT_TRUE(model.failure().has_value());
    EXPECT_TRUE(model.failure()->contains("«redacted» must be zero or positive")) << model.failure()->toStdString();
    EXPECT_TRUE(editor->isVisible());
    EXPECT_EQ(model.draft().backoff, -5);
    EXPECT_EQ(model.draft().name, "Plain steps");
    EXPECT_NE(editor->findChild<QWidget*>("scheduler.editor.failure"), nullptr);
    EXPECT_TRUE(services->scheduling().schedules().empty());
    EXPECT_EQ(changes, 0);
}

// A "once" time that passes while the sheet is open: Save says why it saves
// nothing, and the open sheet finds out by itself.
TEST_F(ScheduleEditorTest, AOnceTimePassingWhileTheSheetIsOpenDisablesSaveAndSaysWhy) {
    const auto onceSoon = [](double seconds) {
        return [seconds](ScheduleDraft& draft) {
            draft.workflowID = "plain";
            draft.kind = ScheduleDraft::Kind::once;
            draft.onceAt = Date::now().addingSeconds(seconds);
        };
    };
    const char* const past = "The date is in the past: it would never run.";

    // Pressed after the time passed, before the sheet looked again.
    auto editor = open();
    editor->show();
    editor->model().edit(onceSoon(1));
    auto* save = child<QPushButton>(*editor, "scheduler.editor.save");
    ASSERT_TRUE(save->isEnabled());
    const Date due = editor->model().draft().onceAt;
    // No events are handled meanwhile, so only Save itself can see the time pass.
    while (!(Date::now() > due))
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    save->click();
    EXPECT_FALSE(editor->model().isSaving());
    EXPECT_FALSE(save->isEnabled());
    EXPECT_TRUE(child<QWidget>(*editor, "scheduler.editor.problem")->isVisibleTo(editor.get()));
    EXPECT_EQ(textOf(*editor, "scheduler.editor.problem"), past);

    // Left open: the footer follows the clock.
    auto waiting = open();
    waiting->show();
    waiting->model().edit(onceSoon(2));
    save = child<QPushButton>(*waiting, "scheduler.editor.save");
    ASSERT_TRUE(save->isEnabled());
    ASSERT_TRUE(eventually([&] { return !save->isEnabled(); }));
    EXPECT_EQ(textOf(*waiting, "scheduler.editor.problem"), past);
    EXPECT_TRUE(services->scheduling().schedules().empty());
}

TEST_F(ScheduleEditorTest, SavingAnEditedScheduleKeepsWhatTheEngineWroteMeanwhile) {
    Schedule original = schedule("S1", "plain", TriggerCases::Cron{"0 9 * * *", std::nullopt});
    original.lastEvaluatedAt = Date::now().addingSeconds(-3600);
    services->scheduling().saveSchedule(original);
    auto editor = open(original);
    // The engine evaluates the schedule while the sheet is open.
    Schedule advanced = *stored("S1");
    advanced.lastEvaluatedAt = Date::now();
    advanced.lastFiredAt = Date::now().addingSeconds(-5);
    services->workflows().scheduleStore().saveSchedule(advanced);

    editor->model().edit([](ScheduleDraft& draft) { draft.hour = 10; });
    ASSERT_TRUE(editor->model().save());
    ASSERT_TRUE(eventually([&] { return !editor->model().isSaving(); }));
    ASSERT_FALSE(editor->model().failure()) << editor->model().failure()->toStdString();
    const auto saved = stored("S1");
    EXPECT_EQ(saved->trigger, TriggerSpec(TriggerCases::Cron{"0 10 * * *", std::nullopt}));
    EXPECT_EQ(saved->lastEvaluatedAt, advanced.lastEvaluatedAt);
    EXPECT_EQ(saved->lastFiredAt, advanced.lastFiredAt);
    EXPECT_EQ(saved->name, "Stored") << "a named schedule keeps its name";
}

TEST_F(ScheduleEditorTest, DeleteWaitsForASaveInFlight) {
    services->scheduling().saveSchedule(schedule("S1", "plain", TriggerCases::Login{}));
    auto editor = open(stored("S1"));
    editor->show();
    auto& model = editor->model();
    ASSERT_TRUE(model.save());
    EXPECT_FALSE(child<QPushButton>(*editor, "scheduler.editor.delete")->isEnabled());
    EXPECT_FALSE(model.remove()) << "a late save must not bring a deleted schedule back";
    ASSERT_TRUE(eventually([&] { return !model.isBusy(); }));
    EXPECT_TRUE(stored("S1").has_value());
}

TEST_F(ScheduleEditorTest, DerivedSchedulesAndThePermissionWarning) {
    const Schedule derived = schedule("guarded#1", "guarded", TriggerCases::Cron{"0 9 * 1 *", std::nullopt});
    auto editor = open(derived);
    editor->show();
    EXPECT_TRUE(editor->model().isDerived());
    EXPECT_NE(editor->findChild<QWidget*>("scheduler.editor.derived"), nullptr);
    EXPECT_FALSE(child<QComboBox>(*editor, "scheduler.editor.workflow")->isEnabled());
    EXPECT_FALSE(child<QPushButton>(*editor, "scheduler.editor.delete")->isVisible());
    EXPECT_EQ(child<ui::SegmentedControl>(*editor, "scheduler.editor.cronMode")->currentIndex(), 1);
    EXPECT_EQ(child<QLineEdit>(*editor, "scheduler.editor.cron")->text(), "0 9 * 1 *");
    for (const auto& [id, isDerived] : std::vector<std::pair<std::string, bool>>{
             {"guarded#", true}, {"guarded#x", true}, {"guardedx", false}, {"guarded", false}}) {
        Schedule other = derived;
        other.id = id;
        EXPECT_EQ(ScheduleEditorModel(*services, other, {}, nullptr).isDerived(), isDerived) << id;
    }

    // The warning is computed at once but shown only while Enabled is on.
    ASSERT_TRUE(eventually([&] { return editor->model().permissionWarning().has_value(); }));
    EXPECT_EQ(editor->findChild<QWidget*>("scheduler.editor.permissionWarning"), nullptr);
    child<ui::SwitchToggle>(*editor, "scheduler.editor.enabled")->click();
    auto* warning = child<QWidget>(*editor, "scheduler.editor.permissionWarning");
    ASSERT_NE(warning, nullptr);
    auto* review = warning->findChild<QPushButton*>();
    ASSERT_NE(review, nullptr);
    review->click();
    EXPECT_EQ(opened, "guarded");
    EXPECT_EQ(editor->result(), QDialog::Rejected);
    EXPECT_TRUE(services->scheduling().schedules().empty()) << "nothing saved";

    // A workflow without permissions raises no warning; one alone is chosen.
    auto single = open(std::nullopt, {workflows().front().id == "plain" ? workflows().front() : workflows().back()});
    EXPECT_EQ(single->model().draft().workflowID, "plain");
}

TEST_F(ScheduleEditorTest, ModeSwitchAndDayChips) {
    auto editor = open();
    editor->show();
    auto* mode = child<ui::SegmentedControl>(*editor, "scheduler.editor.cronMode");
    mode->setCurrentIndex(1);
    auto* raw = child<QLineEdit>(*editor, "scheduler.editor.cron");
    EXPECT_EQ(raw->text(), "0 9 * * 1");
    raw->selectAll();
    QTest::keyClicks(raw, "*/10 * * * *");
    mode->setCurrentIndex(0);
    EXPECT_EQ(editor->model().draft().shape, ScheduleDraft::BuilderShape::minutes);
    EXPECT_EQ(child<ui::Stepper>(*editor, "scheduler.editor.everyMinutes")->label(), "Every 10 minutes");
    // A text no preset stands for leaves the builder; back in raw mode the builder's text shows.
    mode->setCurrentIndex(1);
    raw->selectAll();
    QTest::keyClicks(raw, "0 9 * 1 *");
    mode->setCurrentIndex(0);
    EXPECT_EQ(editor->model().draft().everyMinutes, 10);
    mode->setCurrentIndex(1);
    EXPECT_EQ(raw->text(), "*/10 * * * *");
    raw->selectAll();
    QTest::keyClicks(raw, "0 25 * * *");
    EXPECT_TRUE(child<QWidget>(*editor, "scheduler.editor.cronError")->isVisible());
    EXPECT_EQ(textOf(*editor, "scheduler.editor.cronError"),
              "Problem in the hour field: value 25 is out of range 0-23");

    mode->setCurrentIndex(0);
    editor->model().edit([](ScheduleDraft& draft) { draft.shape = ScheduleDraft::BuilderShape::weekly; });
    auto* monday = child<QToolButton>(*editor, "scheduler.editor.day.1");
    auto* sunday = child<QToolButton>(*editor, "scheduler.editor.day.0");
    EXPECT_TRUE(monday->isChecked());
    monday->click();
    EXPECT_TRUE(editor->model().draft().weekdays.empty());
    sunday->click();
    EXPECT_EQ(editor->model().draft().weekdays, std::set<int>{0});
    // Typed letters leave the number as it was.
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::interval; });
    auto* amount = child<QLineEdit>(*editor, "scheduler.editor.intervalValue");
    amount->setFocus();
    amount->selectAll();
    QTest::keyClicks(amount, "abc");
    EXPECT_EQ(editor->model().draft().intervalValue, 30);
    amount->selectAll();
    QTest::keyClicks(amount, QLocale().toString(1.5));
    EXPECT_EQ(editor->model().draft().intervalValue, 1.5);
}

// The amount is checked as typed: text that is no number, an empty field, zero
// and an amount beyond a year each keep Save off with their reason beside the
// field, and the last good number is never saved in their place.
TEST_F(ScheduleEditorTest, RefusesAnIntervalAmountThatIsNoPositiveNumberWithinAYear) {
    auto editor = open();
    editor->show();
    auto* workflow = child<QComboBox>(*editor, "scheduler.editor.workflow");
    workflow->setCurrentIndex(workflow->findData("plain"));
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::interval; });
    auto* amount = child<QLineEdit>(*editor, "scheduler.editor.intervalValue");
    auto* reason = child<QLabel>(*editor, "scheduler.editor.intervalProblem");
    auto* save = child<QPushButton>(*editor, "scheduler.editor.save");
    const struct {
        const char* label;
        QString typed;
        int unit; // index of the unit picker
        QString reason;
        QString summary; // shown only for an amount that can be saved
    } rows[] = {
        {"zero", "0", 1, "The interval must be more than 0 minutes.", ""},
        {"letters after zero", "abc", 1, "“abc” is not a number.", ""},
        {"zero seconds", "0", 0, "The interval must be at least one second.", ""},
        {"empty", "", 1, "Enter how often it runs, as a number.", ""},
        {"blank", "  ", 1, "Enter how often it runs, as a number.", ""},
        {"negative", "-5", 2, "The interval must be more than 0 hours.", ""},
        {"under a second in minutes", QLocale().toString(0.01), 1,
         "The interval must be at least one second (0.01667 minutes).", ""},
        {"beyond a year", "99999999999", 1, "The interval can be at most 365 days.", ""},
        {"366 days", "366", 3, "The interval can be at most 365 days.", ""},
        {"a fraction of a second", QLocale().toString(0.5), 0,
         "The interval must be at least one second.", ""},
        {"fine", "45", 1, "", "Every 45 minutes"},
        {"a fraction of an hour", QLocale().toString(1.5), 2, "", "Every 90 minutes"},
        {"a year", "365", 3, "", "Every 365 days"},
    };
    auto* summary = child<QLabel>(*editor, "scheduler.editor.summary");
    for (const auto& row : rows) {
        child<QComboBox>(*editor, "scheduler.editor.intervalUnit")->setCurrentIndex(row.unit);
        amount->setFocus();
        amount->selectAll();
        QTest::keyClick(amount, Qt::Key_Backspace);
        QTest::keyClicks(amount, row.typed);
        EXPECT_EQ(reason->isVisible(), !row.reason.isEmpty()) << row.label;
        EXPECT_EQ(reason->text(), row.reason) << row.label;
        EXPECT_EQ(amount->accessibleDescription(), row.reason) << row.label;
        EXPECT_EQ(save->isEnabled(), row.reason.isEmpty()) << row.label;
        EXPECT_EQ(summary->isVisible(), !row.summary.isEmpty()) << row.label;
        if (!row.summary.isEmpty()) {
            EXPECT_EQ(summary->text(), row.summary) << row.label;
        }
        if (!row.reason.isEmpty()) {
            EXPECT_EQ(textOf(*editor, "scheduler.editor.problem"), row.reason) << row.label;
        }
    }
    // Leaving the field keeps what was typed, so the reason stays true.
    amount->selectAll();
    QTest::keyClicks(amount, "abc");
    child<QComboBox>(*editor, "scheduler.editor.intervalUnit")->setFocus();
    EXPECT_EQ(amount->text(), "abc");
    EXPECT_FALSE(save->isEnabled());
    EXPECT_FALSE(editor->model().save());
    EXPECT_TRUE(services->scheduling().schedules().empty());
}

// The wait after a file change is the kit's number field: letters are not
// taken, an empty field keeps the last amount, one beyond the range is brought
// into it and the note under the row says so; the range is told beside it.
TEST_F(ScheduleEditorTest, TheWaitAfterAFileChangeTellsItsRangeAndRefusesWhatIsNoAmountInIt) {
    Schedule old = schedule("W", "plain", TriggerCases::FileChange{"/srv/in", true, std::nullopt, 99999999999});
    services->workflows().scheduleStore().saveSchedule(old);
    auto editor = open(old);
    editor->show();
    editor->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(editor.get()));
    auto* wait = child<ui::DoubleField>(*editor, "scheduler.editor.debounce");
    EXPECT_EQ(editor->model().draft().debounce, 3600) << "a wait stored beyond the range is brought into it";
    EXPECT_EQ(wait->value(), 3600);
    EXPECT_EQ(textOf(*editor, "scheduler.editor.debounce.range"), "0 to 3,600");
    auto* note = child<QLabel>(*editor, "scheduler.editor.debounce.note");
    const struct {
        const char* typed;
        double kept;
        QString note;
    } cases[] = {
        {"5", 5, ""},
        {"abc", 5, ""},
        {"", 5, ""},
        {"99999999999", 3600, "Lowered to 3,600, the highest allowed (you typed 99999999999)."},
        {"2.5", 2.5, ""},
        {"-1", 0, "Raised to 0, the lowest allowed (you typed -1)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        wait->setFocus(Qt::TabFocusReason);
        wait->selectAll();
        QTest::keyClick(wait, Qt::Key_Backspace);
        QTest::keyClicks(wait, c.typed);
        QTest::keyClick(wait, Qt::Key_Tab);
        EXPECT_EQ(editor->model().draft().debounce, c.kept);
        EXPECT_EQ(wait->value(), c.kept);
        EXPECT_EQ(note->text(), c.note);
        EXPECT_EQ(note->isVisible(), !c.note.isEmpty());
    }
    EXPECT_TRUE(child<QPushButton>(*editor, "scheduler.editor.save")->isEnabled());
    editor->model().edit([](ScheduleDraft& draft) { draft.debounce = 4000; });
    EXPECT_EQ(textOf(*editor, "scheduler.editor.problem"),
              "The wait after the last change can be from 0 to 3,600 seconds.");
    EXPECT_FALSE(editor->model().save());
    editor->model().edit([](ScheduleDraft& draft) { draft.debounce = 12; });
    ASSERT_TRUE(editor->model().save());
    ASSERT_TRUE(eventually([&] { return !editor->model().isSaving(); }));
    EXPECT_EQ(std::get<TriggerCases::FileChange>(stored("W")->trigger).debounceSeconds, 12);
}

// Two schedules of one workflow carry one name: the confirmation says which
// one goes by its trigger.
TEST_F(ScheduleEditorTest, TheDeleteConfirmationNamesTheScheduleByItsTrigger) {
    Schedule files = schedule("F", "plain", TriggerCases::FileChange{"/srv/in", true, std::nullopt, 2});
    files.name = "New workflow";
    services->workflows().scheduleStore().saveSchedule(files);
    auto editor = open(files);
    editor->show();
    QString message;
    QTimer::singleShot(0, [&message] {
        auto* dialog = qobject_cast<ui::ConfirmDialog*>(qApp->activeModalWidget());
        if (!dialog)
            return;
        for (auto* label : dialog->findChildren<QLabel*>())
            message += label->text() + "\n";
        dialog->reject();
    });
    QTest::mouseClick(child<QPushButton>(*editor, "scheduler.editor.delete"), Qt::LeftButton);
    EXPECT_TRUE(message.contains("“New workflow” — When files change in /srv/in.")) << message.toStdString();
    EXPECT_TRUE(stored("F").has_value()) << "cancelled";
}

// A trigger that cannot fire here says so beside it, while it is chosen: a
// watched folder that does not exist, a login this session cannot tell.
TEST_F(ScheduleEditorTest, SaysBesideTheTriggerWhenItCannotFireHere) {
    auto editor = open();
    editor->show();
    auto* warning = child<QLabel>(*editor, "scheduler.editor.triggerWarning");
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::fileChange; });
    auto* path = child<QLineEdit>(*editor, "scheduler.editor.folder");
    const std::string missing = (folder / "no such folder").string();
    path->setFocus();
    QTest::keyClicks(path, QString::fromStdString(missing));
    ASSERT_TRUE(eventually([&] { return warning->isVisible(); }));
    EXPECT_EQ(warning->text().toStdString(), "The folder “" + missing +
                                                 "” does not exist, so nothing in it can change: this "
                                                 "schedule will not start until the folder is there.");
    path->clear();
    QTest::keyClicks(path, QString::fromStdString(folder.path().string()));
    ASSERT_TRUE(eventually([&] { return !warning->isVisible(); }));

    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::login; });
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    if (services->scheduling().canTellLogin()) {
        EXPECT_FALSE(warning->isVisible());
    } else {
        ASSERT_TRUE(eventually([&] { return warning->isVisible(); }));
        EXPECT_EQ(warning->text(), QString::fromUtf8(ScheduleEditorModel::kLoginWarning));
    }
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::powerConnected; });
    EXPECT_FALSE(warning->isVisible()) << "another kind has nothing to warn of";

    // An application whose start cannot be seen: none by that id is installed,
    // or its entry names no program here. One that can be seen has no warning.
    const tarq::test::ScopedVariable dataHome("XDG_DATA_HOME", (folder / "share").string());
    std::filesystem::create_directories(folder / "share" / "applications");
    std::ofstream(folder / "share" / "applications" / "walk-notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Walk notes\nExec=/bin/sleep 60\n";
    std::ofstream(folder / "share" / "applications" / "lost-notes.desktop")
        << "[Desktop Entry]\nType=Application\nName=Lost notes\nExec=/nowhere/lost-notes\n";
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::appLaunch; });
    auto* app = child<QLineEdit>(*editor, "scheduler.editor.bundleID");
    app->setFocus();
    QTest::keyClicks(app, "no-such-notes");
    ASSERT_TRUE(eventually([&] { return warning->isVisible(); }));
    EXPECT_EQ(warning->text(), "No application with the id “no-such-notes” is installed here, so TARQ cannot tell "
                               "when it opens: this schedule starts only when a launcher opens an application by "
                               "that id.");
    app->clear();
    QTest::keyClicks(app, "lost-notes");
    ASSERT_TRUE(eventually([&] { return warning->isVisible() && warning->text().startsWith("The entry of “lost-notes”"); }));
    app->clear();
    QTest::keyClicks(app, "walk-notes");
    ASSERT_TRUE(eventually([&] { return !warning->isVisible(); }));
    ui::backgroundPool().waitForDone();
    QCoreApplication::processEvents();
    EXPECT_FALSE(warning->isVisible());
}

// A cron text with the wrong number of parts is told in plain words.
TEST_F(ScheduleEditorTest, ACronTextWithTooFewPartsIsToldInPlainWords) {
    ScheduleDraft draft;
    draft.workflowID = "plain";
    draft.useRawCron = true;
    draft.rawCron = "0 9";
    const auto preview = draft.cronPreview(Date::now(), 5);
    ASSERT_FALSE(preview);
    EXPECT_EQ(preview.error().description,
              "A cron expression has 5 parts separated by spaces: minute, hour, day of the month, "
              "month and day of the week. This one has 2.");
    draft.rawCron = "@sometimes";
    EXPECT_NE(draft.cronPreview(Date::now(), 5).error().description.find("unknown macro"), std::string::npos);
}

TEST_F(ScheduleEditorTest, ChoosesTheFolderAndTheApplicationThroughTheKitsPanels) {
    auto editor = open();
    editor->show();
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::fileChange; });
    panels.answer(std::filesystem::path("/srv/in"));
    panels.answer(std::monostate{});
    child<QPushButton>(*editor, "scheduler.editor.chooseFolder")->click();
    EXPECT_EQ(child<QLineEdit>(*editor, "scheduler.editor.folder")->text(), "/srv/in");
    child<QPushButton>(*editor, "scheduler.editor.chooseFolder")->click();
    EXPECT_EQ(editor->model().draft().path, "/srv/in") << "a cancelled panel changes nothing";
    editor->model().edit([](ScheduleDraft& draft) { draft.kind = ScheduleDraft::Kind::appLaunch; });
    platform::DesktopEntry calculator;
    calculator.id = "org.gnome.Calculator";
    panels.answer(calculator);
    child<QPushButton>(*editor, "scheduler.editor.chooseApp")->click();
    EXPECT_EQ(editor->model().draft().bundleID, "org.gnome.Calculator");
}

// Over the window, whose content sits under a style sheet, the form behind
// its fields and its pickers take the sheet's colours in either appearance,
// switched while the sheet shows: nothing keeps a palette the switch does
// not reach (a light grey behind light words, white pickers, in dark).
TEST_F(ScheduleEditorTest, TheFormFollowsALiveAppearanceSwitchOverTheWindow) {
    auto& appearance = ui::AppearanceState::shared();
    const ui::Appearance before = appearance.appearance();
    appearance.setAppearance(ui::Appearance::light);
    QWidget window;
    window.setStyleSheet("QScrollBar:vertical { width: 12px; }");
    window.resize(1000, 800);
    auto* section = new QWidget(&window);
    section->resize(window.size());
    window.show();
    auto* editor = new ScheduleEditor(
        ScheduleEditor::Context{*services, &panels, nullptr}, std::nullopt, workflows(), [] {},
        section);
    editor->show();
    QApplication::processEvents();
    auto* scroll = editor->findChild<QScrollArea*>();
    ASSERT_NE(scroll, nullptr);
    ASSERT_NE(scroll->widget(), nullptr);
    for (const ui::Appearance look : {ui::Appearance::dark, ui::Appearance::light}) {
        appearance.setAppearance(look);
        QApplication::processEvents();
        std::string wrong;
        for (const QLabel* label : scroll->widget()->findChildren<QLabel*>()) {
            const QWidget* widget = label->parentWidget();
            while (widget != editor && !widget->autoFillBackground())
                widget = widget->parentWidget();
            const QColor behind = widget->palette().color(widget->backgroundRole());
            if (behind != ui::Theme::surface().current() &&
                wrong.find(behind.name().toStdString()) == std::string::npos)
                wrong += " " + widget->objectName().toStdString() + "(" +
                         widget->metaObject()->className() + ") " + behind.name().toStdString();
        }
        for (const QComboBox* box : scroll->widget()->findChildren<QComboBox*>())
            if (box->palette().color(QPalette::Button) != ui::Theme::surfaceRaised().current())
                wrong += " " + box->objectName().toStdString() + " " +
                         box->palette().color(QPalette::Button).name().toStdString();
        EXPECT_EQ(wrong, "") << (look == ui::Appearance::dark ? "in dark" : "in light");
    }
    delete editor;
    appearance.setAppearance(before);
}

TEST_F(ScheduleEditorTest, RendersEveryFormInBothAppearances) {
    const auto rows = workflows();
    const auto shot = [&](const std::string& name, std::optional<Schedule> existing,
                          std::function<void(ScheduleEditorModel&)> edit, QSize size = {640, 720}) {
        ui::test::renderBoth("scheduler-editor-" + name, size, [&] {
            auto* editor = new ScheduleEditor({*services, &panels, [](const std::string&, const JSONValue::Object&) {}}, existing, rows,
                                              nullptr);
            if (edit)
                edit(editor->model());
            return editor;
        });
    };
    // The amount refused, in the sheet's own size and in the room the
    // window's minimum size leaves it.
    for (const auto& [name, size] : {std::pair{"interval-error", QSize(640, 720)},
                                     std::pair{"interval-error-minimum", QSize(640, 540)}})
        shot(name, std::nullopt, [](ScheduleEditorModel& model) {
            model.edit([](ScheduleDraft& draft) {
                draft.workflowID = "plain";
                draft.kind = ScheduleDraft::Kind::interval;
            });
            model.editIntervalAmount("abc");
        }, size);
    shot("fileChange-missing", std::nullopt, [this](ScheduleEditorModel& model) {
        model.edit([this](ScheduleDraft& draft) {
            draft.workflowID = "plain";
            draft.kind = ScheduleDraft::Kind::fileChange;
            draft.path = (folder / "gone").string();
        });
        ASSERT_TRUE(eventually([&] { return model.triggerWarning().has_value(); }));
    });
    shot("appLaunch-unseen", std::nullopt, [](ScheduleEditorModel& model) {
        model.edit([](ScheduleDraft& draft) {
            draft.workflowID = "plain";
            draft.kind = ScheduleDraft::Kind::appLaunch;
            draft.bundleID = "no-such-notes";
        });
        ASSERT_TRUE(eventually([&] { return model.triggerWarning().has_value(); }));
    });
    // The wait brought into its range, with the note under the row.
    ui::test::renderBoth("scheduler-editor-wait-lowered", {640, 720}, [&] {
        Schedule files = schedule("W", "plain", TriggerCases::FileChange{"/srv/in", true, std::nullopt, 2});
        auto* editor = new ScheduleEditor({*services, &panels, [](const std::string&, const JSONValue::Object&) {}}, files, rows, nullptr);
        auto* wait = editor->findChild<ui::DoubleField*>("scheduler.editor.debounce");
        auto* text = wait->findChild<QLineEdit*>();
        text->setText("99999999999");
        QString typed = text->text();
        wait->fixup(typed);
        text->setText(typed);
        Q_EMIT wait->editingFinished();
        return editor;
    });
    shot("new", std::nullopt, nullptr);
    const char* shapes[] = {"minutes", "hourly", "daily", "weekdays", "weekly", "monthly"};
    for (int shape = 0; shape < 6; ++shape)
        shot(std::string("shape-") + shapes[shape], std::nullopt, [shape](ScheduleEditorModel& model) {
            model.edit([shape](ScheduleDraft& draft) {
                draft.workflowID = "plain";
                draft.shape = static_cast<ScheduleDraft::BuilderShape>(shape);
                draft.dayOfMonth = 31;
            });
        });
    shot("raw-error", std::nullopt, [](ScheduleEditorModel& model) {
        model.switchMode(true);
        model.edit([](ScheduleDraft& draft) { draft.workflowID = "plain"; draft.rawCron = "0 25 * * *"; });
    });
    const char* kinds[] = {"cron", "once", "interval", "fileChange", "login", "appLaunch", "power", "network"};
    for (int kind = 1; kind < 8; ++kind)
        shot(std::string("kind-") + kinds[kind], std::nullopt, [kind](ScheduleEditorModel& model) {
            model.edit([kind](ScheduleDraft& draft) {
                draft.workflowID = "plain";
                draft.kind = static_cast<ScheduleDraft::Kind>(kind);
                draft.maxRetries = 2;
                draft.missed = ScheduleDraft::Missed::runAll;
            });
        });
    shot("refused", std::nullopt, [](ScheduleEditorModel& model) {
        model.edit([](ScheduleDraft& draft) {
            draft.workflowID = "plain";
            draft.maxRetries = 1;
            draft.backoff = -5; // the service refuses it
        });
        ASSERT_TRUE(model.save());
        ASSERT_TRUE(eventually([&] { return !model.isSaving(); }));
        EXPECT_TRUE(model.failure().has_value());
    });
    Schedule derived = schedule("guarded#1", "guarded", TriggerCases::Cron{"0 9 * * 1-5", "Europe/Berlin"});
    derived.enabled = true;
    shot("derived-warning", derived, [](ScheduleEditorModel& model) {
        EXPECT_TRUE(eventually([&] { return model.permissionWarning().has_value(); }));
    });
}

} // namespace
} // namespace tarq::features::scheduler::test
