// Nothing a person types goes without a word: every field of every section,
// tab and sheet, found as an assistive technology finds it, is typed into,
// and Ctrl+Q asks about what it holds or finds it stored.
#include "app/QuitGuard.h"
#include "app/RootView.h"
#include "app/UnsavedWork.h"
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
#include "ui/TypedText.h"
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
#include <QTest>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tarq::app {
namespace {

using fixtures::Started;

// The text fields an assistive technology finds under `top` that take typing.
void editableFields(QAccessibleInterface* node, std::vector<QPointer<QWidget>>& fields, int depth = 0) {
    if (!node || depth > 60)
        return;
    if (node->role() == QAccessible::EditableText && !node->state().readOnly &&
        !node->state().invisible && !node->state().disabled)
        if (auto* widget = qobject_cast<QWidget*>(node->object()); widget && widget->isVisible())
            fields.emplace_back(widget);
    for (int i = 0; i < node->childCount(); ++i)
        editableFields(node->child(i), fields, depth + 1);
}

std::vector<QPointer<QWidget>> fieldsShown() {
    std::vector<QPointer<QWidget>> fields;
    // Under a sheet only the sheet takes typing.
    if (QWidget* sheet = QApplication::activeModalWidget()) {
        editableFields(QAccessible::queryAccessibleInterface(sheet), fields);
        return fields;
    }
    for (QWidget* top : QApplication::topLevelWidgets())
        if (top->isVisible())
            editableFields(QAccessible::queryAccessibleInterface(top), fields);
    return fields;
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
    std::vector<std::string> missed;
    const auto walk = [&](const std::string& where) {
        fixtures::settle();
        for (const QPointer<QWidget>& field : fieldsShown()) {
            // A search or filter box holds no work; everything else is content.
            if (!field || !field->isVisible() || !ui::typed::isContentField(field))
                continue;
            const std::string token = "Walk typed " + std::to_string(++typed);
            const QString before = textIn(field);
            if (!ui::test::activate(*field->window()))
                continue;
            field->setFocus(Qt::MouseFocusReason);
            QTest::keyClick(field, Qt::Key_End, qobject_cast<QLineEdit*>(field) ? Qt::NoModifier : Qt::ControlModifier);
            QTest::keyClicks(field, QString::fromStdString(" " + token));
            // A field that takes only some characters (a number) took none of these.
            if (!field || !textIn(field).contains(QString::fromStdString(token)))
                continue;
            const QString name = field->accessibleName();
            QTest::keyClick(field, Qt::Key_Q, Qt::ControlModifier);
            const bool reacted = QTest::qWaitFor([&] { return app.guard->question() || app.quits > 0; }, 10000);
            const std::string label = where + " › " + name.toStdString() + " (" +
                                      (field ? field->objectName().toStdString() : "") + ")";
            if (!reacted) {
                missed.push_back(label + ": Ctrl+Q did nothing");
                continue;
            }
            if (app.quits > 0) {
                // Quit at once: only right if what was typed is stored.
                fixtures::settle();
                if (!storedIn(data, token))
                    missed.push_back(label + ": quit without a question and nothing stored");
            } else {
                const QString message =
                    app.guard->question()->findChild<QLabel*>("confirm.message")->text();
                const QString title = app.guard->question()->findChild<QLabel*>("confirm.title")->text();
                if (title.contains("field") && !message.contains(name))
                    missed.push_back(label + ": the question does not name it: " + message.toStdString());
                app.answer("confirm.alternative");
            }
            // The next field starts from nothing unsaved.
            QTest::qWait(0);
            app.guard = std::make_unique<QuitGuard>(*app.boot, app.window.get(), [&app] { ++app.quits; });
            app.guard->setSessionSaveWait(std::chrono::minutes(2));
            app.quits = 0;
            if (field && textIn(field) != before) {
                if (auto* line = qobject_cast<QLineEdit*>(field))
                    line->setText(before);
                else if (auto* plain = qobject_cast<QPlainTextEdit*>(field))
                    plain->setPlainText(before);
                else if (auto* rich = qobject_cast<QTextEdit*>(field))
                    rich->setPlainText(before);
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
    EXPECT_GT(typed, 20) << "the walk found the fields";
    for (const auto& miss : missed)
        ADD_FAILURE() << miss;
}

} // namespace
} // namespace tarq::app

namespace tarq::app {
namespace {

using fixtures::Started;

QWidget* shownField(Started& app, const char* name) {
    QWidget* found = nullptr;
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            for (auto* widget : app.window->findChildren<QWidget*>(name))
                if (widget->isVisible())
                    found = widget;
            return found != nullptr;
        },
        30000))
        << name;
    return found;
}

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
        ASSERT_NO_FATAL_FAILURE(typeIn(shownField(app, "chat.composer"), "walk draft"));
        app.model().setSection(ui::AppSection::skills);
        auto* skills = qobject_cast<features::skills::SkillsView*>(shownField(app, "skills"));
        ASSERT_TRUE(skills);
        skills->setTab(features::skills::SkillsTab::author);
        auto* skillName = qobject_cast<QLineEdit*>(shownField(app, "skills.author.name"));
        ASSERT_TRUE(skillName);
        skillName->clear();
        ASSERT_NO_FATAL_FAILURE(typeIn(skillName, "Tally lines"));
        app.model().setSection(ui::AppSection::agents);
        auto* newAgent = qobject_cast<QAbstractButton*>(shownField(app, "agents.new"));
        ASSERT_TRUE(newAgent);
        newAgent->click();
        ASSERT_NO_FATAL_FAILURE(
            typeIn(shownField(app, "agents.editor.instructions"), "Tidy the reports."));
        app.model().setSelectedWorkflowID("tidy");
        app.model().setSection(ui::AppSection::workflows);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return app.studio().workflowID() == "tidy" && app.studio().document(); }, 30000));
        auto* description = shownField(app, "workflow.settings.description");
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
    auto* composer = qobject_cast<QPlainTextEdit*>(shownField(again, "chat.composer"));
    ASSERT_TRUE(composer);
    EXPECT_EQ(composer->toPlainText(), "walk draft");
    again.model().setSection(ui::AppSection::skills);
    auto* skills = qobject_cast<features::skills::SkillsView*>(shownField(again, "skills"));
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
