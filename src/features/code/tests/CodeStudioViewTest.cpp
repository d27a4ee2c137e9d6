// The Code section's screens over a real services container: their states by
// objectName and text, renders in light and dark, and a drive as a user would.

#include "features/code/studio/CodeStudioView.h"
#include "features/code/editor/CodeEditor.h"
#include "features/code/editor/CodeEditorContainer.h"
#include "features/code/editor/CompletionList.h"
#include "features/code/editor/DiffView.h"
#include "features/code/editor/HoverCardView.h"
#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/scripts/ScriptWorkbenchModel.h"
#include "features/code/scripts/ScriptsTab.h"
#include "features/code/source/ProblemsList.h"
#include "features/code/source/WorkflowCodeView.h"
#include "features/code/studio/DiffPanel.h"
#include "features/code/studio/ToolDocCard.h"
#include "features/code/tests/SourceFixture.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/PreviewEnvironment.h"
#include "ui/SegmentedControl.h"
#include "ui/tests/Shots.h"

#include "workflow/document/BuiltInWorkflows.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace tarq::features::code::test {
namespace {

const QString kTwoErrors =
    workflowText("fresh", "Fresh", "    - id: two\n      tool: nowhere.at.all\n    - id: list\n      set: {a: 1}\n");

class StudioFixture : public SourceFixture {
protected:
    void SetUp() override {
        SourceFixture::SetUp();
        app = ui::PreviewEnvironment::make(services, false);
    }
    void TearDown() override {
        view.reset();
        ui::backgroundPool().waitForDone();
        QApplication::processEvents();
        app.reset();
        SourceFixture::TearDown();
    }

    CodeStudioModel& shared() { return codeStudioModelFor(*app); }
    WorkflowCodeModel& workflowModel() { return shared().workflow(); }

    CodeStudioView& show(QSize size = {1100, 720}) {
        workflowModel().setDebounceMilliseconds(30);
        view = std::make_unique<CodeStudioView>(shared(), *app, *services);
        view->resize(size);
        view->show();
        view->activateWindow();
        (void)QTest::qWaitForWindowActive(view.get(), 3000);
        EXPECT_TRUE(eventually([&] { return workflowModel().hasLoaded(); }));
        return *view;
    }

    template <class T> T* find(const char* name) const { return view->findChild<T*>(name); }

    void renderStudio(const std::string& name, double settle = 0.2) {
        for (bool dark : {false, true}) {
            auto studioView = std::make_unique<CodeStudioView>(shared(), *app, *services);
            studioView->setMinimumSize(1100, 720);
            ui::ShotRenderer::render(*studioView, {1100, 720}, dark, settle,
                                     ui::test::shotsFolder() / (name + (dark ? "-dark.png" : "-light.png")));
        }
    }

    void openShared(const std::string& id) {
        bool done = false;
        workflowModel().open(id, *services, [&](WorkflowCodeModel::OpenEnd) { done = true; });
        ASSERT_TRUE(eventually([&] { return done; }));
    }

    bool settled() { return !workflowModel().isValidating() && !workflowModel().isSaving(); }

    // A shown tab on an untitled starter text, focused, the caret at its end;
    // null when the text did not arrive.
    CodeTextView* showStarterWithCaretAtTheEnd() {
        show();
        const QString starter = QString::fromStdString(WorkflowSnippets::starter());
        view->workflowView()->controller().request(PendingOpen{PendingOpen::New{starter}});
        if (!eventually([&] { return workflowModel().text() == starter && settled(); }))
            return nullptr;
        CodeTextView* text = view->workflowView()->editor()->textView();
        text->setFocus();
        text->setSelectedRange({text->textLength(), 0});
        return text;
    }

