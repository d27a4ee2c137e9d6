#pragma once

#include "features/workflow/CanvasScene.h"

#include <optional>
#include <vector>

namespace tarq::features::workflow {

// What a repaint after a change of the canvas scene must cover, so that the
// canvas redraws only the parts of the view that changed.
namespace CanvasDamage {

// The canvas rectangles (in canvas points) that hold every pixel drawn
// differently in `after` than in `before`: the old and new extent of each node
// and connection that changed, with its outline, glow, ports and labels.
// Nothing when the whole view must be drawn again: another viewport, gesture
// or read-only mode, or nodes or connections drawn in another order. Empty
// when the scenes draw alike; then the minimap, which shows only nodes and
// the part in view, draws alike too.
std::optional<std::vector<CanvasRect>> between(const CanvasScene& before, const CanvasScene& after);

// Whether the minimap draws the scenes alike: the same nodes in the same
// order, frames, kinds, run states and selection, and the same part in view
// (of a canvas of one size). A change of connections, breakpoints or
// diagnoses leaves it as it is.
bool minimapAlike(const CanvasScene& before, const CanvasScene& after);

} // namespace CanvasDamage

} // namespace tarq::features::workflow
