#include "features/workflow/CanvasScene.h"

namespace tarq::features::workflow {

namespace {

std::set<std::string> stepsOf(const std::vector<WorkflowStudioModel::Diagnostic>& diagnostics) {
    std::set<std::string> steps;
    for (const auto& diagnostic : diagnostics)
        if (diagnostic.stepID)
            steps.insert(*diagnostic.stepID);
    return steps;
}

} // namespace

CanvasScene WorkflowStudioModel::scene(std::optional<CanvasConnection> connection,
                                       std::optional<CanvasRect> marquee) const {
    CanvasScene scene{.graph = m_graph,
                      .geometry = m_geometry,
                      .viewport = m_viewport,
                      .selection = m_selection,
                      .selectedEdge = m_selectedEdgeID,
                      .dragging = m_draggingIDs,
                      .translation = m_dragTranslation,
                      .stepInfo = m_stepInfo,
                      .breakpoints = m_breakpoints,
                      .errorSteps = stepsOf(errors()),
                      .warningSteps = stepsOf(warnings()),
                      .connection = connection,
                      .marquee = marquee,
                      .interactive = true};
    for (const auto& [id, info] : m_stepInfo)
        if (isWaitingApproval(id))
            scene.waiting.insert(id);
    if (m_runState)
        scene.pausedAt.insert(m_runState->pausedAt.begin(), m_runState->pausedAt.end());
    return scene;
}

} // namespace tarq::features::workflow
