#include "features/code/console/ConsoleView.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CodeTextView.h"
#include "features/code/editor/FindBar.h"
#include "features/code/scripts/LanguageAvailability.h"
#include "features/code/scripts/ScriptsView.h"
#include "features/code/scripts/SkillFormView.h"
#include "features/code/tests/ScriptsFixture.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Badges.h"
#include "ui/Banner.h"
#include "ui/PreviewEnvironment.h"
#include "ui/manage/FilePanels.h"
#include "ui/tests/Shots.h"

#include "features/code/engine/ScriptTemplates.h"

#include "core/PathResolver.h"

#include <QApplication>
#include <QLabel>
#include <QPlainTextEdit>

#include <QComboBox>
#include <QLineEdit>
#include <QLayout>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalSpy>
#include <QToolButton>

namespace tarq::features::code {
namespace {

class ScriptsViewTest : public test::ScriptsFixture {
protected:
    void SetUp() override {
        ScriptsFixture::SetUp();
        app = ui::PreviewEnvironment::make(services, false);
        panels = std::make_shared<ui::ScriptedFilePanels>();
    }

    std::unique_ptr<ScriptsView> makeView() {
        auto view = std::make_unique<ScriptsView>(*app, *services, model, console, panels);
        view->resize(1000, 760);
        return view;
    }

    template <class T> static T* find(QWidget& root, const char* name) {
        return root.findChild<T*>(QString::fromLatin1(name));
    }

    // The status line's texts in order, the badge's label among them.
    static QString statusText(QWidget& view) {
        QStringList parts;
        QLayout* line = find<QWidget>(view, "code.script.status")->layout();
        for (int i = 0; i < line->count(); ++i) {
            QWidget* item = line->itemAt(i)->widget();
            if (auto* label = qobject_cast<QLabel*>(item))
                parts << label->text();
            else if (auto* badge = qobject_cast<ui::CapsuleLabel*>(item))
                parts << badge->text();
            else if (auto* button = qobject_cast<QPushButton*>(item))
                parts << button->text();
        }
        return parts.join(u'|');
    }

    // Answers the run's approval card as a person would.
    static bool approveCard(QWidget& view) {
        auto* card = view.findChild<QWidget*>(QStringLiteral("approval.card"));
        if (!card)
            return false;
        if (auto* confirm = card->findChild<QLineEdit*>(QStringLiteral("approval.confirmField")))
            confirm->setText(QStringLiteral("APPROVE"));
        auto* allow = card->findChild<QPushButton*>(QStringLiteral("approval.allowOnce"));
        if (!allow || !allow->isEnabled())
            return false;
        allow->click();
        return true;
    }

    std::unique_ptr<ui::AppModel> app;
    std::shared_ptr<ui::ScriptedFilePanels> panels;
};

TEST_F(ScriptsViewTest, FollowsTheLanguage) {
    auto view = makeView();
    view->show();
    auto* language = find<QComboBox>(*view, "code.script.language");
    auto* targets = find<QLineEdit>(*view, "code.script.targets");
    auto* saveSkill = find<QPushButton>(*view, "code.script.saveSkill");
    struct Row {
        WorkbenchLanguage language;
        bool targets;
        bool skill;
    };
    const Row rows[] = {{WorkbenchLanguage::bash, false, true},
                        {WorkbenchLanguage::python, false, true},
                        {WorkbenchLanguage::applescript, true, false},
                        {WorkbenchLanguage::jxa, true, false},
                        {WorkbenchLanguage::swift, false, false},
                        {WorkbenchLanguage::javascript, false, false}};
    targets->setText("kept");
    Q_EMIT targets->textEdited("kept");
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(rawValue(row.language)));
        language->setCurrentIndex(static_cast<int>(row.language));
        Q_EMIT language->activated(static_cast<int>(row.language));
        EXPECT_EQ(model.language(), row.language);
        EXPECT_EQ(targets->isVisible(), row.targets);
        EXPECT_EQ(saveSkill->isEnabled(), row.skill);
        EXPECT_EQ(saveSkill->toolTip(), row.skill ? "Propose this script as a reusable skill"
                                                  : "Skills can be written in Python or Bash");
        EXPECT_EQ(view->editor()->text().toStdString(), ScriptTemplates::starter(row.language));
        EXPECT_EQ(view->editor()->language(), codeLanguage(row.language));
    }
    EXPECT_EQ(model.targets(), "kept") << "hiding the field keeps its text";
    EXPECT_EQ(statusText(*view), "Console|Run a script to see its output here.");
}

