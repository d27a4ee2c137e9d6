#pragma once

#include "features/code/engine/Snippet.h"
#include "features/code/source/WorkflowCodeController.h"
#include "features/code/studio/ToolDocCard.h" // complete for the QPointer

#include "ui/ConfirmDialog.h"

#include <QAbstractListModel>
#include <QDialog>
#include <QPointer>
#include <QStyledItemDelegate>
#include <QWidget>

#include <functional>
#include <optional>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QListView;
class QPushButton;
class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class ElidedLabel;
class Pill;
class PrimaryButton;
class SegmentedControl;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::code {

class CodeEditor;
class CodeEditorContainer;
class IconButton;
class ProblemsList;

// The stored workflows of the sidebar, as the source model lists them.
class WorkflowRowsModel : public QAbstractListModel {
    Q_OBJECT
public:
    // identifierRole: "code.workflow.row." + id, the row's identifier (a
    // list row has no object of its own to carry it as an objectName).
    enum Role { idRole = Qt::UserRole + 1, versionRole, openRole, dirtyRole, identifierRole };
    explicit WorkflowRowsModel(WorkflowCodeModel& model, QObject* parent = nullptr);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    // Resets when the rows change; repaints when the open row or its dot does.
    void refresh();
    // The row of a workflow id; invalid when none has it.
    QModelIndex indexOf(const std::string& id) const;

private:
    WorkflowCodeModel& m_model;
    std::vector<persistence::WorkflowRow> m_rows;
};

// A sidebar row: name and unsaved dot over the id (elided in the middle) and "vN".
class WorkflowRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
};

// The Workflows tab of the code studio: the sidebar of stored workflows (210
// wide), the editor panel with its toolbar, banners, editor and status line,
// and the bottom panel (190 high) with Problems and Console. Built anew each
// time the tab is shown; everything that outlives it is in the models.
// Ctrl+S, Ctrl+L, Ctrl+/ and Ctrl+Shift+F act while focus is inside the tab.
// Main thread only.
class WorkflowCodeView : public QWidget {
    Q_OBJECT
public:
    WorkflowCodeView(CodeStudioModel& studio, ui::AppModel& app, services::TARQServices& services,
                     QWidget* parent = nullptr);
    ~WorkflowCodeView() override;

    WorkflowCodeController& controller() noexcept { return m_controller; }
    // The text editor inside the framed editor.
    CodeEditorContainer* editor() const noexcept { return m_editor; }
    CodeEditor* codeEditor() const noexcept { return m_codeEditor; }
    ProblemsList* problems() const noexcept { return m_problems; }
    // The documentation card over the editor while the studio has a tool to show.
    ToolDocCard* toolDoc() const noexcept { return m_toolDoc; }
    // The workflow list's column at the left, which folds away beside the
    // assistant in a narrow window; the spacing after it goes with it.
    QWidget* listColumn() const noexcept { return m_listColumn; }
    static constexpr int kListGap = 12;

    // The go-to-line popover and the jump it makes; the jump reads the field.
    void showGoToLine();
    void goToLine();
    // "Two stored versions…": the popover with the two newest preselected.
    void showCompare();
    // The snippet menu's sections: "Steps", one per step kind, then "Patterns".
    static std::vector<std::pair<QString, std::vector<Snippet>>> snippetSections();

protected:
    void showEvent(QShowEvent* event) override;

private:
    QWidget* buildSidebar();
    QWidget* buildEditorPanel();
    QWidget* buildToolbar();
    QWidget* buildStatusLine();
    QWidget* buildBottomPanel();
    QWidget* buildEmptyState();
    void buildPopovers();
    void refresh();
    void refreshBanners();
    void refreshEditor();
    void refreshStatus();
    void refreshBottom();
    void refreshToolDoc();
    void askDiscard();
    // Shows or closes the save question as the model holds it.
    void refreshSaveQuestion();
    // Opens a question whose cancel is "Keep editing" into `slot` (a member),
    // which it leaves once answered; `answered` gets the choice.
    void openQuestion(QPointer<QDialog>& slot, const ui::ConfirmDialog::Options& options,
                      const char* name, std::function<void(ui::ConfirmDialog::Choice)> answered);
    // Closes the question in `slot` without an answer: it was answered elsewhere.
    void closeQuestion(QPointer<QDialog>& slot);
    void chooseFormat(int index);
    void selectProblem(const EditorDiagnostic& diagnostic);

    CodeStudioModel& m_studio;
    WorkflowCodeModel& m_model;
    ui::AppModel& m_app;
    WorkflowCodeController m_controller;
    WorkflowRowsModel m_rows;

    QStackedWidget* m_listStack = nullptr;
    QWidget* m_listColumn = nullptr;
    ui::ThemedLabel* m_listNote = nullptr;
    QListView* m_list = nullptr;
    QStackedWidget* m_main = nullptr;
    QWidget* m_emptyHost = nullptr;
    std::optional<bool> m_emptyForNoRows; // which message the empty state shows

    ui::ElidedLabel* m_title = nullptr;
    ui::Pill* m_unsaved = nullptr;
    ui::ElidedLabel* m_subtitle = nullptr;
    QToolButton* m_comment = nullptr;
    QToolButton* m_gotoButton = nullptr;
    QToolButton* m_snippets = nullptr;
    QToolButton* m_compare = nullptr;
    IconButton* m_openVisual = nullptr;
    ui::SegmentedControl* m_formatPicker = nullptr;
    ui::PrimaryButton* m_save = nullptr;
    bool m_settingFormat = false;

    QVBoxLayout* m_banners = nullptr;
    std::optional<WorkflowCodeModel::Notice> m_shownNotice;
    std::optional<std::int64_t> m_shownStale;
    bool m_bannersBuilt = false;
    CodeEditor* m_codeEditor = nullptr;
    CodeEditorContainer* m_editor = nullptr; // the code editor's
    QPointer<ToolDocCard> m_toolDoc;

    QLabel* m_cursor = nullptr;
    QLabel* m_selection = nullptr;
    QLabel* m_checking = nullptr;
    QWidget* m_errors = nullptr;
    QWidget* m_warnings = nullptr;
    QWidget* m_clear = nullptr;
    QLabel* m_hint = nullptr;

    ui::SegmentedControl* m_bottomPicker = nullptr;
    QStackedWidget* m_bottomStack = nullptr;
    ProblemsList* m_problems = nullptr;
    QWidget* m_console = nullptr;

    QFrame* m_goToLine = nullptr;
    QLineEdit* m_goToLineField = nullptr;
    QPushButton* m_goToLineButton = nullptr;
    QFrame* m_comparePopover = nullptr;
    QComboBox* m_compareFrom = nullptr;
    QComboBox* m_compareTo = nullptr;
    QPushButton* m_showDifferences = nullptr;
    QPointer<QDialog> m_discard; // the discard question while it is up
    QPointer<QDialog> m_saveQuestion; // the save question while it is up
};

} // namespace tarq::features::code
