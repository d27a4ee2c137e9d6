#pragma once

#include "features/code/scripts/ScriptWorkbenchModel.h"

#include <QWidget>

#include <memory>

class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QScrollArea;
class QShortcut;
class QToolButton;
class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}

namespace tarq::ui {
class AppModel;
class ElidedLabel;
class FilePanels;
} // namespace tarq::ui

namespace tarq::features::code {

class CodeEditor;
class CodeEditorContainer;
class ConsoleBuffer;
class ConsoleView;
class SkillFormView;

// The Scripts tab: pick a language, edit its buffer, choose the folder and
// access of a run, run the buffer or the selection, stop, answer the run's
// approvals, read its output and outcome, and turn a Bash or Python buffer
// into a skill draft. It keeps only presentation state: buffers, options and
// runs are the model's, lines are the console's; both outlive the view, as
// do the application state, the container and the file panels. Main thread
// only.
class ScriptsView : public QWidget {
    Q_OBJECT
public:
    ScriptsView(ui::AppModel& app, services::TARQServices& services, ScriptWorkbenchModel& model,
                ConsoleBuffer& console, std::shared_ptr<ui::FilePanels> panels,
                QWidget* parent = nullptr);
    ~ScriptsView() override;

    CodeEditorContainer* editor() const noexcept { return m_editor; }
    // The skill draft sheet while it is shown.
    SkillFormView* skillSheet() const noexcept { return m_skillSheet; }

    // The whole buffer (or the editor's selection) as a run, which the model
    // starts once the workbench is stored, whatever becomes of this view.
    void run(bool selectionOnly);
    void chooseFolder();
    void openSkillForm();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    static constexpr int kEditorMinimumLines = 6;
    static constexpr int kConsoleHeight = 230;
    // The status line and three lines of output.
    static constexpr int kCompactConsoleHeight = 110;

    QWidget* makeToolbar();
    QWidget* makeOptionsRow();
    QWidget* makeStatusLine();
    void syncLanguage();
    void syncRunning();
    void syncNotice();
    void syncStatusLine();
    void syncApprovals();
    void sizeApprovals();
    void syncFolder();
    void syncEditorText();
    void syncRunAvailability();
    bool isWaitingForApproval() const;
    void insertTemplate(const QString& body);

    ui::AppModel& m_app;
    services::TARQServices& m_services;
    ScriptWorkbenchModel& m_model;
    ConsoleBuffer& m_console;
    std::shared_ptr<ui::FilePanels> m_panels;

    QComboBox* m_language = nullptr;
    QToolButton* m_templates = nullptr;
    QMenu* m_templateMenu = nullptr;
    QPushButton* m_saveSkill = nullptr;
    QPushButton* m_stop = nullptr;
    QPushButton* m_runSelection = nullptr;
    QPushButton* m_run = nullptr;
    QShortcut* m_runShortcut = nullptr;
    QShortcut* m_stopShortcut = nullptr;
    QToolButton* m_folder = nullptr;
    ui::ElidedLabel* m_folderText = nullptr;
    QComboBox* m_access = nullptr;
    QLineEdit* m_targets = nullptr;
    QLabel* m_cursor = nullptr;
    QVBoxLayout* m_noticeSlot = nullptr;
    CodeEditor* m_codeEditor = nullptr;
    CodeEditorContainer* m_editor = nullptr; // the code editor's
    QScrollArea* m_page = nullptr;
    QVBoxLayout* m_column = nullptr;
    QWidget* m_editorPanel = nullptr;
    QWidget* m_consolePanel = nullptr;
    QScrollArea* m_approvals = nullptr;
    QWidget* m_statusLine = nullptr;
    ConsoleView* m_consoleView = nullptr;
    SkillFormView* m_skillSheet = nullptr;
    std::optional<std::string> m_approvalRunID;
    std::optional<QString> m_unavailable; // why the current language cannot run here
    int m_selectionLength = 0;
};

} // namespace tarq::features::code
