#pragma once

class QAbstractItemView;

namespace tarq::ui {

// Keeps the row the keyboard is on (a view's current index) only while the
// view holds the focus. Qt tells assistive technologies that the current row
// is focused whether or not its view is, so a row chosen earlier, or chosen
// from elsewhere, would still be heard focused after the focus moved on. The
// selection is left alone; the row is remembered and becomes current again
// when the view takes the focus back (else the first selected row does).
// Lives as long as `view`. Main thread only.
void keepCurrentRowWithFocus(QAbstractItemView* view);

} // namespace tarq::ui
