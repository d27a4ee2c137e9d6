#pragma once

#include "features/code/studio/CodeStudioModel.h"

#include <QWidget>

#include <cstdint>
#include <functional>

class QStackedWidget;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class FoldingSides;
class SegmentedControl;
} // namespace tarq::ui
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

class DiffPanel;
class WorkflowCodeView;

// The Code section: the header ("Code Studio", the Workflows | Scripts switch
// and the Assistant toggle), the open tab or, while the studio model has a
// diff, the diff review in its place, and the assistant's 300-wide column on
// the right while the toggle is on. The tab's screen is built anew whenever
// its tab is chosen; during a review it stays, hidden, so the accepted text
// lands in the same editor as one undoable edit. When shown and after every
// store change it reloads the workflow model and then restores the stored
// script workbench; hidden or closed, it stores the workbench. Where the
// width is short of the workflow list beside the assistant, the list folds
// away until the assistant is hidden or the room comes back. Main thread
// only.
class CodeStudioView : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAssistantWidth = 300;
    // The least the Assistant column narrows to in a narrow window.
    static constexpr int kAssistantMinimumWidth = 240;

    CodeStudioView(CodeStudioModel& studio, ui::AppModel& app, services::TARQServices& services,
                   QWidget* parent = nullptr);
    ~CodeStudioView() override;

    WorkflowCodeView* workflowView() const noexcept { return m_workflowView; }
    DiffPanel* diffPanel() const noexcept { return m_diffPanel; }
    // Puts another panel into the assistant's column in place of the one
    // there (which is deleted). The view takes ownership.
    void setAssistantPanel(QWidget* panel);
    QWidget* assistantPanel() const noexcept { return m_assistantPanel; }
    // Asks only for the editor beside the assistant in a narrow window.
    QSize minimumSizeHint() const override;

    // Builds the Scripts tab's screen; unset, the tab shows a placeholder.
    static std::function<QWidget*(CodeStudioModel&, ui::AppModel&, services::TARQServices&, QWidget*)>
        makeScriptsTab;

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QWidget* buildHeader();
    void showTab();
    void showDiff();
    void showAssistant();
    // The open tab's workflow list, while the tab shows it.
    void syncList();
    void reload();

    CodeStudioModel& m_studio;
    ui::AppModel& m_app;
    services::TARQServices& m_services;
    ui::SegmentedControl* m_tabs;
    QToolButton* m_assistantToggle = nullptr;
    QStackedWidget* m_stack;
    QWidget* m_assistantColumn;
    QWidget* m_assistantPanel;
    ui::FoldingSides* m_sides;
    int m_listSide;
    int m_assistantSide;
    QWidget* m_tabScreen = nullptr;
    WorkflowCodeView* m_workflowView = nullptr;
    DiffPanel* m_diffPanel = nullptr;
    std::optional<DiffPresentation> m_shownDiff;
    CodeStudioModel::Tab m_shownTab = CodeStudioModel::Tab::workflows;
    bool m_shown = false; // shown since the last store of the workbench
    std::uint64_t m_reloads = 0; // a reload's restore runs only while it is the latest
};

// The window's one studio model, kept as a child of the application state.
CodeStudioModel& codeStudioModelFor(ui::AppModel& app);
QWidget* makeCodeSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);

} // namespace tarq::features::code
