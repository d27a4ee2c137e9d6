// No one-line field of a section or sheet cuts a long value. Qt's line edit
// cuts what it is given or typed at 32,767 characters unless told otherwise,
// and a form that writes the field back would store the cut.
#include "app/tests/DriveSupport.h"
#include "app/tests/EveryScreen.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/agents/AgentsModel.h"
#include "features/agents/AgentsView.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/recorder/WatchAndLearnView.h"
#include "features/scheduler/ScheduleDraft.h"
#include "features/scheduler/ScheduleEditor.h"
#include "features/scheduler/ScheduleEditorModel.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/ApprovalCard.h"
#include "ui/PlaceRequests.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/ManageTabBar.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "tests/support/LoopbackHTTPServer.h"
#include "tests/support/PrivateKeyring.h"

#include "core/UUID.h"

#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QRegularExpression>

#include <limits>

namespace tarq::app {
namespace {

using fixtures::kDriveWait;
using fixtures::settle;
using ui::AppSection;
using ui::NavigationTarget;

// Fields left at Qt's default on purpose: what is typed there finds, filters
// or goes somewhere in what is shown, and is never stored.
struct LeftField {
    const char* name; // an objectName, "*" standing for any part
    const char* why;
};
constexpr LeftField kLeftAtTheDefault[] = {
    {"runs.search", "filters the runs"},
    {"console.search", "finds in a run's console"},
    {"code.console.search", "finds in a script's console"},
    {"code.find.search", "finds in the open text"},
    {"code.workflow.gotoline.field", "takes a line number"},
    {"workflow.library.search", "filters the workflow library"},
    {"workflow.palette.search", "filters the steps to add"},
    {"workflow.templates.search", "filters the templates"},
    {"permissions.grants.search", "filters the grants"},
    {"skills.catalog.search", "filters the tool catalogue"},
    {"settings.providers.*.search", "filters a vendor's model catalogue"},
};

bool isLeftAtTheDefault(const QString& name) {
    for (const LeftField& left : kLeftAtTheDefault)
        if (QRegularExpression(
                QRegularExpression::wildcardToRegularExpression(QString::fromUtf8(left.name)))
                .match(name)
                .hasMatch())
            return true;
    return false;
}

// Where a field sits, for a failure's message: its name, else its class, and
// its named ancestors ("scheduler.editor > QLineEdit").
std::string placeOf(const QWidget* field) {
    std::string place = field->objectName().isEmpty() ? field->metaObject()->className()
                                                      : field->objectName().toStdString();
    for (const QWidget* up = field->parentWidget(); up; up = up->parentWidget())
        if (!up->objectName().isEmpty() && !up->objectName().startsWith("qt_")) {
            place = up->objectName().toStdString() + " > " + place;
            break;
        }
    return place;
}

// Each line edit under `root`, shown or not, that would cut a long text: one
// that is not made to hold any length and not left at the default on
// purpose. A spin box's or a date's own line holds a number, not a text.
std::string cuttingFields(const QWidget& root) {
    std::string found;
    for (const QLineEdit* field : root.findChildren<QLineEdit*>()) {
        if (qobject_cast<const QAbstractSpinBox*>(field->parentWidget()))
            continue;
        if (field->maxLength() == std::numeric_limits<int>::max() ||
            isLeftAtTheDefault(field->objectName()))
            continue;
        found += "\n  " + placeOf(field) + " holds " + std::to_string(field->maxLength());
    }
    return found;
}

// A recording with one typed value, whose row offers to make it a parameter.
std::vector<desktop::RecordedAction> typedValue() {
    desktop::RecordedAction typed;
    typed.id = "action-1";
    typed.sequence = 1;
    typed.kind = desktop::RecordedAction::Kind::valueChanged;
    typed.appName = "Notes";
    typed.summary = "Typed into “Title”";
    typed.role = "AXTextField";
    typed.title = "Title";
    typed.value = JSONValue("Weekly summary");
    return {typed};
}

// A high-risk approval, whose card asks for the word typed.
ApprovalRequest highRisk() {
    ApprovalRequest request;
    request.id = "request-1";
    request.access.runID = "run-1";
    request.access.toolID = "filesystem.delete";
    request.access.tier = ApprovalTier::highRisk;
    request.access.sideEffect = SideEffect::destructive;
    request.access.summary = "Delete ~/Documents/old";
    request.createdAt = Date::now();
    return request;
}

// A text longer than a line edit holds by default.
const QString kLong = QString(40'000, QChar('7'));

// How much of the long text `kept` holds, for a readable failure: the
// length it has, or "all of it".
std::string keptOf(const std::optional<std::string>& kept) {
    if (kept == kLong.toStdString())
        return "all of it";
    return kept ? std::to_string(kept->size()) + " characters" : "nothing";
}

// A workflow with one text parameter, that keeps it in a variable; the
// parameter is required, so Run opens the review where it is given.
const std::string kNoteWorkflow = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: keeps-note, name: Keeps a note}
spec:
  parameters:
    - {name: note, type: string, required: true}
  steps:
    - id: keep
      set: {note: "${{ params.note }}"}
)";

// The window over a booted shell with the samples the screens show.
struct LongValueDrive : fixtures::SectionDrive {
    services::TARQServices* container = nullptr;