TEST_F(ScriptsViewTest, ALanguageWithoutARunnerIsMarkedBeforeRun) {
    // What this computer has decides Swift and JavaScript; AppleScript and JXA never run on Linux.
    EXPECT_EQ(unavailableReason(WorkbenchLanguage::bash, [](const std::string&) { return false; }), std::nullopt);
    EXPECT_EQ(unavailableReason(WorkbenchLanguage::swift, [](const std::string&) { return true; }), std::nullopt);
    EXPECT_EQ(unavailableReason(WorkbenchLanguage::swift, [](const std::string&) { return false; }),
              "Swift scripts need /usr/bin/swift, which is not present on this computer.");
    EXPECT_EQ(unavailableReason(WorkbenchLanguage::jxa, [](const std::string&) { return true; }),
              "JXA scripts cannot run on this computer: Linux has no runner for them.");

    auto view = makeView();
    view->show();
    auto* language = find<QComboBox>(*view, "code.script.language");
    auto* run = find<QPushButton>(*view, "code.script.run");
    const int applescript = static_cast<int>(WorkbenchLanguage::applescript);
    EXPECT_EQ(language->itemText(applescript), "AppleScript (not available on this computer)");
    EXPECT_EQ(language->itemText(static_cast<int>(WorkbenchLanguage::bash)), "Bash");
    language->setCurrentIndex(applescript);
    Q_EMIT language->activated(applescript);
    EXPECT_FALSE(run->isEnabled());
    EXPECT_EQ(run->toolTip(), "AppleScript scripts cannot run on this computer: Linux has no runner for them.");
    model.editor().replaceAll("display dialog \"hi\"");
    QSignalSpy stored(&model, &ScriptWorkbenchModel::persisted);
    view->run(false); // as Ctrl+R does
    for (int round = 0; round < 3; ++round) {
        ui::backgroundPool().waitForDone(10000);
        QCoreApplication::processEvents();
    }
    EXPECT_EQ(stored.count(), 0) << "the shortcut does not start it either";
    EXPECT_FALSE(model.isRunning());

    const int bash = static_cast<int>(WorkbenchLanguage::bash);
    language->setCurrentIndex(bash);
    Q_EMIT language->activated(bash);
    EXPECT_TRUE(run->isEnabled());
    EXPECT_EQ(run->toolTip(), "");
}

TEST_F(ScriptsViewTest, TemplateReplacesTheBufferAndUndoBringsItBack) {
    auto view = makeView();
    view->show();
    view->editor()->textView()->setFocus();
    QTest::keyClicks(view->editor()->textView(), "echo mine");
    const QString typed = model.text();
    ASSERT_TRUE(typed.contains("echo mine"));
    auto* menu = find<QMenu>(*view, "code.script.templateMenu");
    ASSERT_EQ(menu->actions().size(), 4);
    menu->actions()[1]->trigger();
    EXPECT_EQ(model.text().toStdString(), ScriptTemplates::templates(WorkbenchLanguage::bash)[1].body);
    view->editor()->textView()->undo();
    EXPECT_EQ(model.text(), typed);
}

TEST_F(ScriptsViewTest, BlankRunShowsTheNoticeUntilDismissed) {
    auto view = makeView();
    view->show();
    view->editor()->loadText("  \n");
    model.setText("  \n");
    QTest::mouseClick(find<QPushButton>(*view, "code.script.run"), Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find<ui::Banner>(*view, "code.script.notice"); }, 60000));
    auto* banner = find<ui::Banner>(*view, "code.script.notice");
    EXPECT_EQ(banner->kind(), ui::BannerKind::warning);
    banner->findChild<QPushButton*>()->click();
    EXPECT_FALSE(model.notice());
    QApplication::processEvents();
    EXPECT_FALSE(find<ui::Banner>(*view, "code.script.notice"));
}

TEST_F(ScriptsViewTest, ChoosesTheFolderThroughThePanel) {
    auto view = makeView();
    view->show();
    auto* folderButton = find<QToolButton>(*view, "code.script.folder");
    panels->answer(std::monostate{});
    folderButton->click();
    EXPECT_EQ(model.workingDirectory().toStdString(), work) << "a cancel changes nothing";
    const auto chosen = std::filesystem::path(PathResolver::shared().home());
    panels->answer(chosen);
    folderButton->click();
    ASSERT_EQ(panels->questions().size(), 2u);
    EXPECT_EQ(panels->questions()[1].startingAt, std::filesystem::path(work));
    EXPECT_EQ(model.workingDirectory().toStdString(), chosen.string());
    EXPECT_EQ(find<QLabel>(*view, "code.script.folderPath")->text(), "~");
}

