#pragma once

namespace tarq::ui {

// Assistive technologies find the windows of an application among its
// children, where Qt lists no popup: an open menu of a tool button, the
// runs' filter panel or a combo box's list would be missing from the tree.
// After this call the application lists its shown popups after its other
// windows. Call on the main thread once the QApplication exists, before the
// first window is shown.
void listPopupsInAccessibilityTree();

} // namespace tarq::ui
