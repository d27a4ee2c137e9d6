// Nothing a person types goes without a word: every field of every section,
// tab and sheet, found as an assistive technology finds it, is typed into,
// and Ctrl+Q asks about what it holds or finds it stored.
#include "app/QuitGuard.h"
#include "app/RootView.h"
#include "ui/drafts/UnsavedWork.h"
#include "app/tests/EveryScreen.h"
#include "app/tests/QuitFixture.h"
#include "app/tests/StartedApp.h"
#include "app/tests/StoredSamples.h"

#include "features/agents/AgentsModel.h"
#include "features/agents/AgentsView.h"
#include "features/permissions/tests/PermissionsFixture.h"
#include "features/skills/SkillAuthoringForm.h"
#include "features/skills/SkillsView.h"

#include "ui/PreviewEnvironment.h"
#include "ui/drafts/TypedText.h"
#include "ui/manage/ManageTabBar.h"
#include "ui/tests/WindowActivation.h"

#include "persistence/TARQStore.h"
#include "services/RunManager.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "tests/support/TempDir.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using fixtures::Started;

// A field as an assistive technology finds it: an object on screen whose
// role is editable text and whose states allow typing, with the name read out.
struct Field {
    QPointer<QWidget> widget;
    QString name;
};

void editableFields(QAccessibleInterface* node, std::vector<Field>& fields, int depth = 0) {
    if (!node || depth > 60 || node->state().invisible)
        return;
    if (node->role() == QAccessible::EditableText && !node->state().readOnly &&
        !node->state().disabled)
        if (auto* widget = qobject_cast<QWidget*>(node->object()); widget && widget->isVisible())
            fields.push_back({widget, node->text(QAccessible::Name)});
    for (int i = 0; i < node->childCount(); ++i)
        editableFields(node->child(i), fields, depth + 1);
}

// The windows that take typing now: under a sheet only the sheet.
std::vector<QWidget*> windowsShown() {
    if (QWidget* sheet = QApplication::activeModalWidget())
        return {sheet};
    std::vector<QWidget*> windows;
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            windows.push_back(top);
    return windows;
}

std::vector<Field> fieldsShown() {
    std::vector<Field> fields;
    for (QWidget* window : windowsShown())
        editableFields(QAccessible::queryAccessibleInterface(window), fields);
    return fields;
}

// What the window shows a person, read from its tree: the names of the
// objects on screen and the text of its fields.
void shownTexts(QAccessibleInterface* node, QStringList& texts, int depth = 0) {
    if (!node || depth > 60 || node->state().invisible)
        return;
    texts << node->text(QAccessible::Name).trimmed();
    if (auto* text = node->textInterface())
        texts << text->text(0, text->characterCount()).trimmed();
    for (int i = 0; i < node->childCount(); ++i)
        shownTexts(node->child(i), texts, depth + 1);
}

// A person tells a search or filter box by its name; what it holds is no work.
bool isSearchBox(const QString& name) {
    return name.startsWith("Search") || name.startsWith("Filter") || name.startsWith("Find");
}

// The screen a field is on, where its document is named: the page of the
// window's outermost stack that holds it, or the sheet it is in.
QWidget* screenOf(QWidget* field) {
    QWidget* screen = field->window();
    for (QWidget* at = field; at && at->parentWidget(); at = at->parentWidget())
        if (qobject_cast<QStackedWidget*>(at->parentWidget()))
            screen = at;
    return screen;
}

// The names in the question's list of what is unsaved ("Unsaved: a, b and c."):
// quoted names and scripts by their language.
QStringList quotedNames(const QString& unsaved) {
    QStringList names;
    static const QRegularExpression quoted("“([^”]+)”|the (\\S+) script");
    for (auto match = quoted.globalMatch(unsaved); match.hasNext();) {
        const auto found = match.next();
        names << (found.captured(1).isEmpty() ? found.captured(2) : found.captured(1));
    }
    return names;
}

