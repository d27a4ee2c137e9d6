#pragma once

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/studio/StudioRules.h"

#include <QPointer>
#include <QWidget>

#include <string>

class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::workflow {

class StepInspector;

// The editor of one step inside the inspector.
QWidget* makeStepEditor(WorkflowStudioModel& model, const std::string& stepID, QWidget* parent);

// The studio's right-hand column: a title, then the one editor that fits
// the selection (one step, several nodes, one connection, or the workflow's
// settings). The step editor changes only when the inspected step's id does
// (it is built anew after a rename; for another step that exists it commits
// the left step's unsubmitted text and shows the new step in the same
// widgets), and the settings pane only when the document's metadata id
// changes, so text being typed survives unrelated edits. Main thread only;
// the model outlives the pane.
class InspectorPane : public QWidget {
    Q_OBJECT
public:
    static constexpr int kWidth = 304;
    // What it narrows to in a narrow window.
    static constexpr int kMinimumWidth = 260;

    explicit InspectorPane(WorkflowStudioModel& model, QWidget* parent = nullptr);

    // The editor shown now (none without a document).
    QWidget* editor() const { return m_editor; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    // The step inspector shown, when the selection moved to another step and
    // the shown step still exists: it can show the new one.
    StepInspector* handOver() const;
    void syncStepProblems();
    QWidget* buildSelection();
    QWidget* buildConnection(const tarq::workflow::WorkflowGraph::Edge& edge);

    WorkflowStudioModel& m_model;
    ui::ThemedLabel* m_title;
    QToolButton* m_showSettings;
    QScrollArea* m_scroll;
    QVBoxLayout* m_column;
    QWidget* m_problems; // the inspected step's diagnostics, above its editor
    QPointer<QWidget> m_editor;
    // What the current editor was built for: its kind and identity.
    InspectorContent m_builtKind = InspectorContent::nothing;
    std::string m_builtIdentity;
    bool m_handingOver = false; // committing the left step's text; syncs wait

};

} // namespace tarq::features::workflow
