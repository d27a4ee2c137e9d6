#pragma once

// One start of the window over its own data folder, with the guard every
// Quit goes through, for the tests of quitting and of unsaved work.
#include "app/AppBoot.h"
#include "app/MainWindow.h"
#include "app/QuitGuard.h"
#include "ui/drafts/DraftStore.h"

#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/source/WorkflowCodeModel.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/tests/WindowActivation.h"

#include "persistence/TARQStore.h"
#include "services/TARQServices.h"
#include "services/WorkflowService.h"

#include "platform/Notifications.h"

#include "tests/support/TempDir.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tarq::app::fixtures {

using features::code::CodeStudioModel;
using features::code::ScriptWorkbenchModel;
using features::code::WorkbenchState;
using features::workflow::WorkflowStudioModel;
using ui::AppSection;

// The window of one start over its own data folder, with one stored
// workflow, and the guard every Quit goes through; `quits` counts the ends.
struct Started {
    tarq::test::TempDir folder;
    std::unique_ptr<AppBoot> boot;
    std::unique_ptr<MainWindow> window;
    std::unique_ptr<QuitGuard> guard;
    int quits = 0;

    explicit Started(const std::filesystem::path& data = {}) {
        LaunchValues values{{"TARQSkipOnboarding", true}};
        values.emplace("TARQDataDir", (data.empty() ? folder.path() / "data" : data).string());
        boot = std::make_unique<AppBoot>(LaunchOptions(std::move(values)), bootServices,
                                         std::make_shared<platform::InMemoryNotificationCenter>());
        window = std::make_unique<MainWindow>(*boot, SidebarMemory{});
        guard = std::make_unique<QuitGuard>(*boot, window.get(), [this] { ++quits; });
        // A loaded machine's saves may take long; the bound has its own test.
        guard->setSessionSaveWait(std::chrono::minutes(2));
        window->setQuitHandling([this] { guard->requestQuit(); }, [this] { return guard->allowClose(); });
        window->resize(1280, 820);
        // The studios load what they show once they are on screen.
        window->show();
        boot->start();
        EXPECT_TRUE(
            QTest::qWaitFor([&] { return boot->state() == AppBoot::State::ready; }, 120000));
    }
    ~Started() {
        guard.reset();
        window.reset();
        ui::backgroundPool().waitForDone();
        boot.reset();
        // As the next process would: the keyring is not bounded by this window's end.
        ui::DraftStore::endBy(std::nullopt);
    }

    ui::AppModel& model() { return *boot->model(); }
    services::TARQServices& services() { return *boot->services()->container(); }
    WorkflowStudioModel& studio() { return features::workflow::studioModelFor(model(), services()); }
    CodeStudioModel& code() { return features::code::codeStudioModelFor(model()); }
    std::int64_t versions(const std::string& id) {
        return static_cast<std::int64_t>(services().workflows().versions(id).size());
    }
    std::optional<std::string> storedScript() {
        const auto stored = services().store().get<WorkbenchState>(ScriptWorkbenchModel::kCollection,
                                                                   ScriptWorkbenchModel::kDocumentID);
        if (!stored || !stored->buffers.contains("bash"))
            return std::nullopt;
        return stored->buffers.at("bash");
    }

    // Opens the workflow in the studio and changes its description there.
    void editWorkflow(const std::string& id, const std::string& description) {
        model().setSelectedWorkflowID(id);
        model().setSection(AppSection::workflows);
        ASSERT_TRUE(QTest::qWaitFor([&] { return studio().workflowID() == id && studio().document(); }, 30000));
        auto edited = *studio().document();
        edited.metadata.description = description;
        studio().apply(edited);
    }
    // Types into the Scripts tab's Bash buffer.
    void editScript(const QString& text) {
        // The stored workbench is read once the tab shows; typing comes after.
        QSignalSpy restored(&code().scripts(), &ScriptWorkbenchModel::restored);
        model().setSection(AppSection::code);
        code().scripts().setLanguage(features::code::WorkbenchLanguage::bash);
        code().setTab(CodeStudioModel::Tab::scripts);
        features::code::CodeEditorContainer* editor = nullptr;
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                editor = window->findChild<features::code::CodeEditorContainer*>("code.script.editor");
                return editor && editor->isVisible();
            },
            30000));
        ASSERT_TRUE(restored.count() > 0 || restored.wait(30000));
        editor->textView()->setFocus();
        editor->textView()->selectAll();
        QTest::keyClicks(editor->textView(), text);
    }
    // Opens the workflow in the code studio and adds a line to its text.
    void editCode(const std::string& id, const QString& line) {
        model().setSection(AppSection::code);
        code().setTab(CodeStudioModel::Tab::workflows);
        code().workflow().open(id, services());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                const auto& text = code().workflow();
                return text.openID() == id && !text.text().isEmpty() && !text.isDirty();
            },
            30000));
        code().workflow().setText(code().workflow().text() + line);
    }
    void pressQuit() {
        window->show();
        ASSERT_TRUE(ui::test::activate(*window)) << "the window did not become active, so Ctrl+Q is not live";
        QTest::keyClick(window.get(), Qt::Key_Q, Qt::ControlModifier);
    }
    void answer(const char* button) {
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return guard->question() && guard->question()->isVisible(); }, 60000));
        auto* choice = guard->question()->findChild<QPushButton*>(button);
        ASSERT_TRUE(choice) << button;
        choice->click();
    }
    // The end of the session, answered from inside the question it asks;
    // `message` gets the question's text.
    bool endSession(const char* button, QString* message = nullptr) {
        QTimer answering;
        answering.setInterval(20);
        QObject::connect(&answering, &QTimer::timeout, [&] {
            auto* question = guard->question();
            if (!question || !question->isVisible())
                return;
            answering.stop();
            if (message)
                *message = question->findChild<QLabel*>("confirm.message")->text();
            question->findChild<QPushButton*>(button)->click();
        });
        answering.start();
        return guard->commitSession(true);
    }
};

// The visible widget named `name` in the window or one of its sheets.
inline QWidget* shown(Started& app, const char* name) {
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

// Puts the focus in `field` as a click would and types `text` at its end.
inline void typeAtEnd(QWidget* field, const QString& text, bool replace = false) {
    ASSERT_TRUE(ui::test::activate(*field->window()));
    field->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(QTest::qWaitFor([&] { return field->hasFocus(); }, 60000));
    if (replace)
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    else
        QTest::keyClick(field, Qt::Key_End,
                        qobject_cast<QPlainTextEdit*>(field) ? Qt::ControlModifier
                                                             : Qt::NoModifier);
    QTest::keyClicks(field, text);
}

inline QString fieldText(QWidget* field) {
    if (auto* line = qobject_cast<QLineEdit*>(field))
        return line->text();
    if (auto* lines = qobject_cast<QPlainTextEdit*>(field))
        return lines->toPlainText();
    return {};
}

} // namespace tarq::app::fixtures