    std::unique_ptr<ui::AppModel> app;
    std::unique_ptr<CodeStudioView> view;
};

// + › Daily report while daily-report exists: a new workflow, never version 2
// of the stored one; an untitled text that takes a stored id is refused.
TEST_F(StudioFixture, ANewWorkflowFromAnExampleNeverSavesOverAStoredOne) {
    const auto example = workflow::BuiltInWorkflows::workflow("daily-report");
    ASSERT_TRUE(example);
    store(QString::fromStdString(example->yaml));
    show();
    ASSERT_TRUE(eventually([&] { return workflowModel().workflows().size() == 2; }));
    const auto choose = [&](const QString& title) {
        auto* menu = find<QMenu>("code.workflow.newMenu");
        const auto actions = menu->actions();
        const auto found = std::ranges::find(actions, title, &QAction::text);
        ASSERT_NE(found, actions.end()) << title.toStdString();
        (*found)->trigger();
    };
    const auto save = [&] {
        std::optional<std::optional<services::SavedWorkflow>> result;
        workflowModel().save({}, [&](auto saved) { result = std::move(saved); });
        EXPECT_TRUE(eventually([&] { return result.has_value(); }));
        return result.value_or(std::nullopt);
    };
    choose("Daily report");
    ASSERT_TRUE(eventually([&] { return workflowModel().isUntitled() && settled(); }));
    EXPECT_EQ(find<QLabel>("code.workflow.title")->text(), "Daily report");
    EXPECT_TRUE(workflowModel().text().contains("\n  id: daily-report-2\n")) << workflowModel().text().toStdString();
    // Only that line changed: the example's comments and layout stay.
    EXPECT_EQ(QString(workflowModel().text()).replace("daily-report-2", "daily-report"),
              QString::fromStdString(example->yaml));
    const auto saved = save();
    ASSERT_TRUE(saved) << (workflowModel().notice() ? workflowModel().notice()->text.toStdString() : "");
    EXPECT_EQ(saved->id, "daily-report-2");
    EXPECT_EQ(saved->version, 1);
    EXPECT_EQ(services->workflows().versions("daily-report").size(), 1u);
    EXPECT_EQ(find<QLabel>("code.workflow.title")->text(), "Daily report");

    // A blank text is untitled, called by the name its text gives; typed over a stored id it is
    // refused before anything is written.
    choose("Blank workflow");
    ASSERT_TRUE(eventually([&] { return workflowModel().isUntitled() && settled(); }));
    EXPECT_EQ(find<QLabel>("code.workflow.title")->text(), "New workflow");
    EXPECT_EQ(view->workflowView()->controller().discardTitle().toStdString(),
              "Discard the unsaved changes to New workflow?");
    workflowModel().setText(workflowText("tidy", "Mine"));
    EXPECT_FALSE(save());
    ASSERT_TRUE(workflowModel().notice());
    EXPECT_EQ(workflowModel().notice()->text.toStdString(),
              "A workflow with the id \u201Ctidy\u201D already exists. Nothing was saved: give this text its own id "
              "under metadata to save it as a new workflow.");
    EXPECT_EQ(services->workflows().versions("tidy").size(), 1u);
    EXPECT_TRUE(workflowModel().isUntitled());
}

TEST_F(StudioFixture, ShowsTheEmptyStateThenTheEditorWithItsProblems) {
    show();
    EXPECT_EQ(find<QWidget>("code.workflow.sidebar")->width(), 210);
    EXPECT_TRUE(eventually([&] { return find<QWidget>("code.workflow.empty")->isVisible(); }));
    EXPECT_TRUE(find<QListView>("code.workflow.list")->isVisible());
    EXPECT_EQ(find<QListView>("code.workflow.list")->model()->rowCount(), 1);

    view->workflowView()->controller().request(PendingOpen{PendingOpen::New{kTwoErrors}});
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().errorCount() == 2; }));
    EXPECT_EQ(find<QWidget>("code.bottom")->height(), 190);
    EXPECT_EQ(find<QLabel>("code.workflow.title")->text(), "Untitled workflow");
    EXPECT_EQ(find<QLabel>("code.workflow.subtitle")->text(), "Not saved yet");
    EXPECT_TRUE(find<QWidget>("code.workflow.unsaved")->isVisible());
    EXPECT_FALSE(find<QWidget>("code.workflow.openVisual")->isVisible());
    EXPECT_EQ(find<ui::SegmentedControl>("code.bottom.tab")->button(0)->text(),
              QStringLiteral("Problems (%1)").arg(workflowModel().diagnostics().size())); // every severity
    EXPECT_EQ(find<QLabel>("code.workflow.status.errors.text")->text(), "Errors: 2");
    EXPECT_FALSE(find<QWidget>("code.workflow.status.clear")->isVisible());

    // A click on a problem moves the caret to it.
    auto* problems = find<QListView>("code.problems");
    ASSERT_TRUE(problems->isVisible());
    const QModelIndex first = problems->model()->index(0, 0);
    const EditorDiagnostic expected = workflowModel().diagnostics().front();
    QTest::mouseClick(problems->viewport(), Qt::LeftButton, {}, problems->visualRect(first).center());
    CodeEditorContainer* editor = view->workflowView()->editor();
    ASSERT_TRUE(eventually([&] { return workflowModel().editor().cursorLine() == expected.line; }));
    EXPECT_TRUE(editor->textView()->hasFocus());
}

// A step of no kind is listed with the unknown key on its own line, and the
// text's other errors with it: nothing waits for that step to be mended.
TEST_F(StudioFixture, AStepOfNoKindIsListedWithEveryOtherError) {
    show();
    const QString text = workflowText("trip", "Trip",
                                      "    - id: a\n      needs: [b]\n      notify: \"${{ steps.b.output. }}\"\n"
                                      "    - id: b\n      needs: [a]\n      notify: done\n"
                                      "    - id: c\n      teleport: moon\n");
    view->workflowView()->controller().request(PendingOpen{PendingOpen::New{text}});
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().errorCount() == 4; }))
        << workflowModel().errorCount();
    std::vector<std::string> codes;
    for (const EditorDiagnostic& each : workflowModel().diagnostics())
        if (each.severity == EditorDiagnostic::Severity::error)
            codes.push_back(each.code + " " + std::to_string(each.line));
    EXPECT_EQ(codes, (std::vector<std::string>{"dependency-cycle 13", "expression-syntax 14",
                                               "invalid-step-kind 18", "unknown-field 19"}));
    EXPECT_EQ(find<QLabel>("code.workflow.status.errors.text")->text(), "Errors: 4");
    renderStudio("code-step-of-no-kind");
}

// Both ways to start from nothing give the starter text, and the starter
// checks clean against the registered tools.
TEST_F(StudioFixture, NewWorkflowsStartFromTheStarterText) {
    show();
    const QString starter = QString::fromStdString(WorkflowSnippets::starter());
    const std::vector<std::pair<const char*, std::function<void()>>> starts{
        {"the empty state's button",
         [&] {
             auto* button = find<QWidget>("code.workflow.empty")->findChild<QPushButton*>("empty.action");
             ASSERT_NE(button, nullptr);
             QTest::mouseClick(button, Qt::LeftButton);
         }},
        {"the menu's first entry", [&] { find<QMenu>("code.workflow.newMenu")->actions().front()->trigger(); }},
    };
    for (const auto& [label, start] : starts) {
        workflowModel().close();
        ASSERT_TRUE(eventually([&] { return find<QWidget>("code.workflow.empty")->isVisible(); })) << label;
        start();
        ASSERT_TRUE(eventually([&] { return workflowModel().text() == starter && settled(); })) << label;
        EXPECT_EQ(view->workflowView()->editor()->text(), starter) << label;
        EXPECT_EQ(workflowModel().errorCount(), 0) << label;
        EXPECT_EQ(workflowModel().warningCount(), 0) << label;
    }
}

