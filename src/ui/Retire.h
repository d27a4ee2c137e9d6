#pragma once

#include <QCoreApplication>
#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace tarq::ui {

// Takes a replaced widget out of its screen at once and deletes it once
// control is back in the event loop: the event that replaced it may be one of
// its own (a click, a menu action, a modal dialog opened from it). Hidden
// before it is unparented, and the calls queued for it (its layout's show of a
// widget added in this same turn) are dropped: unparented, it is a top-level
// window until deleted, and nothing may reach it there. Main thread only.
inline void retire(QWidget* old) {
    if (!old)
        return;
    old->hide();
    QCoreApplication::removePostedEvents(old, QEvent::MetaCall);
    old->setParent(nullptr);
    old->deleteLater();
}

// Retires the widgets of `layout` and of the layouts inside it, and deletes
// its items, leaving it empty.
inline void retireItems(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget())
            retire(widget);
        else if (QLayout* inner = item->layout())
            retireItems(inner);
        delete item;
    }
}

} // namespace tarq::ui
