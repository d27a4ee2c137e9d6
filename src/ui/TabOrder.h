#pragma once

#include <initializer_list>

class QWidget;

namespace tarq::ui {

// Chains the tab stops inside `parts` one after the other, part by part, each
// part's stops in the order they already have among themselves. Qt appends a
// widget made after its window was built at the end of the window's chain, so
// a panel that comes with a run or rows rebuilt after a change would be
// reached last rather than where they are read. The first stop keeps its
// place; a compound widget (one whose focus proxy is a child) moves whole.
// Every part must be in one window.
void chainTabOrder(std::initializer_list<QWidget*> parts);

// Chains the tab stops inside `root` in the order its layouts hold them,
// depth first: a column is read top to bottom and a row left to right,
// however late a part of it was made. Stops outside any layout keep their
// place; a compound widget moves whole.
void chainTabOrderAsLaidOut(QWidget* root);

// Moves the stops inside `part` (as laid out) to follow the stop laid out
// before it in its nearest holder that has one, so that a part rebuilt after
// its window (cards that come and go) is read where it is drawn; the stops
// after it follow its last. Nothing changes when no stop is laid out before it.
void chainIntoPlace(QWidget* part);

// The first shown and enabled stop laid out after `after` and outside it, in
// the order chainTabOrderAsLaidOut reads its window: where the focus belongs
// once `after` (a card answered, a panel closed) gives it up. Null when
// nothing follows it.
QWidget* nextTabStopAsLaidOut(QWidget* after);

// The control Tab reaches first inside `root` (root itself included): the
// first widget of the window's Tab order within it that takes Tab focus and
// is shown and enabled. Null when there is none yet.
QWidget* firstTabStop(QWidget* root);

} // namespace tarq::ui
