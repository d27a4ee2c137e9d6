#pragma once

namespace tarq::ui {

// Return (and the keypad's Enter) presses the focused button, as Space does,
// the way the desktop's other applications behave. A button is anything that
// presses like one (push and tool buttons, the kit's rows and tiles); check
// boxes, radio buttons and switches keep Qt's meaning, so Return on them
// still reaches a sheet's default button. A button that handles Return itself
// (a dialog's auto-default push button, a row that opens its menu) keeps its
// own handling; the focused button wins over a Return shortcut of the card or
// sheet around it, and Return in a field keeps its meaning. Installs one
// filter on the application, once; later calls do nothing. Main thread only,
// after the QApplication exists.
void activateButtonsOnReturn();

} // namespace tarq::ui