// Emptied with a select-all and a deleting key, a new text keeps its editor and
// its undo, and the emptied text reads as one error both in the status line and
// in a saved workflow's refused save.
TEST_F(StudioFixture, AnEmptiedTextKeepsItsEditorAndOneWordingForTheEmptyText) {
    const std::vector<std::pair<const char*, QKeyCombination>> clears{
        {"Delete", Qt::Key_Delete},
        {"BackSpace", Qt::Key_Backspace},
        {"Ctrl+X", Qt::CTRL | Qt::Key_X}};
    CodeTextView* text = showStarterWithCaretAtTheEnd();
    ASSERT_TRUE(text);
    for (const auto& [label, key] : clears) {
        SCOPED_TRACE(label);
        QTest::keyClicks(text, "# mine");
        const QString typed = workflowModel().text();
        QTest::keyClick(text, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(text, key.key(), key.keyboardModifiers());
        ASSERT_TRUE(eventually([&] {
            return workflowModel().text().isEmpty() && settled() &&
                   workflowModel().errorCount() == 1;
        }));
        EXPECT_FALSE(find<QWidget>("code.workflow.empty")->isVisible());
        EXPECT_TRUE(text->isVisible());
        EXPECT_EQ(find<QLabel>("code.workflow.status.errors.text")->text(), "Errors: 1");
        EXPECT_FALSE(find<QWidget>("code.workflow.status.clear")->isVisible());
        QTest::keyClick(text, Qt::Key_Z, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return workflowModel().text() == typed; }));
        EXPECT_EQ(text->text(), typed);
        text->setSelectedRange({text->textLength(), 0});
    }

    view->workflowView()->controller().request(PendingOpen{PendingOpen::Workflow{"tidy"}});
    view->workflowView()->controller().discard(); // the typed text, as the question asks
    ASSERT_TRUE(eventually([&] { return workflowModel().openID() == "tidy" && settled(); }));
    workflowModel().setText({});
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().errorCount() == 1; }));
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return workflowModel().notice() && settled(); }));
    EXPECT_EQ(workflowModel().notice()->text.toStdString(),
              "Not saved: fix the 1 error listed under Problems first.");
    EXPECT_EQ(workflowModel().diagnostics().front().message, "The workflow is empty.");
    EXPECT_TRUE(text->isVisible());
    EXPECT_EQ(services->workflows().versions("tidy").size(), 1u);
}

TEST_F(StudioFixture, StaleBannerAsksBeforeLoadingTheNewerVersion) {
    show();
    view->workflowView()->controller().request(PendingOpen{PendingOpen::Workflow{"tidy"}});
    ASSERT_TRUE(eventually([&] { return workflowModel().openID() == "tidy" && settled(); }));
    workflowModel().setText(workflowModel().text() + "# mine\n");
    store(workflowText("tidy", "Tidy elsewhere"));
    app->refreshShared();
    ASSERT_TRUE(eventually([&] { return workflowModel().staleNotice() == 2; }));
    auto* stale = find<ui::Banner>("code.workflow.stale");
    ASSERT_TRUE(eventually([&] { return (stale = find<ui::Banner>("code.workflow.stale")) != nullptr; }));
    EXPECT_TRUE(stale->findChildren<QLabel*>().size() >= 1);
    view->workflowView()->controller().askReload();
    EXPECT_TRUE(view->workflowView()->controller().pendingOpen());
    view->workflowView()->controller().discard();
    ASSERT_TRUE(eventually([&] { return workflowModel().storedVersion() == 2 && !workflowModel().isDirty(); }));
    EXPECT_FALSE(workflowModel().staleNotice());
}

TEST_F(StudioFixture, VersionComparisonOffersOnlyClose) {
    store(workflowText("tidy", "Second"));
    show();
    view->workflowView()->controller().request(PendingOpen{PendingOpen::Workflow{"tidy"}});
    ASSERT_TRUE(eventually([&] { return workflowModel().versions().size() == 2; }));
    view->workflowView()->showCompare();
    auto* from = find<QWidget>("code.workflow.compare.from");
    ASSERT_TRUE(from);
    QTest::mouseClick(view->workflowView()->findChild<QPushButton*>("code.workflow.compare.show"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->diffPanel() != nullptr; }));
    EXPECT_EQ(view->diffPanel()->presentation().title, "Version 1 compared with version 2");
    EXPECT_EQ(view->diffPanel()->findChild<QPushButton*>("code.diff.close")->text(), "Close");
    EXPECT_EQ(view->diffPanel()->findChild<QPushButton*>("code.diff.accept"), nullptr);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return view->diffPanel() == nullptr; }));
}

