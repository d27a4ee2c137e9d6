#pragma once

namespace tarq::ui {

// Keeps every sheet in reach: as a sheet is shown, one larger than the
// window it opens over, or than the free room of its screen, is made no
// larger than that, and when what it holds needs more room it scrolls, all
// of it, in place of being cut. A sheet that fits is left as it is. Installs
// one filter on the application, once; later calls do nothing. Main thread
// only, after the QApplication exists.
void fitSheetsToTheirWindow();

} // namespace tarq::ui
