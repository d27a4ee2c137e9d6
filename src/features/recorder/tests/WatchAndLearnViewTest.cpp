#include "features/recorder/WatchAndLearnView.h"
#include "features/recorder/WatchLists.h"
#include "features/recorder/tests/WatchFixture.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/LazyRowList.h"
#include "ui/PreviewEnvironment.h"
#include "ui/ThemedLabel.h"
#include "ui/drafts/UnsavedForm.h"
#include "ui/tests/Shots.h"

#include "persistence/Database.h"
#include "services/TARQPaths.h"

#include <QAccessible>
#include <QCheckBox>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace tarq::features::recorder::test {
namespace {

using Kind = desktop::RecordedAction::Kind;
using Phase = WatchModel::Phase;

// A synthetic recording: renaming a note, with a merged value change, a
// password field, a selection and an action without application.
std::vector<desktop::RecordedAction> sampleRecording() {
    std::vector<desktop::RecordedAction> actions;
    actions.push_back(recorded(1, Kind::recordingStarted, "Recording started for org.example.Notes"));
    actions.push_back(recorded(2, Kind::appActivated, "Notes came to the front"));
    actions.push_back(recorded(3, Kind::focusChanged, "Focused the text field “Title”", "Title"));
    auto title = recorded(4, Kind::valueChanged, "Typed 14 characters into “Title”", "Title");
    title.coalesced = 14;
    title.value = JSONValue("Weekly summary");
    actions.push_back(title);
    auto password = recorded(5, Kind::valueChanged, "Changed a password field", "Password");
    password.subrole = "AXSecureTextField";
    actions.push_back(password);
    actions.push_back(recorded(6, Kind::selectionChanged, "Selected the row “Archive”"));
    auto window = recorded(7, Kind::windowCreated, "Opened the window “Export”", "Export");
    window.role = "AXWindow";
    actions.push_back(window);
    auto loose = recorded(8, Kind::focusChanged, "Focused a field of an unknown application", "Search");
    loose.bundleID.reset();
    loose.appName.reset();
    actions.push_back(loose);
    return actions;
}

class WatchViewTest : public WatchFixture {
protected:
    void SetUp() override {
        WatchFixture::SetUp();
        app = ui::PreviewEnvironment::make(services, false);
    }

    std::unique_ptr<WatchAndLearnView> makeView() {
        auto view = std::make_unique<WatchAndLearnView>(*app, *model);
        view->resize(1100, 800);
        return view;
    }

    template <class T = QWidget> T* find(QWidget& view, const QString& name) {
        return view.findChild<T*>(name);
    }

    static QString text(QWidget& view, const QString& name) {
        auto* label = view.findChild<QLabel*>(name);
        return label ? label->text() : QStringLiteral("<missing %1>").arg(name);
    }

    void record() {
        model->setSelected(notesID, true);
        model->start();
        ASSERT_EQ(model->phase(), Phase::recording);
    }

    // Focus moves to n distinct fields of Notes.
    void focusFields(int count) {
        for (int i = 0; i < count; ++i) {
            platform::AccessibleSnapshot snapshot;
            snapshot.role = platform::AccessibleRole{"text", platform::stateEnabled};
            snapshot.parentRole = platform::AccessibleRole{"frame"};
            snapshot.name = "Field " + std::to_string(i + 1);
            ASSERT_TRUE(source->emit(platform::ElementEvent{platform::ElementEvent::Kind::focusChanged, notes.pid(),
                                                            {":1.5", "/f" + std::to_string(i)}, snapshot}));
        }
    }

    void proposeSample() {
        WatchAndLearnView::openSample(*model, sampleRecording(), true);
        ASSERT_TRUE(eventually([this] { return model->phase() == Phase::proposal; }));
    }

