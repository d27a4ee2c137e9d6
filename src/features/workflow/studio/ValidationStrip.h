#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QWidget>

class QLabel;
class QToolButton;
class QVBoxLayout;

namespace tarq::ui {
class LazyRowList;
class ThemedLabel;
} // namespace tarq::ui

namespace tarq::features::workflow {

class ProblemListModel;
class StudioElidedLabel;
class StudioIconButton;
class StudioRowButton;

// The line under the canvas: the error and warning counts (a button that
// expands the problem list), the last refused edit or else the first
// problem, and the graph's size. The list is at most 130 high and makes
// widgets only for the problems in view; a new diagnosis updates the rows it
// changed in place. Clicking a problem of a step focuses that step.
// `expanded` lasts as long as the strip, across problems coming and going.
// Main thread only; the model outlives the strip.
class ValidationStrip : public QWidget {
    Q_OBJECT
public:
    static constexpr int kListHeight = 130;

    explicit ValidationStrip(WorkflowStudioModel& model, QWidget* parent = nullptr);

    bool isExpanded() const noexcept { return m_expanded; }
    void setExpanded(bool expanded);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void sync();
    // The graph's size alone: the rest does not follow the graph.
    void syncSize();
    void syncList();
    void focus(const tarq::workflow::WorkflowDiagnostic& problem);

    WorkflowStudioModel& m_model;
    bool m_expanded = false;
    StudioRowButton* m_summary;
    QLabel* m_cleanIcon;
    ui::ThemedLabel* m_clean;
    QWidget* m_counts;
    QLabel* m_errorIcon;
    ui::ThemedLabel* m_errors;
    QLabel* m_warningIcon;
    ui::ThemedLabel* m_warnings;
    QLabel* m_chevron;
    QWidget* m_refused;
    ui::ThemedLabel* m_refusedText;
    StudioRowButton* m_first;
    StudioElidedLabel* m_firstText;
    ui::ThemedLabel* m_size;
    QWidget* m_listDivider;
    ProblemListModel* m_problems;
    ui::LazyRowList* m_list;
};

} // namespace tarq::features::workflow