    void SetUp() override {
        open(AppSection::dashboard);
        if (HasFatalFailure())
            return;
        model().setShowOnboarding(false);
        container = shell.services->container();
        ui::PreviewEnvironment::seed(container->store(), container->policy(), container->runs(),
                                     &container->workflows());
        fixtures::storeWorkflow(*container, "weekly-digest");
        fixtures::storeLongNamed(*container);
        container->workflows().save(kNoteWorkflow, workflow::WorkflowFormat::yaml, "stored");
    }
    ui::AppModel& model() { return *shell.model; }
    features::workflow::WorkflowStudioModel& studio() {
        return features::workflow::studioModelFor(model(), *container);
    }
    template <class T = QWidget> T* shown(const QString& name) {
        T* found = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                found = root->findChild<T*>(name);
                return found && found->isVisible();
            },
            kDriveWait))
            << name.toStdString();
        return found;
    }
    // The dialog open over the window, once it is up.
    QDialog* sheet() {
        QDialog* dialog = nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return (dialog = fixtures::shownDialog()) != nullptr; },
                                    kDriveWait));
        settle();
        return dialog;
    }
    void closeSheets() {
        for (int round = 0; round < 5; ++round)
            if (QDialog* dialog = fixtures::shownDialog()) {
                dialog->reject();
                QCoreApplication::processEvents();
            }
        EXPECT_EQ(fixtures::shownDialog(), nullptr);
    }
    // The run review of the workflow "keeps-note", opened from the studio's Run.
    features::workflow::PermissionReviewSheet* runReview() {
        model().open({NavigationTarget::Workflow{"keeps-note"}});
        auto* run = shown<QAbstractButton>("workflow.run.run");
        if (!run)
            return nullptr;
        EXPECT_TRUE(QTest::qWaitFor([&] { return run->isEnabled(); }, kDriveWait));
        QTest::mouseClick(run, Qt::LeftButton);
        features::workflow::PermissionReviewSheet* review = nullptr;
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                review = root->findChild<features::workflow::PermissionReviewSheet*>();
                return review && review->isVisible();
            },
            kDriveWait));
        return review;
    }
    // The screen's agents view, with a new agent's editor open.
    features::agents::AgentsView* newAgent() {
        model().setSection(AppSection::agents);
        QTest::mouseClick(shown<QAbstractButton>("agents.new"), Qt::LeftButton);
        auto* view = root->findChild<features::agents::AgentsView*>();
        EXPECT_TRUE(view && QTest::qWaitFor([&] { return view->model()->draft().has_value(); },
                                            kDriveWait));
        return view;
    }
};

// Types `text` into `field` as a paste does: a line edit cuts it there.
void paste(QLineEdit& field, const QString& text) {
    field.setFocus();
    field.selectAll();
    field.insert(text);
}

