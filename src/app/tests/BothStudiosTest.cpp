// One workflow edited in the Workflow Studio and the Code Studio of one
// window: a save in one is told to the other at once, and the other's next
// save asks what to do instead of storing its edits over it unseen.
#include "app/RootView.h"

#include "app/tests/ShellFixture.h"
#include "app/tests/StartedApp.h"

#include "features/code/engine/WorkflowSnippets.h"
#include "features/code/source/WorkflowCodeModel.h"
#include "features/code/studio/CodeStudioModel.h"
#include "features/code/studio/CodeStudioView.h"
#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/WorkflowStudioView.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Banner.h"
#include "ui/ConfirmDialog.h"

#include "services/TARQServices.h"
#include "services/WorkflowService.h"
#include "workflow/document/WorkflowCodec.h"

#include "persistence/TARQStore.h"

#include "platform/InMemorySignal.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

namespace tarq::app {
namespace {

using features::code::CodeStudioModel;
using features::code::WorkflowCodeModel;
using features::workflow::WorkflowStudioModel;
using fixtures::eventually;
using ui::AppSection;

// The window over a data folder with one stored workflow, "tidy".
struct BothStudios {
    fixtures::BootedShell shell;
    std::unique_ptr<RootView> root;

    BothStudios() {
        auto document = workflow::WorkflowCodec::parse(features::code::WorkflowSnippets::starter(),
                                                       workflow::WorkflowFormat::yaml);
        document.metadata.id = "tidy";
        document.metadata.name = "Tidy downloads";
        services().workflows().save(
            workflow::WorkflowCodec::emit(document, workflow::WorkflowFormat::yaml),
            workflow::WorkflowFormat::yaml, "stored");
        root = std::make_unique<RootView>(model(), shell.services.get(), BackgroundAgentControl{},
                                          SidebarMemory{});
        root->resize(1280, 800);
        root->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(root.get()));
    }
    ~BothStudios() {
        root.reset();
        ui::backgroundPool().waitForDone();
    }

    ui::AppModel& model() { return *shell.model; }
    services::TARQServices& services() { return *shell.services->container(); }
    WorkflowStudioModel& studio() {
        return features::workflow::studioModelFor(model(), services());
    }
    WorkflowCodeModel& code() { return features::code::codeStudioModelFor(model()).workflow(); }
    std::int64_t versions() {
        return static_cast<std::int64_t>(services().workflows().versions("tidy").size());
    }
    std::string storedDescription() {
        return services().workflows().document("tidy").metadata.description;
    }

    template <class T> T* shown(const char* name) {
        T* found = nullptr;
        EXPECT_TRUE(eventually([&] {
            return (found = root->screen()->findChild<T*>(name)) && found->isVisible();
        })) << name;
        return found;
    }
    ui::ConfirmDialog* question(const char* name) {
        return qobject_cast<ui::ConfirmDialog*>(fixtures::shownDialog(name));
    }

