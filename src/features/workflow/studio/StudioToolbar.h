#pragma once

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/PaletteView.h"

#include <QPointer>
#include <QWidget>

class QAction;
class QProgressBar;
class QShortcut;
class QToolButton;

namespace tarq::ui {
class SecondaryButton;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::workflow {

class RunControls;
class StudioElidedLabel;
class StudioIconButton;

// The focused widget when it edits text (a line or text edit, a spin box).
QWidget* focusedTextEditor();

// The two-row command bar over the canvas: pane toggles, the workflow's
// name, version and unsaved state, Save, History, the More menu; then undo,
// redo, Add (the step palette), duplicate, delete, Group, tidy up, the run
// controls' place and the run-panel toggle. Keeps no state: everything is
// read from the model on each change. Window shortcuts: Ctrl+S, Ctrl+Z,
// Ctrl+Shift+Z, Ctrl+D, Ctrl+A, each acting only while its command is
// enabled; while a text field has the focus select-all acts on the field,
// duplicate does nothing, and undo and redo act on the field's own typing
// while it has some, else on the document. The Undo and Redo buttons always
// act on the document. Either way a field's unsubmitted edit is committed
// first, so it is the first thing undone. Main thread only.
class StudioToolbar : public QWidget {
    Q_OBJECT
public:
    explicit StudioToolbar(WorkflowStudioModel& model, QWidget* parent = nullptr);
    ~StudioToolbar() override;

    // The commands as the shortcuts run them.
    void save();
    void undo();
    void redo();
    void duplicate();
    void selectAll();

    PaletteView* palette() const { return m_palette; }

Q_SIGNALS:
    void libraryToggled();
    void inspectorToggled();

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void sync();
    void syncPalette();
    void syncHistory();

    WorkflowStudioModel& m_model;
    StudioElidedLabel* m_title;
    ui::ThemedLabel* m_version;
    QWidget* m_unsaved;
    QProgressBar* m_saving;
    ui::SecondaryButton* m_save;
    ui::SecondaryButton* m_history;
    QAction* m_discard;
    StudioIconButton* m_undo;
    StudioIconButton* m_redo;
    ui::SecondaryButton* m_add;
    StudioIconButton* m_duplicate;
    StudioIconButton* m_delete;
    StudioIconButton* m_group;
    StudioIconButton* m_drawer;
    RunControls* m_runControls;
    QShortcut* m_saveKey;
    QShortcut* m_undoKey;
    QShortcut* m_redoKey;
    QShortcut* m_duplicateKey;
    QPointer<PaletteView> m_palette;
    QPointer<QWidget> m_historyPopup;
    QMetaObject::Connection m_typing; // the focused field's typing
    QMetaObject::Connection m_focusWatch;
};

} // namespace tarq::features::workflow
