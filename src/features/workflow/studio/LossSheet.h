#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include <QDialog>

namespace tarq::features::workflow {

// Asks before the first save from the graph that rewrites a stored text the
// canonical writer does not reproduce: lists every loss note and offers
// Cancel (Escape), "Edit in Code Studio instead" and "Rewrite and save"
// (Return). Each button clears the model's showLossConfirmation first; none
// touches the notes. 560 wide, as high as its content. Main thread only.
class LossSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kWidth = 560;

    explicit LossSheet(WorkflowStudioModel& model, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    WorkflowStudioModel& m_model;
};

} // namespace tarq::features::workflow
