#pragma once

class QWidget;

namespace tarq::ui {

// Makes `widget` ask for the height its layout's wrapped rows take at its
// width, each time it is resized or its layout changes. A layout above asks
// a widget only for its least size, which counts wrapped text as a single
// line; a column short of room then draws the rows over each other. With
// this, the column grows (or scrolls) instead. Main thread only.
void keepWrappedRowsWhole(QWidget& widget);

} // namespace tarq::ui
