#pragma once

namespace tarq::ui {

// Gives the window under a sheet back its activation when the sheet closes
// while it is the active window; closed over another sheet still open, that
// sheet takes it. A window manager that does not hand the focus back to a
// closed dialog's parent (or none at all) leaves no window of the application
// active, and a person who drives it by keyboard has to reach for the mouse.
// A sheet closed while another application is active changes nothing.
// Installs one filter on the application, once; later calls do nothing. Main
// thread only, after the QApplication exists.
void returnActivationFromSheets();

} // namespace tarq::ui