TEST_F(LongValueDrive, NoOneLineFieldOfASectionOrSheetCutsALongValue) {
    struct Form {
        std::string label;
        std::function<QWidget*()> open; // shows the form and gives what holds it
    };
    std::vector<Form> forms;
    for (const fixtures::Screen& screen : fixtures::everyScreen())
        forms.push_back({screen.label, [this, screen] {
                             screen.show(model());
                             settle();
                             return root->screen();
                         }});
    for (const fixtures::Screen& sheet : fixtures::everySheet(*root, *container))
        forms.push_back({"sheet " + sheet.label, [this, sheet]() -> QWidget* {
                             sheet.show(model());
                             return this->sheet();
                         }});
    forms.push_back({"a new agent", [this]() -> QWidget* { return newAgent(); }});
    forms.push_back({"the add grant form", [this]() -> QWidget* {
                         model().setSection(AppSection::permissions);
                         settle();
                         ui::ManageTab* tab = nullptr;
                         EXPECT_TRUE(QTest::qWaitFor(
                             [&] {
                                 auto* bar = root->screen()->findChild<ui::ManageTabBar*>();
                                 return bar && (tab = bar->tab("grants")) != nullptr;
                             },
                             kDriveWait));
                         if (!tab)
                             return nullptr;
                         QTest::mouseClick(tab, Qt::LeftButton);
                         QTest::mouseClick(shown<QAbstractButton>("permissions.grants.add"),
                                           Qt::LeftButton);
                         shown("permissions.add.note");
                         return root->screen();
                     }});
    forms.push_back({"a run's review", [this]() -> QWidget* { return runReview(); }});
    forms.push_back({"a script saved as a skill", [this]() -> QWidget* {
                         model().setSection(AppSection::code);
                         auto& code = features::code::codeStudioModelFor(model());
                         code.setTab(features::code::CodeStudioModel::Tab::scripts);
                         code.scripts().setLanguage(features::code::WorkbenchLanguage::bash);
                         code.scripts().setText("echo hello");
                         auto* save = shown<QAbstractButton>("code.script.saveSkill");
                         EXPECT_TRUE(
                             QTest::qWaitFor([&] { return save->isEnabled(); }, kDriveWait));
                         QTest::mouseClick(save, Qt::LeftButton);
                         return sheet();
                     }});
    forms.push_back({"a recording's review", [this]() -> QWidget* {
                         model().setSection(AppSection::learn);
                         auto* view = root->findChild<features::recorder::WatchAndLearnView*>();
                         features::recorder::WatchAndLearnView::openSample(view->model(),
                                                                           typedValue(), false);
                         shown("watch.variable.action-1");
                         shown("watch.name");
                         return root->screen();
                     }});
    forms.push_back({"the first-run wizard's vendor step", [this]() -> QWidget* {
                         model().setShowOnboarding(true);
                         QDialog* wizard = sheet();
                         QTest::mouseClick(
                             wizard->findChild<QAbstractButton*>("onboarding.continue"),
                             Qt::LeftButton);
                         settle();
                         return wizard;
                     }});
    ui::ApprovalCard approval(highRisk(), nullptr);
    forms.push_back({"a high-risk approval", [&approval]() -> QWidget* { return &approval; }});

    for (const Form& form : forms) {
        QWidget* holder = form.open();
        ASSERT_NE(holder, nullptr) << form.label;
        EXPECT_EQ(cuttingFields(*holder), "") << form.label;
        // Every tab of a section's tab bars, chosen as a person would.
        if (holder == root->screen())
            for (auto* bar : holder->findChildren<ui::ManageTabBar*>())
                for (auto* tab : bar->findChildren<ui::ManageTab*>()) {
                    if (!tab->isVisible())
                        continue;
                    QTest::mouseClick(tab, Qt::LeftButton);
                    settle();
                    EXPECT_EQ(cuttingFields(*root->screen()), "")
                        << form.label << " " << tab->item().value.toStdString();
                }
        closeSheets();
        model().setShowOnboarding(false);
        settle();
    }
}