// Whether the question's list of what is unsaved names the field typed, in
// what it added since `before` (the question before typing, if any): by the
// name the field is read out with, or by the name its own screen shows for
// the document it belongs to (a workflow's, a skill's, an agent's name in
// quotes, a script by its language), not by a name shown elsewhere.
bool namesField(const QString& message, const std::optional<QString>& before, const QString& field,
                QWidget* fieldWidget, const QString& typed) {
    const QString unsaved = message.section("\n", 0, 0);
    if (!unsaved.startsWith("Unsaved: "))
        return false;
    if (!field.isEmpty() && unsaved.contains(field, Qt::CaseInsensitive))
        return true;
    const QString earlier = before ? before->section("\n", 0, 0) : QString();
    QStringList shown;
    if (fieldWidget)
        shownTexts(QAccessible::queryAccessibleInterface(screenOf(fieldWidget)), shown);
    const QStringList had = quotedNames(earlier);
    for (const auto& name : quotedNames(unsaved)) {
        // The document's own name, typed into: it holds what was typed.
        if (name.contains(typed.trimmed()))
            return true;
        if (!had.contains(name) && shown.contains(name))
            return true;
    }
    return false;
}

QString textIn(const QWidget* field) {
    if (const auto* line = qobject_cast<const QLineEdit*>(field))
        return line->text();
    if (const auto* plain = qobject_cast<const QPlainTextEdit*>(field))
        return plain->toPlainText();
    if (const auto* rich = qobject_cast<const QTextEdit*>(field))
        return rich->toPlainText();
    return {};
}

// Whether `token` is in a file of the data folder (the store and its journal).
bool storedIn(const std::filesystem::path& folder, const std::string& token) {
    std::error_code error;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream file(entry.path(), std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), {}};
        if (bytes.find(token) != std::string::npos)
            return true;
    }
    return false;
}

// The places a person reaches: every section and screen, every sheet a
// section opens, and within each every tab of its tab bars.
struct Place {
    std::string label;
    std::function<void()> show;
};