// Driven as a user would: a new workflow, an error typed, found under
// Problems, fixed, saved with Ctrl+S, switched to JSON and undone.
TEST_F(StudioFixture, DriveNewWorkflowSaveSwitchAndUndo) {
    show();
    // The menu's first entry, "Blank workflow" (a click would run the menu's own loop).
    auto* menu = find<QMenu>("code.workflow.newMenu");
    ASSERT_EQ(menu->actions().front()->text(), "Blank workflow");
    menu->actions().front()->trigger();
    ASSERT_TRUE(eventually(
        [&] { return workflowModel().text() == QString::fromStdString(WorkflowSnippets::starter()) && settled(); }));

    CodeEditorContainer* editor = view->workflowView()->editor();
    CodeTextView* text = editor->textView();
    text->setFocus();
    // The cursor at the end of "path: ${{ params.folder }}", then a step typed.
    text->setSelectedRange({text->textLength(), 0});
    QTest::keyClicks(text, "    - id: broken");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "tool: no.such.tool");
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().errorCount() >= 1; }));
    auto* problems = find<QListView>("code.problems");
    ASSERT_TRUE(eventually([&] { return problems->isVisible() && problems->model()->rowCount() >= 1; }));
    const int errorLine = workflowModel().diagnostics().front().line;
    QTest::mouseClick(problems->viewport(), Qt::LeftButton, {},
                      problems->visualRect(problems->model()->index(0, 0)).center());
    ASSERT_TRUE(eventually([&] { return workflowModel().editor().cursorLine() == errorLine; }));

    // Fixed: the step sets a variable instead.
    const QString typed = workflowModel().text();
    const qsizetype at = typed.indexOf("tool: no.such.tool");
    text->setSelectedRange({at, 18});
    QTest::keyClicks(text, "set: {a: 1}");
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().errorCount() == 0; }));
    QTest::keyClick(text, Qt::Key_S, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return workflowModel().notice() && settled(); }));
    EXPECT_EQ(workflowModel().notice()->text, "Saved version 1.");
    auto* list = find<QListView>("code.workflow.list");
    EXPECT_TRUE(eventually([&] { return list->model()->rowCount() == 2; }));
    EXPECT_EQ(app->selectedWorkflowID(), "new-workflow");

    // JSON through the picker, accepted, then undone.
    const QString yaml = workflowModel().text();
    QTest::mouseClick(find<ui::SegmentedControl>("code.workflow.formatPicker")->button(1), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->diffPanel() != nullptr; }));
    EXPECT_EQ(view->diffPanel()->presentation().title, "Switch to JSON");
    EXPECT_EQ(find<ui::SegmentedControl>("code.workflow.formatPicker")->currentIndex(), 0);
    QTest::mouseClick(view->diffPanel()->findChild<QPushButton*>("code.diff.accept"), Qt::LeftButton);
    ASSERT_TRUE(eventually([&] { return view->diffPanel() == nullptr && workflowModel().text().startsWith("{"); }));
    EXPECT_EQ(workflowModel().format(), workflow::WorkflowFormat::json);
    EXPECT_EQ(find<ui::SegmentedControl>("code.workflow.formatPicker")->currentIndex(), 1);
    EXPECT_EQ(text->selectedRange(), (TextRange{0, 0}));
    QTest::mouseClick(find<QToolButton>("code.workflow.undo"), Qt::LeftButton);
    EXPECT_EQ(workflowModel().text(), yaml);
}

// Ctrl+Space after "tool: " offers the registered tools; a snippet from the
// menu goes in re-indented and comes out again with one undo.
TEST_F(StudioFixture, CompletesAToolIdAndInsertsASnippetAsOneEdit) {
    const QString starter = QString::fromStdString(WorkflowSnippets::starter());
    CodeTextView* text = showStarterWithCaretAtTheEnd();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(text, "    - id: more");
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClicks(text, "tool: ");
    QTest::keyClick(text, Qt::Key_Space, Qt::ControlModifier);
    CompletionList* popup = view->workflowView()->codeEditor()->completionList();
    ASSERT_TRUE(eventually([&] { return popup->isVisible(); }));
    const std::vector<CompletionItem> items = workflowModel().editor().completion()->items;
    const auto listed = std::ranges::find(items, std::u16string(u"filesystem.list"), &CompletionItem::label);
    ASSERT_NE(listed, items.end());
    for (const auto& item : items)
        EXPECT_EQ(item.kind, CompletionItem::Kind::tool) << QString::fromStdU16String(item.label).toStdString();
    workflowModel().editor().acceptCompletion(static_cast<int>(listed - items.begin()));
    EXPECT_TRUE(workflowModel().text().endsWith("\n      tool: filesystem.list")) << workflowModel().text().toStdString();
    EXPECT_FALSE(popup->isVisible());

    // The snippet menu: every step kind, then the patterns.
    QMenu* menu = find<QToolButton>("code.workflow.snippets")->menu();
    QStringList shown;
    for (QAction* action : menu->actions())
        shown << (action->isSeparator() ? "[" + action->text() + "]" : action->objectName());
    QStringList expected{"[Steps]"};
    for (const auto& snippet : WorkflowSnippets::stepKinds())
        expected << QString::fromStdString(snippet.id);
    expected << "[Patterns]";
    for (const auto& snippet : WorkflowSnippets::patterns())
        expected << QString::fromStdString(snippet.id);
    EXPECT_EQ(shown, expected);

    // On a blank line indented like the steps, the body takes that indentation.
    workflowModel().editor().replace({text->textLength(), 0}, "\n    ");
    const QString before = workflowModel().text();
    QAction* toolStep = menu->findChild<QAction*>("tool");
    ASSERT_NE(toolStep, nullptr);
    toolStep->trigger();
    QString body = QString::fromStdString(WorkflowSnippets::stepKinds().front().body);
    body.replace("\n", "\n    ");
    EXPECT_EQ(workflowModel().text(), before + body + "\n");
    EXPECT_TRUE(text->hasFocus());
    QTest::mouseClick(find<QToolButton>("code.workflow.undo"), Qt::LeftButton);
    EXPECT_EQ(workflowModel().text(), before);
}

