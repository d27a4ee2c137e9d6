#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QPointer>
#include <QWidget>

#include <vector>

class QComboBox;
class QLineEdit;
class QScrollArea;

namespace tarq::ui {
class ThemedLabel;
}

namespace tarq::features::workflow {

// The step palette: one search field and the steps, agents and tools that
// match it ("Flow and data", "Agents", then one section per tool family).
// Choosing a row adds it through the model; a successful add clears
// showPalette, a refused one leaves the palette open; Return in the search
// adds the entry when exactly one is listed. While a parallel step of two
// branches or more is selected, "workflow.palette.branch" chooses the branch
// the new step goes into. 420 × 520. Shown as a
// popup, hiding clears showPalette. The lists follow the model live. The
// header of the section under the list's top edge stays pinned there
// ("workflow.palette.pinned") while its rows scroll, until the next header
// pushes it up.
// Main thread only; the model outlives the view.
class PaletteView : public QWidget {
    Q_OBJECT
public:
    static constexpr QSize kSize{420, 520};

    explicit PaletteView(WorkflowStudioModel& model, QWidget* parent = nullptr);

    QLineEdit* search() const noexcept { return m_search; }

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    void rebuild();
    void add(const PaletteItem& item);
    void syncPinned();
    void syncBranch();

    WorkflowStudioModel& m_model;
    QLineEdit* m_search;
    QWidget* m_branchRow;
    QComboBox* m_branch; // the branches of the selected parallel step, while it has two or more
    QScrollArea* m_scroll;
    std::vector<QPointer<ui::ThemedLabel>> m_headers; // the list's headers, top to bottom
    ui::ThemedLabel* m_pinned;                        // over the viewport's top edge
};

} // namespace tarq::features::workflow