TEST(TypedEverywhereTest, CtrlQAsksAboutEveryTypedFieldOrFindsItStored) {
    Started app;
    auto& services = app.services();
    ui::PreviewEnvironment::seed(services.store(), services.policy(), services.runs(), &services.workflows());
    fixtures::storeWorkflow(services, "weekly-digest");
    fixtures::storeLongNamed(services);
    auto* root = app.window->findChild<RootView*>();
    ASSERT_NE(root, nullptr);

    std::vector<Place> places;
    for (const auto& screen : fixtures::everyScreen())
        places.push_back({screen.label, [&app, screen] { screen.show(app.model()); }});
    for (const auto& sheet : fixtures::everySheet(*root, services))
        places.push_back({"sheet " + sheet.label, [&app, sheet] { sheet.show(app.model()); }});

    const auto data = app.folder.path() / "data";
    int typed = 0;
    int tokens = 0;
    std::vector<std::string> missed;
    // Ctrl+Q in the field: whether it asked (its message, answered with
    // `button`) or quit at once; nothing when it did neither. Either way the
    // next Quit is a new one.
    const auto quitFrom = [&](QWidget* field, QString* message, const char* button) {
        QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
        const bool reacted =
            QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 10000);
        const bool asked = reacted && app.quits == 0;
        if (asked) {
            *message = app.guard->question()->findChild<QLabel*>("confirm.message")->text();
            app.answer(button);
        }
        QTest::qWait(0);
        app.guard = std::make_unique<QuitGuard>(*app.boot, app.window.get(), [&app] { ++app.quits; });
        app.guard->setSessionSaveWait(std::chrono::minutes(2));
        app.quits = 0;
        return reacted ? std::optional<bool>(asked) : std::nullopt;
    };
    const auto walk = [&](const std::string& where) {
        fixtures::settle();
        for (const auto& [field, name] : fieldsShown()) {
            if (!field || !field->isVisible() || isSearchBox(name))
                continue;
            const std::string label = where + " › " + name.toStdString() + " (" +
                                      field->objectName().toStdString() + ")";
            if (!ui::test::activate(*field->window())) {
                missed.push_back(label + ": its window does not take the focus to type in it");
                continue;
            }
            field->setFocus(Qt::MouseFocusReason);
            // What is unsaved before anything is typed there (what opening the
            // place began, such as a new agent): a question that stays the same
            // says nothing about the field.
            QString message;
            const auto baseline = quitFrom(field, &message, "confirm.cancel");
            if (!baseline) {
                missed.push_back(label + ": before anything is typed there Ctrl+Q does nothing");
                continue;
            }
            const std::optional<QString> before = *baseline ? std::optional(message) : std::nullopt;
            if (!field)
                continue;
            const std::string token = "Walk typed " + std::to_string(++tokens);
            const QString typing = QString::fromStdString(" " + token);
            const QString held = textIn(field);
            field->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(field, Qt::Key_End, qobject_cast<QLineEdit*>(field) ? Qt::NoModifier : Qt::ControlModifier);
            QTest::keyClicks(field, typing);
            if (!field || !textIn(field).contains(QString::fromStdString(token))) {
                missed.push_back(label + ": what was typed did not reach it");
                continue;
            }
            ++typed;
            const auto asked = quitFrom(field, &message, "confirm.alternative");
            if (!asked)
                missed.push_back(label + ": Ctrl+Q did nothing");
            else if (!*asked) {
                // Quit at once: only right if what was typed is stored.
                fixtures::settle();
                if (!storedIn(data, token))
                    missed.push_back(label + ": quit without a question and nothing stored");
            } else if (!namesField(message, before, name, field, typing))
                missed.push_back(label + ": the question does not name it: " + message.toStdString());
            // Taken back as typed, so that what the field belongs to is as it was.
            if (field && textIn(field).endsWith(typing)) {
                field->setFocus(Qt::MouseFocusReason);
                QTest::keyClick(field, Qt::Key_End, qobject_cast<QLineEdit*>(field) ? Qt::NoModifier : Qt::ControlModifier);
                for (int i = 0; i < typing.size(); ++i)
                    QTest::keyClick(field, Qt::Key_Backspace);
            }
            // And the field as its screen set it, no longer typed into.
            if (auto* line = qobject_cast<QLineEdit*>(field.data()))
                line->setText(held);
            else if (auto* plain = qobject_cast<QPlainTextEdit*>(field.data())) {
                if (plain->toPlainText() != held)
                    plain->setPlainText(held);
                plain->document()->setModified(false);
            } else if (auto* rich = qobject_cast<QTextEdit*>(field.data())) {
                if (rich->toPlainText() != held)
                    rich->setPlainText(held);
                rich->document()->setModified(false);
            }
            UnsavedWork(app.model(), services, app.window.get()).discardAll();
            fixtures::settle();
        }
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.label);
        place.show();
        walk(place.label);
        // Each tab of the place's tab bars, as a person clicks through them.
        std::vector<QPointer<ui::ManageTab>> tabs;
        for (auto* tab : app.window->findChildren<ui::ManageTab*>())
            if (tab->isVisible())
                tabs.emplace_back(tab);
        for (const auto& tab : tabs)
            if (tab && tab->isVisible()) {
                const std::string title = tab->item().title.toStdString();
                QTest::mouseClick(tab, Qt::LeftButton);
                walk(place.label + " › " + title);
            }
        for (int round = 0; round < 5; ++round)
            if (QDialog* sheet = fixtures::shownDialog()) {
                sheet->reject();
                QCoreApplication::processEvents();
            }
    }
    EXPECT_GT(typed, 20) << "the walk typed into the fields it found";
    for (const auto& miss : missed)
        ADD_FAILURE() << miss;
}

} // namespace
} // namespace tarq::app