    // Opens tidy in the Code Studio, clean, and adds `line` to its text.
    void editCode(const QString& line) {
        model().setSelectedWorkflowID("tidy");
        model().setSection(AppSection::code);
        ASSERT_EQ(root->screen()->objectName(), "code.studio");
        ASSERT_TRUE(eventually([&] {
            return code().openID() == std::optional<std::string>("tidy") &&
                   code().storedVersion() == versions() && !code().isDirty() &&
                   !code().isValidating();
        }));
        code().setText(code().text() + line);
    }
    // Opens tidy in the Workflow Studio, clean, and changes its description.
    void editGraph(const std::string& description) {
        model().setSelectedWorkflowID("tidy");
        model().setSection(AppSection::workflows);
        ASSERT_TRUE(eventually([&] {
            return studio().workflowID() == std::optional<std::string>("tidy") &&
                   studio().document() && studio().loadedVersion() == versions() &&
                   !studio().isDirty();
        }));
        auto edited = *studio().document();
        edited.metadata.description = description;
        studio().apply(edited);
    }
    // Clicks the shown studio's Save.
    void clickSave(const char* name) {
        auto* save = shown<QPushButton>(name);
        ASSERT_TRUE(save && eventually([&] { return save->isEnabled(); })) << name;
        QTest::mouseClick(save, Qt::LeftButton);
    }
};

// The save question about `newer`, the version stored meanwhile.
void expectTheQuestion(ui::ConfirmDialog& asked, std::int64_t newer) {
    EXPECT_EQ(asked.findChild<QLabel*>("confirm.title")->text(),
              QStringLiteral("Version %1 of “Tidy downloads” was saved elsewhere").arg(newer));
    EXPECT_EQ(asked.confirmButton()->text(),
              QStringLiteral("Save mine as version %1").arg(newer + 1));
    EXPECT_EQ(asked.findChild<QPushButton*>("confirm.alternative")->text(),
              QStringLiteral("Load version %1").arg(newer));
    EXPECT_EQ(asked.cancelButton()->text(), "Keep editing");
}

const struct Answer {
    const char* label;
    const char* button;
} kAnswers[] = {
    {"save mine", "confirm.confirm"},
    {"load the saved version", "confirm.alternative"},
    {"keep editing", "confirm.cancel"},
};

// The Code Studio holds unsaved text; the Workflow Studio saves the graph.
// The Code Studio says so before it is shown again, and its Save asks.
TEST(BothStudiosTest, TheCodeStudioHearsOfAGraphSavedOverItsUnsavedText) {
    for (const auto& answer : kAnswers) {
        SCOPED_TRACE(answer.label);
        BothStudios app;
        ASSERT_NO_FATAL_FAILURE(app.editCode("# from the code\n"));
        const QString mine = app.code().text();
        ASSERT_NO_FATAL_FAILURE(app.editGraph("from the graph"));
        // Told before its save, too.
        auto* told = app.shown<ui::Banner>("workflow.codeUnsaved");
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->findChild<QLabel*>("banner.text")
                        ->text()
                        .startsWith("Code Studio holds unsaved changes to this workflow."));
        const auto before = app.versions();
        ASSERT_NO_FATAL_FAILURE(app.clickSave("workflow.save"));
        ASSERT_TRUE(eventually([&] {
            return app.studio().loadedVersion() == before + 1 && !app.studio().isSaving();
        }));
        EXPECT_EQ(app.code().staleNotice(), std::optional<std::int64_t>(before + 1))
            << "the Code Studio knows at once, not when it is shown again";

        app.model().setSection(AppSection::code);
        auto* stale = app.shown<ui::Banner>("code.workflow.stale");
        ASSERT_TRUE(stale);
        EXPECT_TRUE(
            stale->findChild<QLabel*>("banner.text")
                ->text()
                .startsWith(QStringLiteral("Version %1 of this workflow was saved elsewhere")
                                .arg(before + 1)));
        EXPECT_EQ(app.code().text(), mine);
        ASSERT_NO_FATAL_FAILURE(app.clickSave("code.workflow.save"));
        ui::ConfirmDialog* asked = nullptr;
        ASSERT_TRUE(
            eventually([&] { return (asked = app.question("code.workflow.saveQuestion")); }));
        EXPECT_EQ(app.versions(), before + 1) << "nothing stored before the answer";
        expectTheQuestion(*asked, before + 1);
        asked->findChild<QPushButton*>(answer.button)->click();
        ASSERT_TRUE(eventually([&] { return !app.question("code.workflow.saveQuestion"); }));

        const std::string button = answer.button;
        if (button == "confirm.confirm") {
            ASSERT_TRUE(
                eventually([&] { return app.versions() == before + 2 && !app.code().isSaving(); }));
            EXPECT_EQ(QString::fromStdString(app.services().workflows().source("tidy", before + 2)),
                      mine);
            EXPECT_FALSE(app.code().isDirty());
            EXPECT_FALSE(app.code().staleNotice());
        } else if (button == "confirm.alternative") {
            ASSERT_TRUE(eventually(
                [&] { return app.code().storedVersion() == before + 1 && !app.code().isDirty(); }));
            EXPECT_EQ(app.versions(), before + 1);
            EXPECT_TRUE(app.code().text().contains("from the graph"))
                << "the graph's version is in the editor";
            EXPECT_FALSE(app.code().staleNotice());
        } else {
            EXPECT_EQ(app.versions(), before + 1);
            EXPECT_EQ(app.code().text(), mine);
            EXPECT_EQ(app.code().staleNotice(), std::optional<std::int64_t>(before + 1))
                << "still said";
        }
        EXPECT_EQ(app.storedDescription(), button == "confirm.confirm"
                                               ? "Lists a folder and checks the result."
                                               : "from the graph");
    }
}

