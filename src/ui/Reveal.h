#pragma once

class QWidget;

namespace tarq::ui {

// Sends the person to one control of a screen: scrolls every scroll area that
// holds `target` until the control is in view (with a margin) and gives it the
// keyboard focus, once the screen shows it and has laid it out (at the next
// turn of the event loop when it shows already). Nothing when the control is
// gone by then. Main thread only.
void revealWhenShown(QWidget* target);

} // namespace tarq::ui