namespace tarq::app {
namespace {

using ui::UnsavedWork;
using fixtures::Started;
using fixtures::shown;

void typeIn(QWidget* field, const QString& text) {
    ASSERT_TRUE(field);
    ASSERT_TRUE(ui::test::activate(*field->window()));
    field->setFocus(Qt::MouseFocusReason);
    QTest::keyClicks(field, text);
}

// A signal asking the window to end is a Quit that cannot ask: the message
// not sent, the new skill's form and the new agent (each left for another
// section) come back on the next start, which says so; the description being typed (no Tab) is
// kept as the studio's draft; and the run this window carried out stops
// saying why.
TEST(SignalEndTest, KeepsWhatWasTypedForTheNextStartAndStopsTheRunSayingWhy) {
    tarq::test::TempDir folder;
    const auto data = folder.path() / "data";
    std::string runID;
    {
        Started app(data);
        fixtures::storeWorkflow(app.services(), "tidy");
        app.model().setSection(ui::AppSection::chat);
        ASSERT_NO_FATAL_FAILURE(typeIn(shown(app, "chat.composer"), "walk draft"));
        app.model().setSection(ui::AppSection::skills);
        auto* skills = qobject_cast<features::skills::SkillsView*>(shown(app, "skills"));
        ASSERT_TRUE(skills);
        skills->setTab(features::skills::SkillsTab::author);
        auto* skillName = qobject_cast<QLineEdit*>(shown(app, "skills.author.name"));
        ASSERT_TRUE(skillName);
        skillName->clear();
        ASSERT_NO_FATAL_FAILURE(typeIn(skillName, "Tally lines"));
        app.model().setSection(ui::AppSection::agents);
        auto* newAgent = qobject_cast<QAbstractButton*>(shown(app, "agents.new"));
        ASSERT_TRUE(newAgent);
        newAgent->click();
        ASSERT_NO_FATAL_FAILURE(
            typeIn(shown(app, "agents.editor.instructions"), "Tidy the reports."));
        app.model().setSelectedWorkflowID("tidy");
        app.model().setSection(ui::AppSection::workflows);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app.studio().workflowID() == "tidy" && app.studio().document(); }, 30000));
        auto* description = shown(app, "workflow.settings.description");
        ASSERT_NO_FATAL_FAILURE(typeIn(description, " kept at the end"));
        features::permissions::test::storeWaitingWorkflow(app.services());
        services::WorkflowRunRequest request("waits");
        request.mode = ExecutionMode::scheduled;
        request.trigger = "schedule";
        runID = app.services().workflows().startRun(request);
        ASSERT_TRUE(QTest::qWaitFor([&] { return app.services().runs().isActive(runID); }, 30000));

        app.guard->endWithoutAsking();
        EXPECT_EQ(app.quits, 1);
        EXPECT_EQ(app.guard->question(), nullptr) << "nobody is there to answer";
        ASSERT_TRUE(QTest::qWaitFor([&] { return !app.services().runs().isActive(runID); }, 30000));
        const auto record = app.services().store().run(runID);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->status, RunStatus::canceled);
        EXPECT_EQ(record->errorSummary, std::optional<std::string>(QuitGuard::kSignalReason));
    }
    Started again(data);
    ASSERT_TRUE(QTest::qWaitFor([&] { return again.model().banner().has_value(); }, 30000));
    const QString banner = again.model().banner()->text;
    EXPECT_TRUE(banner.startsWith("Kept from when TARQ OS Automation last ended: "))
        << banner.toStdString();
    EXPECT_TRUE(banner.contains("a message not sent")) << banner.toStdString();
    EXPECT_TRUE(banner.contains("the new skill “Tally lines”")) << banner.toStdString();
    EXPECT_TRUE(banner.contains("the agent “my-agent”")) << banner.toStdString();
    again.model().setSection(ui::AppSection::chat);
    auto* composer = qobject_cast<QPlainTextEdit*>(shown(again, "chat.composer"));
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->toPlainText(), "walk draft");
    again.model().setSection(ui::AppSection::skills);
    auto* skills = qobject_cast<features::skills::SkillsView*>(shown(again, "skills"));
    ASSERT_TRUE(skills);
    EXPECT_EQ(skills->author().form().name, "Tally lines");
    EXPECT_EQ(skills->author().form().source,
              features::skills::SkillForm::wordCountTemplate().source)
        << "the rest of the form as it was";
    again.model().setSection(ui::AppSection::agents);
    auto& agents = features::agents::agentsModelFor(again.model(), again.services());
    ASSERT_TRUE(QTest::qWaitFor([&] { return agents.isDirty(); }, 30000));
    ASSERT_TRUE(agents.draft());
    EXPECT_EQ(agents.draft()->instructions, "Tidy the reports.");
    EXPECT_FALSE(agents.isListed(agents.draft()->id)) << "still a new agent, not stored";
    EXPECT_TRUE(storedIn(data, " kept at the end"))
        << "the description is kept as the studio's draft";
}

} // namespace
} // namespace tarq::app
