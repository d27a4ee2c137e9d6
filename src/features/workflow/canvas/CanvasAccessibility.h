#pragma once

class QWidget;

namespace tarq::features::workflow {

// Makes the workflow canvas readable by assistive technology: one child per
// graph node, in graph order, a button named "<title>, <kind>" whose value is
// its run status and whose press selects the step and scrolls it into view.
// Installs the accessibility factory once; main thread.
void installCanvasAccessibility();
// The canvas's nodes changed: drops the children handed out so far.
void notifyCanvasNodesChanged(QWidget* canvas);
// The selection or the canvas's focus changed: while the canvas has the
// focus, its one selected node takes the accessible focus (announced as a
// focus event), so a screen reader reads the node the arrows moved to.
void notifyCanvasFocusMoved(QWidget* canvas);

} // namespace tarq::features::workflow