// The document and its undo history stay with the model while no screen
// shows it: undone while hidden, redone on the next screen.
TEST_F(StudioFixture, TheEditHistoryOutlivesTheScreen) {
    const QString starter = QString::fromStdString(WorkflowSnippets::starter());
    CodeTextView* text = showStarterWithCaretAtTheEnd();
    ASSERT_NE(text, nullptr);
    QTest::keyClicks(text, "# kept");
    const QString typed = workflowModel().text();
    ASSERT_EQ(typed, starter + "# kept");

    view.reset();
    ASSERT_FALSE(workflowModel().editor().isAttached());
    for (int i = 0; i < 10 && workflowModel().text() != starter; ++i)
        workflowModel().editor().undo();
    EXPECT_EQ(workflowModel().text(), starter);

    show();
    EXPECT_EQ(view->workflowView()->editor()->text(), starter);
    while (workflowModel().text() != typed && workflowModel().text().size() < typed.size()) {
        const QString was = workflowModel().text();
        QTest::mouseClick(find<QToolButton>("code.workflow.redo"), Qt::LeftButton);
        ASSERT_NE(workflowModel().text(), was) << "redo did nothing";
    }
    EXPECT_EQ(workflowModel().text(), typed);
    EXPECT_EQ(view->workflowView()->editor()->text(), typed);
}

TEST_F(StudioFixture, TheHeaderSwitchesTabsAndTheAssistantColumn) {
    show();
    EXPECT_EQ(find<QLabel>("code.title")->text(), "Code Studio");
    EXPECT_EQ(find<QLabel>("code.subtitle")->text(), "The source of your workflows, and a workbench for scripts.");
    auto* tabs = find<ui::SegmentedControl>("code.tab");
    EXPECT_EQ(tabs->button(0)->text(), "Workflows");
    EXPECT_EQ(tabs->button(1)->text(), "Scripts");

    // Off at first: the content takes the whole width.
    auto* toggle = find<QToolButton>("code.assistant.toggle");
    auto* column = find<QWidget>("code.assistant");
    auto* content = find<QWidget>("code.content");
    EXPECT_FALSE(column->isVisible());
    const int wide = content->width();
    QTest::mouseClick(toggle, Qt::LeftButton);
    EXPECT_TRUE(shared().showAssistant());
    ASSERT_TRUE(eventually([&] { return column->isVisible() && content->width() == wide - 300 - 12; }));
    EXPECT_EQ(column->width(), 300);
    EXPECT_TRUE(column->findChild<QWidget*>("code.assistant.panel")->isVisible());

    // Another panel given later takes the first one's place.
    auto* panel = new QLabel("assistant");
    panel->setObjectName("given");
    view->setAssistantPanel(panel);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(column->findChild<QWidget*>("code.assistant.panel"), nullptr);
    EXPECT_EQ(panel->parentWidget(), column);
    EXPECT_TRUE(panel->isVisible());

    // The choice outlives the screen, as the model does.
    view.reset();
    show();
    EXPECT_TRUE(find<QToolButton>("code.assistant.toggle")->isChecked());
    EXPECT_TRUE(find<QWidget>("code.assistant")->isVisible());
    QTest::mouseClick(find<QToolButton>("code.assistant.toggle"), Qt::LeftButton);
    EXPECT_FALSE(shared().showAssistant());
    EXPECT_FALSE(find<QWidget>("code.assistant")->isVisible());
    ASSERT_TRUE(eventually([&] { return find<QWidget>("code.content")->width() == wide; }));

    tabs = find<ui::SegmentedControl>("code.tab");
    QTest::mouseClick(tabs->button(1), Qt::LeftButton);
    EXPECT_EQ(shared().tab(), CodeStudioModel::Tab::scripts);
}