// Run, approve on the card, watch the output, then open the run.
TEST_F(ScriptsViewTest, RunsWaitsForApprovalAndOpensTheRun) {
    auto view = makeView();
    view->show();
    // Shortcuts need the active window.
    view->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(view.get(), 5000));
    view->editor()->textView()->setFocus();
    view->editor()->textView()->selectAll();
    QTest::keyClicks(view->editor()->textView(), "echo streamed; exit 2");
    auto* runSelection = find<QPushButton>(*view, "code.script.runSelection");
    EXPECT_FALSE(runSelection->isEnabled());
    QTest::keyClick(view->editor()->textView(), Qt::Key_R, Qt::ControlModifier);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isRunning(); }, 60000));
    EXPECT_TRUE(find<QPushButton>(*view, "code.script.stop")->isVisible());
    EXPECT_FALSE(find<QPushButton>(*view, "code.script.run")->isVisible());
    EXPECT_FALSE(runSelection->isVisible());
    EXPECT_FALSE(find<QComboBox>(*view, "code.script.language")->isEnabled());
    EXPECT_FALSE(find<QToolButton>(*view, "code.script.folder")->isEnabled());
    EXPECT_FALSE(find<QComboBox>(*view, "code.script.access")->isEnabled());
    EXPECT_TRUE(view->editor()->textView()->isEnabled());

    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return find<QScrollArea>(*view, "code.script.approvals")->isVisible(); }, 30000));
    // Sized from its card, not from the stack before the card came.
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            auto* allow = view->findChild<QPushButton*>(QStringLiteral("approval.allowOnce"));
            return find<QScrollArea>(*view, "code.script.approvals")->height() > 0 && allow &&
                   !allow->visibleRegion().isEmpty();
        },
        60000))
        << "the approval card has no room";
    EXPECT_TRUE(statusText(*view).startsWith("Console|Waiting for approval")) << statusText(*view).toStdString();
    ASSERT_TRUE(approveCard(*view));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isRunning(); }, 60000));
    EXPECT_FALSE(find<QScrollArea>(*view, "code.script.approvals")->isVisible());
    EXPECT_TRUE(statusText(*view).startsWith("Console|Failed|Exit code 2|")) << statusText(*view).toStdString();
    EXPECT_NE(console.plainText().indexOf("streamed"), -1);
    EXPECT_TRUE(find<QPushButton>(*view, "code.script.run")->isVisible());

    find<QPushButton>(*view, "code.script.openRun")->click();
    EXPECT_EQ(app->section(), ui::AppSection::runs);
    EXPECT_EQ(app->selectedRunID(), model.last()->runID);
}

