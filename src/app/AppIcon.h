#pragma once

#include <QIcon>

namespace tarq::app {

// The application's own icon, drawn from the SVG compiled into the program:
// the same picture the installed icon theme carries, for the window, the
// tray's idle state and the panel. Main thread only.
QIcon applicationIcon();

} // namespace tarq::app