// Too narrow for the workflow list beside the assistant, the list folds away
// and the toolbar puts the way to the Workflow Studio into its More menu;
// hiding the assistant brings the list back, and so does the room.
TEST_F(StudioFixture, TheListFoldsAwayBesideTheAssistantInANarrowWindow) {
    workflowModel().setDebounceMilliseconds(30);
    // In a window, as in the app, which gives the studio what it asks.
    QWidget window;
    auto* column = new QVBoxLayout(&window);
    column->setContentsMargins(0, 0, 0, 0);
    auto* studio = new CodeStudioView(shared(), *app, *services, &window);
    column->addWidget(studio);
    window.resize(1100, 720);
    window.show();
    ASSERT_TRUE(eventually([&] { return workflowModel().hasLoaded(); }));
    QWidget* list = studio->findChild<QWidget*>("code.workflow.sidebar")->parentWidget();
    QWidget* assistant = studio->findChild<QWidget*>("code.assistant");
    QWidget* editor = studio->findChild<QWidget*>("code.workflow.editorPanel");
    QWidget* openVisual = studio->findChild<QWidget*>("code.workflow.openVisual");
    auto* toggle = studio->findChild<QToolButton*>("code.assistant.toggle");
    const auto shown = [&] {
        return std::string(list->isVisible() ? "list " : "") +
               (assistant->isVisible() ? "assistant" : "");
    };
    const auto settled = [&] {
        for (int level = 0; level < 12; ++level)
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    };

    // With no workflow open the empty state keeps its room too: it is not
    // squeezed to the little its lines need when wrapped word by word.
    QTest::mouseClick(toggle, Qt::LeftButton);
    settled();
    window.resize(16 + list->minimumSizeHint().width() + 12 + 200 + 12 +
                      assistant->minimumSizeHint().width() + 16,
                  720);
    settled();
    EXPECT_EQ(shown(), "assistant");
    QTest::mouseClick(toggle, Qt::LeftButton);
    window.resize(1100, 720);
    openShared("tidy");
    ASSERT_TRUE(eventually([&] { return editor->isVisible() && openVisual->isVisible(); }));
    QTest::mouseClick(toggle, Qt::LeftButton);
    settled();
    EXPECT_EQ(shown(), "list assistant");
    const int unfolded = 16 + list->minimumSizeHint().width() + 12 +
                         editor->minimumSizeHint().width() + 12 +
                         assistant->minimumSizeHint().width() + 16;

    const int narrow = studio->minimumSizeHint().width();
    EXPECT_LT(narrow, unfolded - list->minimumSizeHint().width())
        << "the studio asks without the list";
    window.resize(narrow, 720);
    settled();
    EXPECT_EQ(studio->width(), narrow);
    EXPECT_EQ(shown(), "assistant");
    EXPECT_GE(editor->width(), editor->minimumSizeHint().width());
    EXPECT_FALSE(openVisual->isVisible());
    auto* more = studio->findChild<QToolButton*>("code.workflow.more");
    ASSERT_TRUE(more && more->isVisible());
    Q_EMIT more->menu()->aboutToShow();
    QStringList offered;
    for (QAction* action : more->menu()->actions())
        offered << action->text();
    EXPECT_TRUE(offered.contains("Open in Workflow Studio")) << offered.join(", ").toStdString();

    QTest::mouseClick(toggle, Qt::LeftButton);
    settled();
    EXPECT_EQ(shown(), "list ") << "without the assistant the list has room";
    QTest::mouseClick(toggle, Qt::LeftButton);
    settled();
    EXPECT_EQ(shown(), "assistant") << "the assistant asked for again takes the list's place";
    window.resize(1100, 720);
    settled();
    EXPECT_EQ(shown(), "list assistant");
    EXPECT_TRUE(openVisual->isVisible());
}

// The review stays in place of the content whatever tab is chosen meanwhile.
TEST_F(StudioFixture, ADiffOnReviewStaysWhileTheTabChanges) {
    show();
    workflowModel().startNew(workflowText("tidy"));
    shared().requestFormat(workflow::WorkflowFormat::json);
    ASSERT_TRUE(view->diffPanel());
    auto* content = find<QStackedWidget>("code.content");
    shared().setTab(CodeStudioModel::Tab::scripts);
    EXPECT_EQ(content->currentWidget(), view->diffPanel());
    EXPECT_EQ(find<ui::SegmentedControl>("code.tab")->currentIndex(), 1);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return view->diffPanel() == nullptr; }));
    EXPECT_NE(content->currentWidget(), nullptr);
    EXPECT_EQ(workflowModel().format(), workflow::WorkflowFormat::yaml);
}

// Alt+click is often the window manager's, so Ctrl+click opens the card too;
// a click on anything but a tool id closes it, and so does its close button.
TEST_F(StudioFixture, AltOrCtrlClickOnAToolIdOpensItsCardOverTheEditor) {
    show();
    view->workflowView()->controller().request(PendingOpen{PendingOpen::New{workflowText("fresh")}});
    ASSERT_TRUE(eventually([&] { return settled() && workflowModel().text().contains("filesystem.list"); }));
    CodeTextView* text = view->workflowView()->editor()->textView();
    const auto pointAt = [&](qsizetype offset) {
        QTextCursor cursor(text->document());
        cursor.setPosition(static_cast<int>(offset));
        return text->cursorRect(cursor).center() + QPoint(2, 0);
    };
    const QPoint onTool = pointAt(workflowModel().text().indexOf("filesystem.list") + 3);
    const QPoint elsewhere = pointAt(workflowModel().text().indexOf("metadata") + 2);
    for (const auto modifier : {Qt::AltModifier, Qt::ControlModifier}) {
        QTest::mouseClick(text->viewport(), Qt::LeftButton, modifier, onTool);
        ASSERT_TRUE(shared().toolDoc()) << modifier;
        EXPECT_EQ(shared().toolDoc()->identifier, "filesystem.list");
        ToolDocCard* card = view->workflowView()->toolDoc();
        ASSERT_TRUE(card);
        EXPECT_TRUE(card->isVisible());
        const QWidget* editor = view->workflowView()->codeEditor();
        EXPECT_EQ(card->parentWidget(), editor);
        EXPECT_EQ(card->geometry().topRight(), QPoint(editor->width() - 16 - 1, 16));
        QTest::mouseClick(text->viewport(), Qt::LeftButton, modifier, elsewhere);
        EXPECT_FALSE(shared().toolDoc()) << modifier;
        EXPECT_TRUE(eventually([&] { return view->workflowView()->toolDoc() == nullptr; }));
    }
    // A plain click is an ordinary click; the close button closes the card.
    QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, onTool);
    EXPECT_FALSE(shared().toolDoc());
    QTest::mouseClick(text->viewport(), Qt::LeftButton, Qt::ControlModifier, onTool);
    ASSERT_TRUE(view->workflowView()->toolDoc());
    QTest::mouseClick(view->workflowView()->toolDoc()->findChild<QToolButton*>("code.toolDoc.close"), Qt::LeftButton);
    EXPECT_FALSE(shared().toolDoc());
    EXPECT_TRUE(eventually([&] { return view->workflowView()->toolDoc() == nullptr; }));
}

