#pragma once

#include "features/workflow/CanvasGeometry.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "workflow/graph/WorkflowGraph.h"

#include <map>
#include <optional>
#include <set>
#include <string>

namespace tarq::features::workflow {

// Everything the graph renderer draws, copied out of the studio model, so that
// drawing is a pure function of the scene and the canvas size. All geometry is
// in canvas points; only the viewport relates it to the view.
struct CanvasScene {
    tarq::workflow::WorkflowGraph graph;
    CanvasGeometry geometry;
    CanvasViewport viewport;
    std::set<std::string> selection;
    std::optional<std::string> selectedEdge;
    std::set<std::string> dragging;
    CanvasVector translation; // applied to the dragged nodes and what they hold
    // State of the followed run; empty when none is followed.
    std::map<std::string, StepRunInfo> stepInfo;
    std::set<std::string> waiting; // running steps a pending approval names
    std::set<std::string> pausedAt;
    // The studio's own breakpoints, shown with or without a run.
    std::set<std::string> breakpoints;
    std::set<std::string> errorSteps;
    std::set<std::string> warningSteps;
    std::optional<CanvasConnection> connection; // rubber band out of an output port
    std::optional<CanvasRect> marquee;
    // False in read-only previews: no grid, ports or debugger marks.
    bool interactive = true;

    friend bool operator==(const CanvasScene&, const CanvasScene&) = default;
};

} // namespace tarq::features::workflow
