#pragma once

#include "features/workflow/CanvasGeometry.h"

#include "workflow/graph/WorkflowGraph.h"

#include <optional>
#include <string>

namespace tarq::features::workflow {

// One per arrow key.
enum class CanvasDirection { left, right, up, down };

// Where the arrow keys take the canvas selection. Left and right follow the
// workflow's edges (every kind: dependency, branch, error, trigger), falling
// back to the enclosing container or the leftmost child; up and down pick the
// geometrically nearest node above or below, with no fallback. Pure; callable
// from any thread.
struct CanvasNavigation {
    CanvasNavigation() = delete;

    // Without `from`, or for an id without a frame, any direction gives the
    // top-left node (smallest x, then y, then drawing order); nothing for an
    // empty graph. Up and down ignore nodes whose middle lies within one point
    // of the row of `from`, and weigh horizontal distance three times the
    // vertical one (ties to the smaller id). Among several edge targets or
    // sources the one vertically nearest `from` wins, the earlier edge on a
    // tie.
    static std::optional<std::string> next(const std::optional<std::string>& from,
                                           CanvasDirection direction,
                                           const tarq::workflow::WorkflowGraph& graph,
                                           const CanvasGeometry& geometry);
};

} // namespace tarq::features::workflow