// A key completed and Return starts the next key; the list an expression opens
// ends with its closing braces; the hint names the click every desktop leaves
// to the editor; a card near the bottom edge opens above its line.
TEST_F(StudioFixture, CompletionsEndWithTheirTextAndCardsStayInsideTheEditor) {
    show({1400, 720});
    view->workflowView()->controller().request(PendingOpen{PendingOpen::New{QString()}});
    CodeTextView* text = view->workflowView()->editor()->textView();
    ASSERT_TRUE(eventually([&] { return text->isVisible(); }));
    text->setFocus();
    CompletionList* popup = view->workflowView()->codeEditor()->completionList();
    QTest::keyClicks(text, "a");
    QTest::keyClick(text, Qt::Key_Space, Qt::ControlModifier);
    ASSERT_TRUE(eventually([&] { return popup->isVisible(); }));
    QTest::keyClick(text, Qt::Key_Return);
    QTest::keyClick(text, Qt::Key_Return);
    EXPECT_EQ(workflowModel().text(), "apiVersion: tarqsys/v1\n");
    EXPECT_EQ(workflowModel().editor().cursorColumn(), 1);

    QTest::keyClicks(text, "x: ${{ p");
    ASSERT_TRUE(eventually([&] { return popup->isVisible(); }))
        << "opens by itself in an expression";
    QTest::keyClicks(text, "arams.a }}");
    EXPECT_TRUE(workflowModel().text().endsWith("x: ${{ params.a }}"))
        << workflowModel().text().toStdString();
    EXPECT_FALSE(workflowModel().editor().completion());
    EXPECT_FALSE(popup->isVisible());

    EXPECT_EQ(find<QLabel>("code.workflow.status.hint")->text(),
              "Ctrl+Space completes \u00B7 Ctrl+click a tool for its documentation");

    auto* editor = view->workflowView()->codeEditor();
    const QString tall = QStringList(10, "A line of the card").join("\n");
    workflowModel().editor().setHover(HoverCard{tall, QPoint(120, editor->height() - 8)});
    auto* card = editor->hoverCard();
    ASSERT_TRUE(eventually([&] { return card->isVisible(); }));
    EXPECT_TRUE(
        QRect(QPoint(0, 0), editor->size()).adjusted(4, 4, -4, -4).contains(card->geometry()))
        << card->geometry().y() << "+" << card->height() << " in " << editor->height();
}

// The stored workbench comes back when the studio is shown, without a visit
// to the Scripts tab, and the buffers are stored when the studio is hidden.
TEST_F(StudioFixture, RestoresTheWorkbenchOnReloadAndStoresItWhenHidden) {
    services->store().put(JSONValue::object({{"language", "bash"},
                                             {"buffers", JSONValue::object({{"bash", "echo stored"}})},
                                             {"access", "read"}}),
                          ScriptWorkbenchModel::kCollection, ScriptWorkbenchModel::kDocumentID);
    ScriptWorkbenchModel& workbench = scriptWorkbenchFor(shared());
    QSignalSpy restored(&workbench, &ScriptWorkbenchModel::restored);
    show();
    ASSERT_TRUE(restored.size() == 1 || restored.wait(60000));
    EXPECT_EQ(workbench.language(), WorkbenchLanguage::bash);
    EXPECT_EQ(workbench.text(), "echo stored");

    workbench.setText("echo typed");
    QSignalSpy persisted(&workbench, &ScriptWorkbenchModel::persisted);
    view->hide();
    ASSERT_TRUE(persisted.size() == 1 || persisted.wait(60000));
    const auto stored = services->store().get<WorkbenchState>(ScriptWorkbenchModel::kCollection,
                                                              ScriptWorkbenchModel::kDocumentID);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->buffers.at("bash"), "echo typed");
}

// Another writer (an import) replaces the stored workbench while the studio
// is shown: a buffer left as stored follows the store, one with unsaved
// typing keeps it, and then counts as unsaved, so the quit asks.
TEST_F(StudioFixture, ShownScriptsFollowTheStoreButKeepUnsavedTyping) {
    const auto stored = [&](const char* bash, const char* python) {
        services->store().put(JSONValue::object({{"language", "bash"},
                                                 {"buffers", JSONValue::object({{"bash", bash}, {"python", python}})},
                                                 {"access", "read"}}),
                              ScriptWorkbenchModel::kCollection, ScriptWorkbenchModel::kDocumentID);
    };
    stored("echo mine", "print('mine')");
    ScriptWorkbenchModel& workbench = scriptWorkbenchFor(shared());
    QSignalSpy restored(&workbench, &ScriptWorkbenchModel::restored);
    show();
    ASSERT_TRUE(restored.size() == 1 || restored.wait(60000));
    ASSERT_EQ(workbench.text(WorkbenchLanguage::bash), "echo mine");
    workbench.apply(WorkbenchLanguage::python, "print('typed, not stored')");

    stored("echo imported", "print('imported')");
    app->refreshShared();
    ASSERT_TRUE(eventually([&] { return workbench.text(WorkbenchLanguage::bash) == "echo imported"; }));
    EXPECT_EQ(workbench.text(WorkbenchLanguage::python), "print('typed, not stored')");
    EXPECT_EQ(workbench.unsavedLanguages(), std::vector<WorkbenchLanguage>{WorkbenchLanguage::python});
}