// A double click on Run: its second press lands on Stop, which took Run's
// place under the pointer, and must not end the run just started. Stopped
// while its approval waits, the run says only what a person needs.
TEST_F(ScriptsViewTest, ADoubleClickOnRunDoesNotStopIt) {
    auto view = makeView();
    view->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
    view->editor()->textView()->setFocus();
    view->editor()->textView()->selectAll();
    QTest::keyClicks(view->editor()->textView(), "echo start; sleep 30; echo done");
    auto* run = find<QPushButton>(*view, "code.script.run");
    auto* stop = find<QPushButton>(*view, "code.script.stop");
    const QPoint pointer = run->mapTo(view.get(), run->rect().center());
    QTest::mouseClick(run, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isRunning() && stop->isVisible(); }, 60000));
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            return stop->geometry().contains(stop->parentWidget()->mapFrom(view.get(), pointer));
        },
        60000))
        << "Stop is not where Run was";
    // The rest of the double click, as the window delivers it to the widget now under the pointer.
    const QPoint onStop = stop->mapFrom(view.get(), pointer);
    QTest::mouseDClick(stop, Qt::LeftButton, {}, onStop);
    QTest::mouseRelease(stop, Qt::LeftButton, {}, onStop);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return !model.isRunning() || find<QScrollArea>(*view, "code.script.approvals")->isVisible(); }, 30000));
    ASSERT_TRUE(model.isRunning()) << "the double click stopped the run: " << console.plainText().toStdString();

    // A press of its own stops it; the approval it waited for is withdrawn, and
    // the end says who stopped it.
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isRunning(); }, 30000));
    ASSERT_TRUE(model.last());
    EXPECT_EQ(model.last()->message, "Stopped by you before the script ran.");
    const QString shown = console.plainText();
    EXPECT_NE(shown.indexOf(QStringLiteral("\u25A0 Stopped by you before the script ran. \u00B7 ")), -1) << shown.toStdString();
    EXPECT_EQ(shown.indexOf(QStringLiteral("retry")), -1) << shown.toStdString();
    EXPECT_TRUE(statusText(*view).startsWith("Console|Canceled|")) << statusText(*view).toStdString();
    EXPECT_EQ(services->store().run(model.last()->runID)->errorSummary,
              std::optional<std::string>("Stopped by you before the script ran."));
    // The Scripts tab at the window's usual and smallest sizes, the sidebar left out.
    for (const QSize size : {QSize(1065, 760), QSize(765, 580)}) {
        view->setFixedSize(size);
        for (bool dark : {false, true})
            ui::ShotRenderer::render(*view, size, dark, 0.1,
                                     ui::test::shotsFolder() / ("code-console-stopped-" + std::to_string(size.width()) +
                                                                (dark ? "-dark.png" : "-light.png")));
    }
}

TEST_F(ScriptsViewTest, RunsOnlyTheSelection) {
    auto view = makeView();
    view->show();
    view->editor()->loadText("echo one\necho two\n");
    model.setText("echo one\necho two\n");
    view->editor()->select(TextRange{9, 8});
    auto* runSelection = find<QPushButton>(*view, "code.script.runSelection");
    ASSERT_TRUE(runSelection->isEnabled());
    runSelection->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isRunning(); }, 60000));
    ASSERT_TRUE(finishRun());
    EXPECT_EQ(services->store().run(model.last()->runID)->title, "Script · Bash · 1 line (selection)");
    EXPECT_NE(console.plainText().indexOf("two"), -1);
    EXPECT_EQ(console.plainText().indexOf("\none"), -1);
}

TEST_F(ScriptsViewTest, SkillSheetAddsTestsAndShowsTheVerdict) {
    model.setText("#!/bin/bash\ncat >/dev/null\necho '{\"ok\": true}'\n");
    auto view = makeView();
    view->show();
    find<QPushButton>(*view, "code.script.saveSkill")->click();
    SkillFormView* sheet = view->skillSheet();
    ASSERT_TRUE(sheet);
    EXPECT_EQ(sheet->size(), QSize(640, 640));
    EXPECT_EQ(sheet->form().source(), model.text());
    EXPECT_EQ(sheet->form().runtime(), "bash");
    auto* submit = find<QPushButton>(*sheet, "code.skill.submit");
    EXPECT_EQ(submit->text(), "Analyse and test");
    EXPECT_FALSE(find<QPushButton>(*sheet, "code.skill.openSkills")->isVisibleTo(sheet));
    const auto removeButtons = [&] {
        return sheet->findChildren<QToolButton*>(QStringLiteral("code.skill.removeTest"));
    };
    ASSERT_EQ(removeButtons().size(), 1);
    EXPECT_FALSE(removeButtons()[0]->isEnabled());
    find<QToolButton>(*sheet, "code.skill.addTest")->click();
    QApplication::processEvents();
    ASSERT_EQ(removeButtons().size(), 2);
    EXPECT_TRUE(removeButtons()[0]->isEnabled());
    EXPECT_EQ(sheet->form().tests()[1].name, "test 2");
    removeButtons()[0]->click();
    QApplication::processEvents();
    ASSERT_EQ(sheet->form().tests().size(), 1u);
    EXPECT_FALSE(removeButtons()[0]->isEnabled());

    auto* name = find<QLineEdit>(*sheet, "code.skill.name");
    QTest::keyClicks(name, "Say ok");
    EXPECT_EQ(find<ui::Pill>(*sheet, "code.skill.identifier")->text(), "skill.sayOk");
    QTest::mouseClick(submit, Qt::LeftButton);
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return find<ui::Banner>(*sheet, "code.skill.problems"); }, 60000));
    EXPECT_EQ(sheet->form().problems(),
              std::vector<std::string>{"summary is too short to guide a model"});

    QTest::keyClicks(find<QLineEdit>(*sheet, "code.skill.summary"), "Answers that all is well");
    auto* expected = sheet->findChild<QPlainTextEdit*>(QStringLiteral("code.skill.testExpected"));
    expected->setPlainText(R"({"ok": true})");
    QTest::mouseClick(submit, Qt::LeftButton);
    EXPECT_FALSE(submit->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return sheet->form().draft().has_value(); }, 60000));
    QApplication::processEvents();
    auto* verdict = find<ui::Banner>(*sheet, "code.skill.verdict");
    ASSERT_TRUE(verdict);
    EXPECT_EQ(verdict->kind(), ui::BannerKind::success);
    EXPECT_EQ(submit->text(), "Analyse and test again");
    EXPECT_TRUE(submit->isEnabled());
    EXPECT_FALSE(find<ui::Banner>(*sheet, "code.skill.problems"));
    EXPECT_EQ(sheet->findChildren<QWidget*>(QStringLiteral("code.skill.testResult")).size(), 1);

    find<QPushButton>(*sheet, "code.skill.openSkills")->click();
    EXPECT_EQ(app->section(), ui::AppSection::skills);
    QApplication::processEvents();
    EXPECT_FALSE(view->skillSheet());
}

