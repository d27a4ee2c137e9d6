// The studio model's preview and scripting hooks: thin compositions of the
// model's operations and the studio's views.

#include "features/workflow/WorkflowStudioModel.h"

#include "features/workflow/studio/DraftSheet.h"
#include "features/workflow/studio/HistoryPopover.h"
#include "features/workflow/studio/PaletteView.h"
#include "features/workflow/studio/PermissionReviewSheet.h"
#include "features/workflow/studio/TemplateGallery.h"
#include "features/workflow/studio/WorkflowStudioView.h"

namespace tarq::features::workflow {

QWidget* WorkflowStudioModel::studioView(QWidget* parent) { return new StudioContent(*this, parent); }

QWidget* WorkflowStudioModel::paletteView(QWidget* parent) { return new PaletteView(*this, parent); }

QWidget* WorkflowStudioModel::templateGalleryView(QWidget* parent) { return new TemplateGallery(*this, {}, parent); }

QWidget* WorkflowStudioModel::permissionReviewView(bool dryRun, QWidget* parent) {
    return new PermissionReviewSheet(*this, dryRun ? RunKind::dryRun : RunKind::run, parent);
}

QWidget* WorkflowStudioModel::historyView(QWidget* parent) { return new HistoryPopover(*this, parent); }

QWidget* WorkflowStudioModel::generateView(QWidget* parent) { return new GenerateSheet(*this, parent); }

void WorkflowStudioModel::fitWhenShown(bool exactly) {
    setFitExactly(exactly);
    setCanvasSize({});
    setNeedsFit(true);
}

std::map<std::string, tarq::workflow::StepStatus> WorkflowStudioModel::stepStatuses() const {
    std::map<std::string, tarq::workflow::StepStatus> statuses;
    for (const auto& [id, info] : m_stepInfo)
        statuses.emplace(id, info.status);
    return statuses;
}

void WorkflowStudioModel::install(const Document& document, DoneWith done) {
    saveNew(tarq::workflow::WorkflowCodec::emit(document, tarq::workflow::WorkflowFormat::yaml), "Generated sample",
            std::move(done));
}

void WorkflowStudioModel::follow(const std::string& runID, Done done) {
    attach(runID, [this, done = std::move(done)] {
        setShowDrawer(true);
        if (done)
            done();
    });
}

void WorkflowStudioModel::debuggerStepOver() {
    if (m_runHandle)
        stepOver();
}

void WorkflowStudioModel::debuggerResume() {
    if (m_runHandle)
        resumeRun();
}

} // namespace tarq::features::workflow