// The mirror: the Workflow Studio holds unsaved edits; the Code Studio saves.
TEST(BothStudiosTest, TheWorkflowStudioHearsOfATextSavedOverItsUnsavedEdits) {
    for (const auto& answer : kAnswers) {
        SCOPED_TRACE(answer.label);
        BothStudios app;
        ASSERT_NO_FATAL_FAILURE(app.editGraph("from the graph"));
        ASSERT_NO_FATAL_FAILURE(app.editCode("# from the code\n"));
        const auto before = app.versions();
        ASSERT_NO_FATAL_FAILURE(app.clickSave("code.workflow.save"));
        ASSERT_TRUE(eventually(
            [&] { return app.code().storedVersion() == before + 1 && !app.code().isSaving(); }));
        EXPECT_TRUE(app.studio().newerVersionAvailable()) << "the Workflow Studio knows at once";
        EXPECT_EQ(app.studio().newerVersion(), before + 1);

        app.model().setSection(AppSection::workflows);
        ASSERT_TRUE(app.shown<ui::Banner>("workflow.newer"));
        EXPECT_EQ(app.studio().document()->metadata.description, "from the graph");
        ASSERT_NO_FATAL_FAILURE(app.clickSave("workflow.save"));
        ui::ConfirmDialog* asked = nullptr;
        ASSERT_TRUE(eventually([&] { return (asked = app.question("workflow.newerQuestion")); }));
        EXPECT_EQ(app.versions(), before + 1) << "nothing stored before the answer";
        expectTheQuestion(*asked, before + 1);
        asked->findChild<QPushButton*>(answer.button)->click();
        ASSERT_TRUE(eventually([&] { return !app.question("workflow.newerQuestion"); }));

        const std::string button = answer.button;
        if (button == "confirm.confirm") {
            ASSERT_TRUE(eventually(
                [&] { return app.versions() == before + 2 && !app.studio().isSaving(); }));
            EXPECT_EQ(app.storedDescription(), "from the graph");
            EXPECT_FALSE(app.studio().isDirty());
            EXPECT_FALSE(app.studio().newerVersionAvailable());
        } else if (button == "confirm.alternative") {
            ASSERT_TRUE(eventually([&] {
                return app.studio().loadedVersion() == before + 1 && app.studio().document() &&
                       !app.studio().isDirty();
            }));
            EXPECT_EQ(app.versions(), before + 1);
            EXPECT_EQ(app.studio().document()->metadata.description,
                      "Lists a folder and checks the result.");
            EXPECT_FALSE(app.studio().newerVersionAvailable());
        } else {
            EXPECT_EQ(app.versions(), before + 1);
            EXPECT_TRUE(app.studio().isDirty());
            EXPECT_EQ(app.studio().document()->metadata.description, "from the graph");
            EXPECT_TRUE(app.studio().newerVersionAvailable()) << "still said";
        }
        EXPECT_TRUE(QString::fromStdString(app.services().workflows().source("tidy", before + 1))
                        .contains("# from the code"));
    }
}

