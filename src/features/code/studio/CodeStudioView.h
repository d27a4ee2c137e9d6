#pragma once

#include "features/code/studio/CodeStudioModel.h"

#include <QWidget>

#include <functional>

class QStackedWidget;

namespace tarq::ui {
class AppModel;
class SegmentedControl;
} // namespace tarq::ui
namespace tarq::services {
class TARQServices;
}

namespace tarq::features::code {

class DiffPanel;
class WorkflowCodeView;

// The Code section: the Workflows and Scripts tabs, and the diff on review in
// place of the tab while the studio model has one. The tab's screen is built
// anew whenever its tab is chosen; during a review it stays, hidden, so the
// accepted text lands in the same editor as one undoable edit. Reloads the
// workflow model when shown and after every store change. Main thread only.
class CodeStudioView : public QWidget {
    Q_OBJECT
public:
    CodeStudioView(CodeStudioModel& studio, ui::AppModel& app, services::TARQServices& services,
                   QWidget* parent = nullptr);

    WorkflowCodeView* workflowView() const noexcept { return m_workflowView; }
    DiffPanel* diffPanel() const noexcept { return m_diffPanel; }

    // Builds the Scripts tab's screen; unset, the tab shows a placeholder.
    static std::function<QWidget*(CodeStudioModel&, ui::AppModel&, services::TARQServices&, QWidget*)>
        makeScriptsTab;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void showTab();
    void showDiff();
    void reload();

    CodeStudioModel& m_studio;
    ui::AppModel& m_app;
    services::TARQServices& m_services;
    ui::SegmentedControl* m_tabs;
    QStackedWidget* m_stack;
    QWidget* m_tabScreen = nullptr;
    WorkflowCodeView* m_workflowView = nullptr;
    DiffPanel* m_diffPanel = nullptr;
    std::optional<DiffPresentation> m_shownDiff;
    CodeStudioModel::Tab m_shownTab = CodeStudioModel::Tab::workflows;
};

// The window's one studio model, kept as a child of the application state.
CodeStudioModel& codeStudioModelFor(ui::AppModel& app);
QWidget* makeCodeSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);

} // namespace tarq::features::code