// A long value pasted into a form is what the form keeps: the schedule
// editor's pattern, a run's parameter, a new agent's name.
TEST_F(LongValueDrive, ALongValuePastedIntoAFormIsKeptWhole) {
    // A schedule watching a folder for files matching the pattern.
    fixtures::everySheet(*root, *container).front().show(model());
    auto* editor = qobject_cast<features::scheduler::ScheduleEditor*>(sheet());
    ASSERT_NE(editor, nullptr);
    auto* workflow = editor->findChild<QComboBox*>("scheduler.editor.workflow");
    ASSERT_NE(workflow, nullptr);
    workflow->setCurrentIndex(workflow->findData("weekly-digest"));
    editor->model().edit([this](features::scheduler::ScheduleDraft& draft) {
        draft.kind = features::scheduler::ScheduleDraft::Kind::fileChange;
        draft.path = outside.path().string();
    });
    paste(*editor->findChild<QLineEdit*>("scheduler.editor.glob"), kLong);
    auto* save = editor->findChild<QAbstractButton*>("scheduler.editor.save");
    ASSERT_TRUE(QTest::qWaitFor([&] { return save->isEnabled(); }, kDriveWait));
    QTest::mouseClick(save, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !container->scheduling().schedules().empty(); }, kDriveWait));
    const auto schedules = container->scheduling().schedules();
    const auto* watch = std::get_if<scheduler::TriggerCases::FileChange>(&schedules[0].trigger);
    ASSERT_NE(watch, nullptr);
    EXPECT_EQ(keptOf(watch->glob), "all of it") << "the schedule's pattern";
    closeSheets();

    // A run's parameter, as the run reads it.
    auto* review = runReview();
    ASSERT_NE(review, nullptr);
    paste(*review->findChild<QLineEdit*>("workflow.review.param.note"), kLong);
    auto* run = review->findChild<QAbstractButton*>("workflow.review.run");
    ASSERT_TRUE(QTest::qWaitFor([&] { return run->isVisible() && run->isEnabled(); }, kDriveWait));
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return studio().runOutcome().has_value(); }, kDriveWait));
    ASSERT_TRUE(studio().runOutcome()->checkpoint.has_value());
    const JSONValue& note = studio().runOutcome()->checkpoint->parameters.at("note");
    EXPECT_EQ(keptOf(note.stringValue()), "all of it") << "the run's parameter";

    // A new agent's name: too long to save, it is refused whole, not cut.
    auto* agents = newAgent();
    ASSERT_NE(agents, nullptr);
    paste(*shown<QLineEdit>("agents.editor.name"), kLong);
    EXPECT_EQ(keptOf(agents->model()->draft()->name), "all of it") << "the agent's name";
}

// A vendor's key pasted into its card is stored whole in the keyring.
TEST(LongValueTest, AVendorKeyIsStoredWhole) {
    if (!tarq::test::PrivateKeyring::isAvailable())
        GTEST_SKIP() << "no Secret Service can be started here";
    tarq::test::PrivateKeyring keyring;
    tarq::test::TempDir temp;
    tarq::test::LoopbackHTTPServer vendor;
    fixtures::serveModelList(vendor, R"({"data":[{"id":"gpt-long"}]})");
    fixtures::Start app(services::TARQPaths{temp / "data"}, "tarq-long-" + randomUUIDString(),
                        vendor.url("/v1"), std::make_shared<ui::ScriptedFilePanels>());
    app.model->setShowOnboarding(false);
    ui::PlaceRequests::openSettings(*app.model, {"providers", std::nullopt});
    QLineEdit* field = nullptr;
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return (field = app.root->findChild<QLineEdit*>(
                        "settings.providers.openai.keyField")) != nullptr;
        },
        kDriveWait));
    paste(*field, kLong);
    QTest::mouseClick(app.root->findChild<QAbstractButton*>("settings.providers.openai.saveKey"),
                      Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return app.container->keychain().get("provider.openai").has_value(); }, kDriveWait));
    EXPECT_EQ(keptOf(app.container->keychain().get("provider.openai")), "all of it");
}

} // namespace
} // namespace tarq::app
