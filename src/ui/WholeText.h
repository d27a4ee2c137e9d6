#pragma once

#include <QtGlobal>

class QLineEdit;
class QWidget;

namespace tarq::ui {

// A QLineEdit silently cuts what it is given or typed at 32,767 characters
// (Qt's default maximum length); a form that shows a person's value and
// writes the field back would store the cut. Every line edit that holds a
// person's data is made through these. Main thread only.

// Lets `field` hold a text of any length.
void holdWholeText(QLineEdit& field);
// A new line edit in `parent` that holds a text of any length.
QLineEdit* wholeTextLine(QWidget* parent = nullptr);

// The longest text a one-line field edits in place. Laying a longer line out
// on each key would make typing crawl; a form that meets one shows its
// beginning read-only and says so, leaving the value as it is.
inline constexpr qsizetype kLongestEditedLine = 100'000;
// The beginning such a form shows.
inline constexpr qsizetype kShownBeginning = 2'000;

} // namespace tarq::ui
