#pragma once

class QFrame;
class QWidget;

namespace tarq::app {

// A one-pixel line in the stroke colour, following the appearance.
QFrame* makeDivider(QWidget* parent);

} // namespace tarq::app
