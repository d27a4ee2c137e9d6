#include "features/workflow/CanvasScene.h"

#include <tuple>

namespace tarq::features::workflow {

namespace {

// The steps with a diagnosis of the severity, without copying the diagnoses.
std::set<std::string> stepsOf(const std::vector<WorkflowStudioModel::Diagnostic>& diagnostics,
                              WorkflowStudioModel::Diagnostic::Severity severity) {
    std::set<std::string> steps;
    for (const auto& diagnostic : diagnostics)
        if (diagnostic.severity == severity && diagnostic.stepID)
            steps.insert(*diagnostic.stepID);
    return steps;
}

// The fields besides the graph and the geometry, to compare and copy them
// together; a field added to CanvasScene belongs here too.
template <class Scene> auto derivedFields(Scene& scene) {
    return std::tie(scene.viewport, scene.selection, scene.selectedEdge, scene.dragging,
                    scene.translation, scene.stepInfo, scene.waiting, scene.pausedAt,
                    scene.breakpoints, scene.errorSteps, scene.warningSteps, scene.connection,
                    scene.marquee, scene.interactive);
}

} // namespace

const WorkflowStudioModel::Graph& WorkflowStudioModel::graph() const noexcept {
    return m_scene->graph;
}

const CanvasGeometry& WorkflowStudioModel::geometry() const noexcept {
    return m_scene->geometry;
}

void WorkflowStudioModel::deriveScene(CanvasScene& scene,
                                      std::optional<CanvasConnection> connection,
                                      std::optional<CanvasRect> marquee) const {
    scene.viewport = m_viewport;
    scene.selection = m_selection;
    scene.selectedEdge = m_selectedEdgeID;
    scene.dragging = m_draggingIDs;
    scene.translation = m_dragTranslation;
    scene.stepInfo = m_stepInfo;
    scene.waiting.clear();
    for (const auto& [id, info] : m_stepInfo)
        if (isWaitingApproval(id))
            scene.waiting.insert(id);
    scene.pausedAt.clear();
    if (m_runState)
        scene.pausedAt.insert(m_runState->pausedAt.begin(), m_runState->pausedAt.end());
    scene.breakpoints = m_breakpoints;
    scene.errorSteps = stepsOf(m_diagnostics, Diagnostic::Severity::error);
    scene.warningSteps = stepsOf(m_diagnostics, Diagnostic::Severity::warning);
    scene.connection = connection;
    scene.marquee = marquee;
    scene.interactive = true;
}

CanvasScene WorkflowStudioModel::scene(std::optional<CanvasConnection> connection,
                                       std::optional<CanvasRect> marquee) const {
    CanvasScene scene{.graph = graph(), .geometry = geometry()};
    deriveScene(scene, connection, marquee);
    return scene;
}

std::shared_ptr<const CanvasScene>
WorkflowStudioModel::sharedScene(std::optional<CanvasConnection> connection,
                                 std::optional<CanvasRect> marquee) {
    CanvasScene now;
    deriveScene(now, connection, marquee);
    if (derivedFields(now) == derivedFields(*m_scene))
        return m_scene;
    // Held elsewhere, the scene is copied once for the change, as every
    // scene once was.
    if (m_scene.use_count() > 1)
        m_scene = std::make_shared<CanvasScene>(*m_scene);
    derivedFields(*m_scene) = derivedFields(now);
    return m_scene;
}

} // namespace tarq::features::workflow