// Another process stored a version this window never heard of (its notice
// still on its way, or never sent): each studio's Save asks first, with
// nothing written over it, and "Save mine" stores the edits on top of it.
TEST(BothStudiosTest, ASaveOverAVersionStoredUnheardOfAsksFirst) {
    for (const bool graph : {true, false}) {
        SCOPED_TRACE(graph ? "Workflow Studio" : "Code Studio");
        BothStudios app;
        if (graph) {
            ASSERT_NO_FATAL_FAILURE(app.editGraph("from the graph"));
        } else {
            ASSERT_NO_FATAL_FAILURE(app.editCode("# from the code\n"));
        }
        const auto before = app.versions();
        {
            persistence::TARQStore other(app.services().paths().database(),
                                         std::make_shared<platform::InMemorySignal>());
            auto renamed = app.services().workflows().document("tidy");
            renamed.metadata.name = "Renamed elsewhere";
            ASSERT_EQ(other.saveWorkflowVersion(
                          "tidy", renamed.metadata.name,
                          workflow::WorkflowCodec::emit(renamed, workflow::WorkflowFormat::yaml),
                          "yaml", "elsewhere"),
                      before + 1);
        }
        ASSERT_FALSE(graph ? app.studio().newerVersionAvailable() : app.code().staleNotice().has_value())
            << "not heard of";

        ASSERT_NO_FATAL_FAILURE(app.clickSave(graph ? "workflow.save" : "code.workflow.save"));
        const char* name = graph ? "workflow.newerQuestion" : "code.workflow.saveQuestion";
        ui::ConfirmDialog* asked = nullptr;
        ASSERT_TRUE(eventually([&] { return (asked = app.question(name)); }));
        EXPECT_EQ(app.versions(), before + 1) << "nothing written over it";
        EXPECT_EQ(app.services().workflows().document("tidy").metadata.name, "Renamed elsewhere");
        EXPECT_EQ(asked->confirmButton()->text(), QStringLiteral("Save mine as version %1").arg(before + 2));
        asked->confirmButton()->click();
        ASSERT_TRUE(eventually([&] { return app.versions() == before + 2; }));
        const auto stored = app.services().workflows().source("tidy");
        EXPECT_NE(stored.find(graph ? "from the graph" : "# from the code"), std::string::npos) << stored;
        EXPECT_TRUE(eventually([&] { return !app.question(name); }));
    }
}

// The notices and the questions as a person sees them, at the window's
// usual and its smallest size, light and dark.
TEST(BothStudiosTest, DrawsTheNoticesAndTheQuestions) {
    BothStudios app;
    const auto shoot = [&](const std::string& stem, QWidget* dialog = nullptr) {
        for (const QSize size : {QSize(1280, 800), QSize(980, 620)}) {
            app.root->resize(size);
            fixtures::settle();
            const std::string sized = stem + "-" + std::to_string(size.width());
            fixtures::shootLive(*app.root, sized);
            if (dialog)
                fixtures::shootLive(*dialog, sized + "-question");
        }
    };
    ASSERT_NO_FATAL_FAILURE(app.editCode("# from the code\n"));
    ASSERT_NO_FATAL_FAILURE(app.editGraph("from the graph"));
    ASSERT_TRUE(app.shown<ui::Banner>("workflow.codeUnsaved"));
    shoot("both-studios-workflow-code-unsaved");
    ASSERT_NO_FATAL_FAILURE(app.clickSave("workflow.save"));
    ASSERT_TRUE(eventually([&] { return app.code().staleNotice().has_value(); }));

    app.model().setSection(AppSection::code);
    ASSERT_TRUE(app.shown<ui::Banner>("code.workflow.stale"));
    shoot("both-studios-code-stale");
    ASSERT_NO_FATAL_FAILURE(app.clickSave("code.workflow.save"));
    ui::ConfirmDialog* asked = nullptr;
    ASSERT_TRUE(eventually([&] { return (asked = app.question("code.workflow.saveQuestion")); }));
    shoot("both-studios-code-save-question", asked);

    // The mirror: the graph edited again, the text saved on top.
    asked->cancelButton()->click();
    ASSERT_NO_FATAL_FAILURE(app.editGraph("from the graph again"));
    app.model().setSection(AppSection::code);
    ASSERT_NO_FATAL_FAILURE(app.clickSave("code.workflow.save"));
    ASSERT_TRUE(eventually([&] { return (asked = app.question("code.workflow.saveQuestion")); }));
    asked->confirmButton()->click();
    ASSERT_TRUE(eventually([&] { return app.studio().newerVersionAvailable(); }));
    app.model().setSection(AppSection::workflows);
    ASSERT_TRUE(app.shown<ui::Banner>("workflow.newer"));
    shoot("both-studios-workflow-newer");
    ASSERT_NO_FATAL_FAILURE(app.clickSave("workflow.save"));
    ASSERT_TRUE(eventually([&] { return (asked = app.question("workflow.newerQuestion")); }));
    shoot("both-studios-workflow-newer-question", asked);
    asked->cancelButton()->click();
}

} // namespace
} // namespace tarq::app