// ---- renders

TEST_F(StudioFixture, RendersTheWorkflowsTab) {
    // Before the first load: "Loading…" in the sidebar.
    {
        auto unloaded = std::make_unique<CodeStudioModel>();
        for (bool dark : {false, true}) {
            WorkflowCodeView screen(*unloaded, *app, *services);
            screen.setMinimumSize(1000, 640);
            EXPECT_EQ(screen.findChild<QLabel*>("code.workflow.listNote")->text(), "Loading…");
            ui::ShotRenderer::render(screen, {1000, 640}, dark, 0,
                                     ui::test::shotsFolder() /
                                         (std::string("code-workflows-loading") + (dark ? "-dark.png" : "-light.png")));
        }
    }
    bool loaded = false;
    workflowModel().reload(*services, [&] { loaded = true; });
    ASSERT_TRUE(eventually([&] { return loaded; }));
    renderStudio("code-workflows-empty");

    workflowModel().startNew(kTwoErrors);
    bool validated = false;
    workflowModel().validateNow([&] { validated = true; });
    ASSERT_TRUE(eventually([&] { return validated; }));
    renderStudio("code-workflows-problems");

    workflowModel().setText({});
    validated = false;
    workflowModel().validateNow([&] { validated = true; });
    ASSERT_TRUE(eventually([&] { return validated; }));
    renderStudio("code-workflows-emptied");
    workflowModel().setText(kTwoErrors);

    workflowModel().setStaleNotice(4);
    workflowModel().setNotice(WorkflowCodeModel::Notice{ui::BannerKind::info, "The source is already in canonical form."});
    renderStudio("code-workflows-stale");
    workflowModel().setStaleNotice(std::nullopt);
    workflowModel().setNotice(std::nullopt);

    workflowModel().startNew("# A comment the switch drops\n" + workflowText("tidy"));
    shared().requestFormat(workflow::WorkflowFormat::json);
    ASSERT_TRUE(shared().diff());
    renderStudio("code-diff-switch", 1.0);
    shared().closeDiff();

    store(workflowText("tidy", "Second"));
    openShared("tidy");
    shared().setDiff(workflowModel().versionDiff(1, 2));
    renderStudio("code-diff-versions", 1.0);
    shared().closeDiff();
}

TEST_F(StudioFixture, RendersTheCompletionPopupInTheTab) {
    bool loaded = false;
    workflowModel().reload(*services, [&] { loaded = true; });
    ASSERT_TRUE(eventually([&] { return loaded; }));
    workflowModel().startNew(QString::fromStdString(WorkflowSnippets::starter()) + "    - id: more\n      tool: ");
    const Offset end = workflowModel().text().size();
    for (bool dark : {false, true}) {
        auto studioView = std::make_unique<CodeStudioView>(shared(), *app, *services);
        studioView->setMinimumSize(1100, 720);
        // Asked for once the screen is laid out, so the popup hangs under the caret.
        QTimer::singleShot(200, studioView.get(), [this, end] {
            workflowModel().editor().select({end, 0});
            workflowModel().editor().triggerCompletion(true);
        });
        ui::ShotRenderer::render(*studioView, {1100, 720}, dark, 0.5,
                                 ui::test::shotsFolder() /
                                     (std::string("code-workflows-completion") + (dark ? "-dark.png" : "-light.png")));
        EXPECT_TRUE(workflowModel().editor().completion().has_value());
    }
}

TEST_F(StudioFixture, RendersTheHeaderWithTheAssistantColumnOnAndOff) {
    bool loaded = false;
    workflowModel().reload(*services, [&] { loaded = true; });
    ASSERT_TRUE(eventually([&] { return loaded; }));
    workflowModel().startNew(workflowText("fresh"));
    shared().setShowAssistant(true);
    renderStudio("code-studio-assistant-on");
    shared().setShowAssistant(false);
    renderStudio("code-studio-assistant-off");
}

TEST_F(StudioFixture, RendersTheToolCardOverTheEditor) {
    bool loaded = false;
    workflowModel().reload(*services, [&] { loaded = true; });
    ASSERT_TRUE(eventually([&] { return loaded; }));
    workflowModel().startNew(workflowText("fresh"));
    const int at = static_cast<int>(workflowModel().text().indexOf("filesystem.list")) + 3;
    shared().setToolDoc(workflowModel().toolAt(at));
    ASSERT_TRUE(shared().toolDoc());
    renderStudio("code-tooldoc-editor", 0.5);
    shared().setToolDoc(std::nullopt);
}

TEST_F(StudioFixture, RendersTheSnippetMenu) {
    bool loaded = false;
    workflowModel().reload(*services, [&] { loaded = true; });
    ASSERT_TRUE(eventually([&] { return loaded; }));
    workflowModel().startNew(QString::fromStdString(WorkflowSnippets::starter()));
    for (bool dark : {false, true}) {
        auto studioView = std::make_unique<CodeStudioView>(shared(), *app, *services);
        QMenu* menu = studioView->findChild<QToolButton*>("code.workflow.snippets")->menu();
        ui::ShotRenderer::render(*menu, menu->sizeHint(), dark, 0,
                                 ui::test::shotsFolder() /
                                     (std::string("code-snippet-menu") + (dark ? "-dark.png" : "-light.png")));
        // The renderer hands the menu back without a parent.
        delete menu;
    }
}

} // namespace
} // namespace tarq::features::code::test
