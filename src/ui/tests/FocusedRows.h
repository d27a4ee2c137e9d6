#pragma once

// How many rows of an item view its accessibility tree calls focused: at most
// one, and none while the focus is elsewhere.

#include <QAccessible>
#include <QAccessibleInterface>
#include <QWidget>

namespace tarq::ui::test {

inline int focusedRows(QWidget* view) {
    QAccessibleInterface* rows = QAccessible::queryAccessibleInterface(view);
    if (!rows)
        return -1;
    int focused = 0;
    for (int i = 0; i < rows->childCount(); ++i)
        focused += rows->child(i) && rows->child(i)->state().focused ? 1 : 0;
    return focused;
}

} // namespace tarq::ui::test
