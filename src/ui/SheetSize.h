#pragma once

#include <QSize>
#include <QWidget>

namespace tarq::ui {

// A sheet's size: `wanted`, made no larger than the window it opens over
// (the window at its least size is shorter than the taller sheets); as
// wanted without a window.
inline QSize sheetSize(QSize wanted, const QWidget* over) {
    if (!over)
        return wanted;
    return wanted.boundedTo(over->window()->size());
}

} // namespace tarq::ui
