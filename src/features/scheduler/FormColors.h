#pragma once

class QWidget;

namespace tarq::features::scheduler {

// Gives `root` and the Qt controls inside it (pickers, date fields, check
// boxes, menus) the kit's surface and text colours of the current appearance,
// and keeps them when the appearance changes. Main thread only.
void applyFormColors(QWidget* root);

} // namespace tarq::features::scheduler
