// The library, the gallery, the history and the drafting sheet driven in the
// studio's own frame over an empty data folder, as a person would.

#include "features/workflow/studio/DraftSheet.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/LibraryPane.h"
#include "features/workflow/studio/StudioToolbar.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/WorkflowStudioView.h"
#include "features/workflow/tests/DraftingFixture.h"
#include "features/workflow/tests/StudioFixture.h"

#include <QAbstractButton>
#include <QListView>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>

namespace tarq::features::workflow::test {
namespace {

using tarq::workflow::BuiltInWorkflow;

class LibraryDriveTest : public DraftingTest {
protected:
    bool eventually(const std::function<bool()>& condition) { return QTest::qWaitFor(condition, 30000); }
    std::vector<persistence::WorkflowVersionRow> versions() {
        return shared->workflows().versions(*model->workflowID());
    }
    // Clicks the row's middle in the list.
    void clickRow(QListView* list, const QModelIndex& index) {
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(index).center());
    }
    QAction* rowAction(QWidget& content, const std::string& id, const char* name) {
        auto* button = content.findChild<QToolButton*>(QString::fromStdString("workflow.library.actions." + id));
        return button ? button->menu()->findChild<QAction*>(name) : nullptr;
    }
};

TEST_F(LibraryDriveTest, FromTheGalleryThroughHistoryToADraft) {
    std::optional<BuiltInWorkflow> chosen;
    for (auto& builtIn : tarq::workflow::BuiltInWorkflows::all())
        if (!chosen && std::ranges::none_of(shared->workflows().diagnose(builtIn.yaml, WorkflowFormat::yaml).diagnostics,
                                            [](const auto& d) { return d.severity == tarq::workflow::WorkflowDiagnostic::Severity::error; }))
            chosen = builtIn;
    ASSERT_TRUE(chosen);

    StudioContent content(*model);
    content.resize(1280, 800);
    content.show();
    ASSERT_TRUE(eventually([&] { return model->libraryLoaded(); }));
    auto* library = content.findChild<LibraryPane*>();
    ASSERT_NE(library, nullptr);

    // "Browse templates", then "Use template": the workflow opens.
    library->findChild<QWidget*>("workflow.library.empty")->findChild<QAbstractButton*>("empty.action")->click();
    auto* gallery = content.findChild<TemplateGallery*>("workflow.templates");
    ASSERT_NE(gallery, nullptr);
    gallery->findChild<QAbstractButton*>(QString::fromStdString("workflow.templates.use." + chosen->slug))->click();
    ASSERT_TRUE(eventually([&] { return !model->showTemplates() && model->document() && !model->isBusy(); }))
        << bannerText();
    const std::string id = *model->workflowID();
    ASSERT_TRUE(eventually([&] { return content.findChild<TemplateGallery*>("workflow.templates") == nullptr; }));

    // Duplicate from the row's menu, then delete the copy through the dialog.
    ASSERT_NE(rowAction(content, id, "workflow.library.action.duplicate"), nullptr);
    rowAction(content, id, "workflow.library.action.duplicate")->trigger();
    ASSERT_TRUE(eventually([&] { return model->workflowID() == id + "-copy" && !model->isBusy(); }))
        << bannerText();
    ASSERT_TRUE(eventually([&] { return rowAction(content, id + "-copy", "workflow.library.action.delete"); }));
    rowAction(content, id + "-copy", "workflow.library.action.delete")->trigger();
    ASSERT_NE(library->deleteDialog(), nullptr);
    library->deleteDialog()->confirmButton()->click();
    ASSERT_TRUE(eventually([&] { return model->rows().size() == 1u && model->workflowID() == id && model->document(); }));

    // A second version, then version 1 back from History.
    ASSERT_TRUE(model->document());
    auto edited = *model->document();
    edited.metadata.description = "Changed in the drive";
    model->apply(edited);
    content.findChild<QAbstractButton*>("workflow.save")->click();
    ASSERT_TRUE(eventually([&] { return model->loadedVersion() == 2 || model->showLossConfirmation(); }));
    if (model->showLossConfirmation()) {
        content.lossSheet()->findChild<QAbstractButton*>("workflow.loss.confirm")->click();
        ASSERT_TRUE(eventually([&] { return model->loadedVersion() == 2; }));
    }
    content.findChild<QAbstractButton*>("workflow.history")->click();
    auto* history = content.findChild<HistoryPopover*>();
    ASSERT_NE(history, nullptr);
    ASSERT_TRUE(eventually([&] { return history->isLoaded(); }));
    ASSERT_EQ(history->selected()->version, 1) << "the other version comes first";
    history->findChild<QAbstractButton*>("workflow.history.restore")->click();
    history->findChild<QAbstractButton*>("workflow.history.confirm.restore")->click();
    ASSERT_TRUE(eventually([&] { return !model->showHistory() && model->loadedVersion() == 3; })) << bannerText();
    EXPECT_EQ(versions().front().note, "Restored from version 1");
    EXPECT_EQ(versions().front().source, chosen->yaml);

    // Drafted from a description and saved: it opens.
    auto drafted = twoSteps("weekday-report");
    drafted.metadata.name = "Weekday report";
    answer(WorkflowCodec::emit(drafted, WorkflowFormat::yaml));
    auto* newMenu = library->findChild<QMenu*>("workflow.library.new.menu");
    newMenu->findChild<QAction*>("workflow.library.new.generate")->trigger();
    auto* sheet = content.findChild<GenerateSheet*>("workflow.generate");
    ASSERT_NE(sheet, nullptr);
    QTest::keyClicks(sheet->findChild<QPlainTextEdit*>("workflow.generate.prompt"), "Every weekday, write a report");
    sheet->findChild<QAbstractButton*>("workflow.generate.go")->click();
    ASSERT_TRUE(eventually([&] { return sheet->state().draft.has_value() || sheet->state().failure; }));
    ASSERT_TRUE(sheet->state().draft) << *sheet->state().failure;
    sheet->findChild<QAbstractButton*>("workflow.generate.accept")->click();
    ASSERT_TRUE(eventually([&] { return model->workflowID() == "weekday-report" && !model->isBusy(); })) << bannerText();
    EXPECT_FALSE(model->showGenerate());
    const QModelIndex row = library->listModel()->index(library->listModel()->rowOf("weekday-report"));
    EXPECT_TRUE(row.data(LibraryListModel::OpenRole).toBool());

    // A click on the other row opens it.
    clickRow(library->list(), library->listModel()->index(library->listModel()->rowOf(id)));
    EXPECT_TRUE(eventually([&] { return model->workflowID() == id; }));
}

} // namespace
} // namespace tarq::features::workflow::test
