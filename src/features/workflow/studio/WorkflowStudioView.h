#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <string>

class QStackedWidget;
class QVBoxLayout;

namespace tarq::services {
class TARQServices;
}
namespace tarq::ui {
class FoldingSides;
}

namespace tarq::features::workflow {

class InspectorPane;
class StudioToolbar;
class ValidationStrip;
class WorkflowCanvasView;

// Keeps the studio in step with the application: reloads on start and on
// every revision, opens a newly selected workflow (not the initial value,
// not the one already open), and follows a newly selected run only when it
// belongs to the open workflow (two absent ids count as equal) and is still
// the selected run once the store has answered. Main thread only; the model
// outlives the follower.
class StudioFollower : public QObject {
    Q_OBJECT
public:
    explicit StudioFollower(WorkflowStudioModel& model, QObject* parent = nullptr);

    // The first reload, as the screen shows.
    void start();

Q_SIGNALS:
    // A run selection has been looked at; `attached` when the studio follows it.
    void runChecked(const QString& runID, bool attached);

private:
    void workflowSelected();
    void runSelected();

    WorkflowStudioModel& m_model;
};

// The Workflow Studio's frame: the library pane (228), the centre column and
// the inspector pane (304, only with an open document), with one-pixel
// dividers. The centre shows the load error, the empty library, the loading
// indicator or the editing column (toolbar, newer-version banner, canvas,
// validation strip, run drawer). The model's sheet flags show and hide
// window-modal sheets; closing a sheet clears its flag. Where the width is
// short of both panes the library folds away, and each pane's toggle shows a
// folded pane in place of the other; a pane the person hid stays hidden. Main
// thread only; the model outlives the content.
class StudioContent : public QWidget {
    Q_OBJECT
public:
    static constexpr int kLibraryWidth = 228;
    static constexpr int kLibraryMinimumWidth = 190;
    static constexpr int kDrawerHeight = 230;
    // In a short window the drawer gives the canvas up to this much height,
    // down to its own least.
    static constexpr int kCanvasLeastHeight = 200;
    static constexpr int kDrawerLeastHeight = 160;

    explicit StudioContent(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~StudioContent() override;

    WorkflowStudioModel& model() const noexcept { return m_model; }
    StudioFollower& follower() noexcept { return m_follower; }
    bool showsLibrary() const noexcept { return m_showLibrary; }
    bool showsInspector() const noexcept { return m_showInspector; }
    void setShowLibrary(bool shown);
    void setShowInspector(bool shown);
    // Asks only for the centre beside the pane that stays in a narrow window.
    QSize minimumSizeHint() const override;
    // The sheet shown now for the loss flag, if any.
    QDialog* lossSheet() const { return m_lossSheet; }
    // The newer-version question while it is shown.
    QDialog* newerQuestion() const { return m_newerSheet; }
    // The review another screen asked for (ui::PlaceRequests) while it is shown.
    QDialog* permissionReview() const { return m_permissionReview; }

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The drawer's height for the room the canvas and it have now.
    void fitDrawer();
    // A pane's toolbar button: a folded pane comes in place of the other.
    void togglePane(int side, bool& shown);
    void buildEditing();
    void syncCentre();
    void syncPanes();
    void syncLoadError();
    void syncNewer();
    void syncKeptDraft();
    void syncDrawer();
    void syncSheet(QPointer<QDialog>& slot, bool wanted, const std::function<QDialog*()>& make,
                   const std::function<void()>& dismissed);
    void syncSheets();
    void openRequestedReview();

    WorkflowStudioModel& m_model;
    StudioFollower m_follower;
    bool m_showLibrary = true;
    bool m_showInspector = true;
    QWidget* m_library;
    QWidget* m_libraryColumn; // the library and its divider
    QStackedWidget* m_centre;
    QWidget* m_loadErrorPage;
    QWidget* m_loadErrorBanner = nullptr;
    QWidget* m_emptyPage;
    QWidget* m_loadingPage;
    QWidget* m_editingPage;
    QWidget* m_canvas = nullptr;
    QWidget* m_newerBanner;
    QWidget* m_importedBanner;    // the newer version came from an import
    QWidget* m_codeUnsavedBanner; // the Code Studio holds unsaved text of this workflow
    QWidget* m_keptDraftBanner; // an install kept the unsaved edits aside
    QVBoxLayout* m_editingColumn;
    QWidget* m_drawerDivider;
    QPointer<QWidget> m_drawer;
    std::string m_drawerRunID;
    QWidget* m_inspectorColumn; // the inspector and its divider
    InspectorPane* m_inspector;
    ui::FoldingSides* m_sides;
    int m_librarySide;
    int m_inspectorSide;
    QPointer<QDialog> m_templatesSheet;
    QPointer<QDialog> m_generateSheet;
    QPointer<QDialog> m_lossSheet;
    QPointer<QDialog> m_newerSheet;
    QPointer<QDialog> m_reviewSheet;
    QPointer<QDialog> m_permissionReview;
};

// The Workflows section for one window: the content over the window's one
// studio model, which outlives the section's screens.
class WorkflowStudioView : public QWidget {
    Q_OBJECT
public:
    explicit WorkflowStudioView(WorkflowStudioModel& model, QWidget* parent = nullptr);
    StudioContent* content() const noexcept { return m_content; }

private:
    StudioContent* m_content;
};

// The window's studio model: made on first use as a child of the
// application state, which the application keeps until its background work
// has finished and before its services go, so unsaved edits and drafts last
// while the person visits other sections.
WorkflowStudioModel& studioModelFor(ui::AppModel& app, services::TARQServices& services);

// The Workflows section's widget for the main window.
QWidget* makeWorkflowsSection(ui::AppModel& app, services::TARQServices& services, QWidget* parent = nullptr);

} // namespace tarq::features::workflow
