#pragma once

#include "app/LaunchOptions.h"

#include <cstdio>
#include <functional>

namespace tarq::app {

// Screenshot mode, driven by launch defaults: with TARQShot set, waits
// TARQShotDelay seconds, prints "TARQ_WINDOW_ID " and the X11 window id of
// the main window (or, without one, of a dialog standing alone), then either
// keeps the application TARQShotHold seconds (when above 0) or writes a PNG
// of the window with its frame to the TARQShot path,
// and ends the application through `exit`: 0 when the picture was written or
// the hold ended, 2 when no picture could be made or written. Without
// TARQShot nothing happens. Main thread only; returns at once.
namespace SelfShot {
void runIfRequested(const LaunchOptions& launch, std::function<void(int)> exit, std::FILE* out = stdout);
} // namespace SelfShot

} // namespace tarq::app
