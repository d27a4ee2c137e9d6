#pragma once

#include <QString>

class QScrollArea;

namespace tarq::ui {

// Lets a page that only shows text be scrolled from the keyboard: while its
// content is taller than the area and holds nothing Tab reaches, the area
// itself is a Tab stop, named `name` for a screen reader, marked with the
// focus ring while it holds the focus, and scrolled by the arrows and the page
// keys. With a field or a button inside, or when everything shows, it is no
// stop: those take the focus and scroll into view. Main thread only.
void scrollByKeyboard(QScrollArea* area, const QString& name);

} // namespace tarq::ui