TEST_F(ScriptsViewTest, EscapeClosesTheSkillSheet) {
    auto view = makeView();
    view->show();
    find<QPushButton>(*view, "code.script.saveSkill")->click();
    ASSERT_TRUE(view->skillSheet());
    QTest::keyClick(view->skillSheet(), Qt::Key_Escape);
    QApplication::processEvents();
    EXPECT_FALSE(view->skillSheet());
    EXPECT_EQ(app->section(), ui::AppSection::dashboard) << "closing goes nowhere";
}

TEST_F(ScriptsViewTest, StoresTheWorkbenchWhenItGoes) {
    auto view = makeView();
    view->show();
    view->editor()->textView()->setFocus();
    QTest::keyClicks(view->editor()->textView(), "echo kept ");
    QSignalSpy persisted(&model, &ScriptWorkbenchModel::persisted);
    view.reset();
    ASSERT_TRUE(persisted.wait(60000));
    const auto stored = services->store().get<WorkbenchState>("code-studio", "workbench");
    ASSERT_TRUE(stored);
    EXPECT_NE(stored->buffers.at("bash").find("echo kept"), std::string::npos);
}

// The run belongs to the model: the view may go (the tab switched) before
// the workbench is stored, and the run still starts and ends.
TEST_F(ScriptsViewTest, RunStartsAlthoughTheViewGoesBeforeTheWorkbenchIsStored) {
    auto view = makeView();
    view->show();
    model.setText("echo after the view");
    find<QPushButton>(*view, "code.script.run")->click();
    view.reset();
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isRunning() || model.last(); }, 60000))
        << "the run never started";
    ASSERT_TRUE(finishRun());
    ASSERT_TRUE(model.last());
    EXPECT_EQ(model.last()->status, RunStatus::succeeded) << model.last()->message;
    EXPECT_NE(console.plainText().indexOf("after the view"), -1);
    EXPECT_FALSE(model.notice());
    const auto stored = services->store().get<WorkbenchState>("code-studio", "workbench");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->buffers.at("bash"), "echo after the view") << "stored before the run";
}

// A run asked for while one already runs does not start, and says so.
TEST_F(ScriptsViewTest, ARequestedRunThatCannotStartSaysWhy) {
    ASSERT_TRUE(model.requestRun("echo first", false, QString::fromStdString(work), *services, console));
    EXPECT_FALSE(model.requestRun("echo again", false, QString::fromStdString(work), *services, console))
        << "one request at a time";
    ASSERT_TRUE(QTest::qWaitFor([&] { return model.isRunning(); }, 60000));
    // A run started directly while a second request waits for its store.
    ASSERT_TRUE(finishRun());
    ASSERT_TRUE(model.requestRun("echo second", false, QString::fromStdString(work), *services, console));
    ASSERT_TRUE(start("echo direct"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !model.isRunRequested(); }, 60000));
    ASSERT_TRUE(model.notice());
    EXPECT_EQ(model.notice()->text, "Another script is running, so this one did not start.");
    ASSERT_TRUE(finishRun());
}

} // namespace
} // namespace tarq::features::code