    std::unique_ptr<ui::AppModel> app;
};

TEST_F(WatchViewTest, ChoosingApplicationsEnablesStart) {
    refreshed();
    auto view = makeView();
    auto* start = find<QPushButton>(*view, "watch.start");
    ASSERT_TRUE(start);
    EXPECT_FALSE(start->isEnabled());
    EXPECT_EQ(text(*view, "watch.startCaption"), "Select at least one application.");
    EXPECT_TRUE(find(*view, "watch.accessibilityWarning")->isHidden());

    auto* tile = find<QPushButton>(*view, QString::fromStdString("watch.app." + std::string(notesID)));
    ASSERT_TRUE(tile);
    tile->click();
    EXPECT_EQ(model->selected(), std::set<std::string>{notesID});
    EXPECT_TRUE(tile->isChecked());
    EXPECT_TRUE(start->isEnabled());
    EXPECT_TRUE(text(*view, "watch.startCaption").startsWith("By starting, you agree"));
    tile->click();
    EXPECT_TRUE(model->selected().empty());
    EXPECT_FALSE(start->isEnabled());
    // A screen reader toggles the tile through its action, without a click.
    QAccessibleInterface* reader = QAccessible::queryAccessibleInterface(tile);
    ASSERT_TRUE(reader && reader->actionInterface());
    reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_EQ(model->selected(), std::set<std::string>{notesID});
    reader->actionInterface()->doAction(QAccessibleActionInterface::toggleAction());
    EXPECT_TRUE(model->selected().empty());

    granted->store(false);
    find<QPushButton>(*view, "watch.refreshApps")->click();
    ASSERT_TRUE(eventually([&] { return !find(*view, "watch.accessibilityWarning")->isHidden(); }));
    find<QPushButton>(*find(*view, "watch.accessibilityWarning"), "banner.action")->click();
    EXPECT_EQ(app->section(), ui::AppSection::permissions);
}

TEST_F(WatchViewTest, TheStripPausesResumesAndStops) {
    refreshed();
    auto view = makeView();
    find<QPushButton>(*view, QString::fromStdString("watch.app." + std::string(notesID)))->click();
    find<QPushButton>(*view, "watch.start")->click();
    ASSERT_EQ(model->phase(), Phase::recording);
    EXPECT_EQ(text(*view, "watch.recordingTitle"), "Recording");
    EXPECT_EQ(text(*view, "watch.recordingApps"), "Notes");
    EXPECT_TRUE(find(*view, "watch.dot.pulsing"));
    EXPECT_FALSE(find(*view, "watch.nothingYet")->isHidden());

    auto* pause = find<QPushButton>(*view, "watch.pause");
    pause->click();
    EXPECT_EQ(model->phase(), Phase::paused);
    EXPECT_EQ(text(*view, "watch.recordingTitle"), "Recording paused");
    EXPECT_EQ(pause->text(), "Resume");
    EXPECT_TRUE(find(*view, "watch.dot.still"));
    pause->click();
    EXPECT_EQ(model->phase(), Phase::recording);
    EXPECT_EQ(pause->text(), "Pause");

    auto* shortcut = find<QShortcut>(*view, "watch.stopShortcut");
    ASSERT_TRUE(shortcut);
    EXPECT_EQ(shortcut->key(), QKeySequence(QStringLiteral("Ctrl+.")));
    find<QPushButton>(*view, "watch.stop")->click();
    EXPECT_EQ(model->phase(), Phase::review);
    EXPECT_FALSE(find<QShortcut>(*view, "watch.stopShortcut") &&
                 find<QShortcut>(*view, "watch.stopShortcut")->parent()->isWidgetType() &&
                 static_cast<QWidget*>(find<QShortcut>(*view, "watch.stopShortcut")->parent())->isVisible());
}

TEST_F(WatchViewTest, TheLiveListKeepsTheNewest200) {
    record();
    auto view = makeView();
    focusFields(250);
    auto* list = find<QListView>(*view, "watch.liveList");
    ASSERT_TRUE(list);
    const auto listed = [&] {
        int count = 0;
        for (const auto& action : model->actions())
            count += WatchModel::isReviewable(action.kind) ? 1 : 0;
        return count;
    };
    ASSERT_TRUE(eventually([&] { return listed() == 250; }));
    const auto* rows = static_cast<LiveActionModel*>(list->model());
    ASSERT_EQ(rows->rowCount(), 200);
    EXPECT_EQ(rows->action(0).summary, "focused text field \"Field 51\"");
    EXPECT_EQ(rows->action(199).summary, "focused text field \"Field 250\"");
    // Numbered among the listed actions: the recording's notes above the
    // list take no number.
    EXPECT_GT(rows->action(0).sequence, 51);
    EXPECT_EQ(rows->index(0).data(Qt::AccessibleTextRole).toString(),
              "51 Notes: focused text field \"Field 51\"");
    EXPECT_EQ(rows->number(199), 250);
}

// In a window as small as a 1280×800 screen leaves at scale 1.5 the review
// keeps a few rows in sight, and the page scrolls to what is below.
TEST_F(WatchViewTest, TheReviewListKeepsAFewRowsInASmallWindow) {
    WatchAndLearnView::openSample(*model, sampleRecording(), false);
    auto view = makeView();
    view->resize(853, 533);
    view->show();
    auto* list = find<ui::LazyRowList>(*view, "watch.reviewList");
    ASSERT_TRUE(list);
    list->settle();
    int shortest = std::numeric_limits<int>::max();
    for (const auto& item : model->items())
        shortest = std::min(shortest, ReviewRow::heightFor(item, list->width()));
    EXPECT_GE(list->height(), 3 * shortest);
}

TEST_F(WatchViewTest, ReviewRowsNameRedactAndRemove) {
    WatchAndLearnView::openSample(*model, sampleRecording(), false);
    auto view = makeView();
    view->show();
    auto* list = find<ui::LazyRowList>(*view, "watch.reviewList");
    ASSERT_TRUE(list);
    list->settle();
    EXPECT_EQ(text(*view, "watch.reviewCount"), "7 actions kept");
    EXPECT_TRUE(find(*view, "watch.sample"));

    EXPECT_EQ(text(*view, "watch.number.action-2"), "1") << "numbered as the live list and the notes number";
    EXPECT_EQ(text(*view, "watch.number.action-5"), "4");
    auto* field = find<QLineEdit>(*view, "watch.variable.action-4");
    ASSERT_TRUE(field);
    EXPECT_EQ(field->accessibleName(), "Make it a parameter: name");
    ASSERT_TRUE(find<QLineEdit>(*view, "watch.name"));
    EXPECT_EQ(find<QLineEdit>(*view, "watch.name")->accessibleName(), "Workflow name");
    EXPECT_FALSE(find(*view, "watch.variable.action-5")) << "a password field takes no parameter";
    EXPECT_FALSE(find(*view, "watch.variable.action-3")) << "only value changes take a parameter";
    ASSERT_TRUE(find<ui::Pill>(*view, "watch.pill.merged.action-4"));
    EXPECT_EQ(find<ui::Pill>(*view, "watch.pill.merged.action-4")->text(), "14 events merged");
    EXPECT_FALSE(find(*view, "watch.pill.merged.action-3"));
    QTest::keyClicks(field, "Invoice number");
    EXPECT_EQ(model->items()[2].variable, "Invoice number");
    ASSERT_TRUE(eventually(
        [&] { return text(*view, "watch.preview.action-4") == "${{ params.invoiceNumber }}"; }));
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    EXPECT_EQ(model->items()[2].variable, std::nullopt);
    ASSERT_TRUE(eventually([&] { return find(*view, "watch.preview.action-4")->isHidden(); }));

    list->scrollToRow(6);
    list->settle();
    ASSERT_TRUE(find<ui::Pill>(*view, "watch.pill.app.action-8"));
    EXPECT_EQ(find<ui::Pill>(*view, "watch.pill.app.action-8")->text(), "\u2014");
    list->scrollToRow(0);
    list->settle();
    find<QCheckBox>(*view, "watch.redact.action-4")->click();
    EXPECT_TRUE(model->items()[2].redacted);
    ASSERT_TRUE(eventually([&] {
        return text(*view, "watch.summary.action-4") ==
               "Redacted: only the kind of action and the element's role are kept";
    }));
    EXPECT_TRUE(find(*view, "watch.pill.role.action-4"));

    find<QToolButton>(*view, "watch.remove.action-4")->click();
    EXPECT_EQ(model->items().size(), 6u);
    EXPECT_EQ(text(*view, "watch.reviewCount"), "6 actions kept");
    ASSERT_TRUE(eventually([&] { return text(*view, "watch.number.action-5") == "3"; }))
        << "the rows after a removed one move up a number";
    EXPECT_EQ(model->actions().size(), 8u);
    EXPECT_TRUE(find<QPushButton>(*view, "watch.propose")->isEnabled());
    for (const auto& item : std::vector<ReviewedAction>(model->items()))
        model->remove(item.action.id);
    EXPECT_EQ(text(*view, "watch.reviewCount"), "0 actions kept");
    EXPECT_FALSE(find(*view, "watch.allRemoved")->isHidden());
    EXPECT_EQ(text(*view, "watch.allRemoved"), "Every action was removed. There is nothing to turn into a workflow.");
    EXPECT_FALSE(find<QPushButton>(*view, "watch.propose")->isEnabled());
    // A recording that saw nothing says so rather than that all was removed.
    model->beginReview({sampleRecording().front()}, false);
    EXPECT_EQ(text(*view, "watch.allRemoved"),
              "Nothing was recorded in the selected applications. There is nothing to turn into a workflow.");
}

TEST_F(WatchViewTest, SavesTheProposalAndOpensIt) {
    auto view = makeView();
    proposeSample();
    ASSERT_TRUE(find(*view, "watch.valid"));
    // The notes name actions by their number in the review list and their
    // kind in words; the header counts the same list.
    QStringList notes;
    for (auto* note : view->findChildren<QWidget*>("watch.note"))
        for (auto* label : note->findChildren<QLabel*>())
            if (!label->text().isEmpty())
                notes << label->text();
    EXPECT_EQ(notes, (QStringList{"Action 2 (focus change) is replayed by the next action, which sets the "
                                  "same field: setting it needs no focus.",
                                  "Action 4 (value change) edited a secure field. Its content was never recorded "
                                  "and it is never replayed.",
                                  "Action 5 (selection change) was left out: a selection change cannot be "
                                  "replayed reliably from what Accessibility reports."}));
    QStringList header;
    for (auto* label : find(*view, "watch.yamlCard")->findChildren<QLabel*>())
        header << label->text();
    EXPECT_TRUE(header.contains(
        "5 steps from 3 of the 7 actions kept. Elements are found by role and title, never by position."))
        << header.join(" | ").toStdString();
    EXPECT_TRUE(find(*view, "watch.parameter.title") == nullptr);
    auto* save = find<QPushButton>(*view, "watch.save");
    ASSERT_TRUE(save && save->isEnabled());
    EXPECT_EQ(find<QPushButton>(*view, "watch.finish")->text(), "Discard recording");
    save->click();
    ASSERT_TRUE(eventually([&] { return find(*view, "watch.saved") != nullptr; }));
    EXPECT_EQ(text(*find(*view, "watch.saved"), "banner.text"),
              "Saved as “Sample · Rename a note”. It has not been run, and its permissions still need "
              "your acceptance before the first run.");
    EXPECT_FALSE(find(*view, "watch.save"));
    EXPECT_EQ(find<QPushButton>(*view, "watch.finish")->text(), "Done");
    find<QPushButton>(*find(*view, "watch.saved"), "banner.action")->click();
    EXPECT_EQ(app->section(), ui::AppSection::workflows);
    EXPECT_EQ(app->selectedWorkflowID(), model->savedWorkflowID());

    find<QPushButton>(*view, "watch.backToReview")->click();
    EXPECT_EQ(model->phase(), Phase::review);
    EXPECT_EQ(model->workflowName(), "Sample · Rename a note");
}

TEST_F(WatchViewTest, KeepsTheModelAcrossVisitsAndStopsWhenTheWindowCloses) {
    QWidget window;
    auto* first = makeLearnSection(*app, *services, &window, {});
    auto* kept = window.findChild<WatchModel*>("watch.model");
    ASSERT_TRUE(kept);
    kept->beginReview(sampleRecording(), false);
    delete first;
    auto* second = makeLearnSection(*app, *services, &window, {});
    EXPECT_EQ(&static_cast<WatchAndLearnView*>(second)->model(), kept);
    EXPECT_EQ(kept->phase(), Phase::review);
    delete second;
}

// A Quit's Save all waits for the review's answer: a save refused again
// with the same words as the last one is answered all the same.
TEST_F(WatchViewTest, SaveAllIsAnsweredEachTimeTheReviewCannotBeSaved) {
    QWidget window;
    RecorderFactory factory;
    factory.runningApps = [] { return std::vector<RunningAppInfo>{{notesID, "Notes"}}; };
    factory.accessibilityGranted = [] { return true; };
    makeLearnSection(*app, *services, &window, factory);
    auto* watch = window.findChild<WatchModel*>("watch.model");
    ASSERT_TRUE(watch);
    ASSERT_TRUE(eventually([watch] { return watch->appsLoaded(); }));
    ASSERT_FALSE(watch->error());
    watch->beginReview(sampleRecording(), false);
    const auto forms = ui::UnsavedForm::within(watch);
    ASSERT_EQ(forms.size(), 1u);
    persistence::Database(services::TARQPaths{folder / "data"}.database().string(), 1000)
        .exec("CREATE TRIGGER refuse_workflows BEFORE INSERT ON workflows "
              "BEGIN SELECT RAISE(ABORT, 'no room for another workflow'); END");
    for (const char* attempt : {"first", "second"}) {
        std::optional<bool> answer;
        forms.front()->save([&answer](bool saved) { answer = saved; });
        ASSERT_TRUE(eventually([&answer] { return answer.has_value(); })) << attempt;
        EXPECT_FALSE(*answer) << attempt;
        ASSERT_TRUE(watch->error()) << attempt;
        EXPECT_NE(watch->error()->find("no room for another workflow"), std::string::npos) << attempt << ": " << *watch->error();
    }
    EXPECT_TRUE(services->workflows().list().empty());
}

TEST_F(WatchViewTest, ClosingTheWindowStopsTheRecording) {
    QWidget window;
    RecorderFactory factory;
    factory.events = [source = source] { return source; };
    factory.applications = std::make_shared<desktop::AppResolver>(
        std::vector<std::string>{(folder / "applications").string()});
    factory.runningApps = [] { return std::vector<RunningAppInfo>{{notesID, "Notes"}}; };
    factory.accessibilityGranted = [] { return true; };
    makeLearnSection(*app, *services, &window, factory);
    auto* watch = window.findChild<WatchModel*>("watch.model");
    ASSERT_TRUE(watch);
    watch->setSelected(notesID, true);
    watch->start();
    ASSERT_EQ(watch->phase(), Phase::recording);
    window.show();
    window.close();
    EXPECT_EQ(watch->phase(), Phase::idle);
    EXPECT_TRUE(watch->actions().empty());
    EXPECT_FALSE(source->emit(platform::ApplicationEvent{platform::ApplicationEvent::Kind::activated, notes.pid()}));
}

// Windows of programs no desktop entry describes are named as open but not
// offered, so an empty list does not claim that nothing runs.
TEST_F(WatchViewTest, NamesOpenWindowsThatCannotBeRecorded) {
    {
        std::lock_guard lock(running->mutex);
        running->apps.clear();
        running->unlisted = {"XTerm", "scratch.py"};
    }
    refreshed();
    auto view = makeView();
    EXPECT_EQ(text(*view, "watch.noApps"), "No application that can be recorded has a window open.");
    EXPECT_EQ(text(*view, "watch.unlistedApps"),
              "Also open, but not offered: " + QLocale().createSeparatedList({"XTerm", "scratch.py"}) +
                  ". Only an application that a desktop entry tells apart from every other, by its "
                  "window, the entry it was started from or its command line, can be recorded.");
    ui::test::renderBoth("watch-idle-unlisted", {1100, 860}, [&] {
        auto* shown = new WatchAndLearnView(*app, *model);
        shown->setMinimumSize(1100, 860);
        return shown;
    });
    {
        std::lock_guard lock(running->mutex);
        running->unlisted.clear();
    }
    refreshed();
    view = makeView();
    EXPECT_EQ(text(*view, "watch.noApps"), "No other application is running.");
    EXPECT_EQ(view->findChild<QLabel*>("watch.unlistedApps"), nullptr);
}

// An application that offers no accessibility interface can be chosen, but
// the screen says before a recording that it shows nothing to record.
TEST_F(WatchViewTest, SaysAtSelectionWhichApplicationShowsNothingToRecord) {
    {
        std::lock_guard lock(running->mutex);
        running->silent = {mailID};
    }
    refreshed();
    auto view = makeView();
    EXPECT_EQ(text(*view, "watch.silentApps"),
              "Mail shows nothing to record: it offers no accessibility interface, so a recording of it "
              "holds only its switches to the front.");
    auto* tile = view->findChild<QAbstractButton*>(QString::fromStdString("watch.app." + mailID));
    ASSERT_TRUE(tile);
    EXPECT_TRUE(tile->accessibleDescription().endsWith("shows nothing to record"));
    ui::test::renderBoth("watch-idle-silent", {1100, 860}, [&] {
        auto* shown = new WatchAndLearnView(*app, *model);
        shown->setMinimumSize(1100, 860);
        return shown;
    });
    // Without accessibility nothing of any application can be seen, and the
    // banner says so instead.
    granted->store(false);
    refreshed();
    view = makeView();
    EXPECT_EQ(view->findChild<QLabel*>("watch.silentApps"), nullptr);
}

TEST_F(WatchViewTest, RendersEveryPhaseInBothAppearances) {
    const QSize size(1100, 860);
    const auto shot = [&](const std::string& name, QSize at = {1100, 860}) {
        ui::test::renderBoth("watch-" + name, at, [&] {
            auto* view = new WatchAndLearnView(*app, *model);
            view->setMinimumSize(at);
            return view;
        });
    };
    {
        // Idle with no application running and nothing chosen.
        {
            std::lock_guard lock(running->mutex);
            running->apps.clear();
        }
        refreshed();
        shot("idle-empty");
    }
    {
        std::lock_guard lock(running->mutex);
        running->apps = {{mailID, "Mail"}, {notesID, "Notes"}, {"org.gnome.Calculator", "Calculator"},
                         {"org.example.VeryLongApplicationIdentifierThatGoesOnAndOn", "A long-named editor"}};
    }
    granted->store(false);
    refreshed();
    model->setSelected(notesID, true);
    shot("idle-accessibility");
    granted->store(true);
    refreshed();

    record();
    shot("recording-empty");
    focusFields(250);
    ASSERT_TRUE(eventually([&] { return model->actions().size() > 250; }));
    shot("recording");
    shot("recording-wide", {1280, 800});
    shot("recording-smallest", {980, 620});
    model->pause();
    shot("paused");
    model->discard();

    WatchAndLearnView::openSample(*model, sampleRecording(), false);
    model->setVariable("action-4", "Invoice number");
    model->setRedacted("action-7", true);
    shot("review");
    shot("review-small", {853, 533}); // a 1280×800 screen at scale 1.5
    for (const auto& item : std::vector<ReviewedAction>(model->items()))
        model->remove(item.action.id);
    shot("review-all-removed");

    proposeSample();
    shot("proposal");
    shot("proposal-narrow", {700, 900});
    model->save();
    ASSERT_TRUE(eventually([&] { return model->savedWorkflowID().has_value(); }));
    shot("proposal-saved");

    // Without the desktop's tools installed the same proposal does not validate.
    services::ServiceOptions options;
    options.keychainService = "tarq-ui-test";
    options.changeSignal = std::make_shared<platform::InMemorySignal>();
    options.adjustToolLists = [](services::ToolLists& lists) { lists.desktop.clear(); };
    std::shared_ptr<services::TARQServices> bare =
        services::TARQServices::bootstrap(services::TARQPaths{folder / "bare"}, options);
    {
        WatchModel lacking(*bare, {});
        WatchAndLearnView::openSample(lacking, sampleRecording(), true);
        ASSERT_TRUE(eventually([&] { return lacking.phase() == Phase::proposal; }));
        EXPECT_TRUE(lacking.hasErrors());
        ui::test::renderBoth("watch-proposal-errors", size, [&] {
            auto* view = new WatchAndLearnView(*app, lacking);
            view->setMinimumSize(size);
            EXPECT_FALSE(view->findChild<QPushButton*>("watch.save")->isEnabled());
            EXPECT_FALSE(view->findChild<QWidget*>("watch.valid"));
            return view;
        });
    }
    ui::backgroundPool().waitForDone();
}

} // namespace
} // namespace tarq::features::recorder::test
