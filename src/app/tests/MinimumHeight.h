#pragma once

#include "ui/Badges.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QWidget>

#include <algorithm>
#include <string>

namespace tarq::app::fixtures {

// A widget's name for a failure's message: its objectName, else its class.
inline std::string nameOf(const QWidget* widget) {
    return widget->objectName().isEmpty() ? std::string(widget->metaObject()->className())
                                          : widget->objectName().toStdString();
}

// Qt's own pieces of a compound control (a spin box's or combo box's field,
// a line edit's clear button) are sized by that control, not by a layout.
inline bool isPartOfAControl(const QWidget* widget) {
    const QWidget* parent = widget->parentWidget();
    return parent && (qobject_cast<const QLineEdit*>(parent) ||
                      qobject_cast<const QAbstractSpinBox*>(parent) ||
                      qobject_cast<const QComboBox*>(parent));
}

// The controls and wrapped texts under `root` that their layout gave less
// height than they need: a field, button, box or spin box below its minimum
// height, a wrapped label shorter than its text at its width; and the
// capsules (status badges, pills) narrower than their text, which they would
// show cut ("Succ…"), or placed where their holder hides them. Empty when everything is whole; one
// line a fault otherwise, with what it needs.
inline std::string squeezedParts(const QWidget& root) {
    std::string report;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || isPartOfAControl(widget))
            continue;
        if (const auto* capsule = qobject_cast<const ui::CapsuleLabel*>(widget)) {
            const std::string named =
                "\n  " + nameOf(widget) + " \"" + capsule->text().left(40).toStdString() + "\"";
            if (capsule->width() < capsule->sizeHint().width())
                report += named + " is " + std::to_string(widget->width()) + " px wide, needs " +
                          std::to_string(capsule->sizeHint().width());
            // A row that flows onto a line its holder has no room for hides it.
            else if (!widget->parentWidget()->rect().contains(widget->geometry()))
                report += named + " lies outside its holder";
        }
        int needed = -1;
        if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
            qobject_cast<const QAbstractButton*>(widget) ||
            qobject_cast<const QAbstractSpinBox*>(widget))
            needed = widget->minimumSizeHint().height();
        else if (const auto* label = qobject_cast<const QLabel*>(widget);
                 label && label->wordWrap() && !label->text().isEmpty())
            needed = label->heightForWidth(label->width());
        // A wrapped text held lower than its lines (a title of at most two
        // lines) must show that it goes on: elided, whole in its tooltip.
        if (const auto* label = qobject_cast<const QLabel*>(widget);
            label && label->wordWrap() && needed > widget->maximumHeight() &&
            label->toolTip().isEmpty())
            report += "\n  " + nameOf(widget) + " \"" + label->text().left(40).toStdString() +
                      "\" is held to " + std::to_string(widget->maximumHeight()) +
                      " px and cuts its text unseen; it needs " + std::to_string(needed);
        // A height the widget was given on purpose (a fixed icon button) is its own.
        needed = std::min(needed, widget->maximumHeight());
        if (needed <= 0 || widget->height() >= needed)
            continue;
        const auto* label = qobject_cast<const QLabel*>(widget);
        const auto* button = qobject_cast<const QAbstractButton*>(widget);
        const QString words = label ? label->text() : button ? button->text() : QString();
        report += "\n  " + nameOf(widget) + " \"" + words.left(40).toStdString() + "\" is " +
                  std::to_string(widget->height()) + " px high, needs " + std::to_string(needed);
    }
    return report;
}

// Where a sheet is out of reach: its frame beyond the screen's room or larger
// than the window it covers, or a shown control of it beyond its own
// rectangle (cut off, nobody can click it).
inline std::string outOfReach(const QWidget& sheet, const QWidget* over = nullptr) {
    std::string report;
    const QRect frame(sheet.mapToGlobal(QPoint()), sheet.size());
    if (const QScreen* screen = sheet.screen(); screen && !screen->availableGeometry().contains(frame))
        report += "\n  " + nameOf(&sheet) + " reaches past the screen";
    if (over && (sheet.width() > over->width() || sheet.height() > over->height()))
        report += "\n  " + nameOf(&sheet) + " is " + std::to_string(sheet.width()) + " × " +
                  std::to_string(sheet.height()) + ", larger than the window's " + std::to_string(over->width()) +
                  " × " + std::to_string(over->height());
    for (const QWidget* widget : sheet.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || isPartOfAControl(widget) ||
            !(qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget)))
            continue;
        // Inside a scroll area a control is reached by scrolling.
        bool scrolled = false;
        for (const QWidget* up = widget->parentWidget(); up && up != &sheet; up = up->parentWidget())
            if (up->inherits("QAbstractScrollArea"))
                scrolled = true;
        const QRect at(widget->mapTo(&sheet, QPoint()), widget->size());
        if (!scrolled && !sheet.rect().contains(at))
            report += "\n  " + nameOf(widget) + " lies outside the sheet";
    }
    return report;
}

// The controls under `root` a person cannot reach on its screen: a button,
// field, picker or spin box lower than 12 px, or beyond the free room of the
// screen or the edge of its window. One inside a scroll area is reached by scrolling: there the
// outermost scroll area must lie in that room. Empty when all are in reach.
inline std::string beyondTheScreen(const QWidget& root) {
    const QScreen* screen = root.screen();
    if (!screen)
        return "\n  " + nameOf(&root) + " is on no screen";
    const QRect room = screen->availableGeometry();
    const QWidget* window = root.window();
    // On the screen, and not cut off by the edge of its own window.
    const auto onScreen = [&room, window](const QWidget* widget) {
        return room.contains(QRect(widget->mapToGlobal(QPoint()), widget->size())) &&
               (widget == window || window->rect().contains(QRect(widget->mapTo(window, QPoint()), widget->size())));
    };
    std::string report;
    if (!onScreen(window))
        report += "\n  the window " + nameOf(window) + " reaches past the screen";
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || isPartOfAControl(widget) ||
            !(qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QLineEdit*>(widget) ||
              qobject_cast<const QComboBox*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget)))
            continue;
        const QWidget* outermost = nullptr;
        for (const QWidget* up = widget->parentWidget(); up && !up->isWindow(); up = up->parentWidget())
            if (up->inherits("QAbstractScrollArea"))
                outermost = up;
        if (widget->height() < 12)
            report += "\n  " + nameOf(widget) + " is " + std::to_string(widget->height()) + " px high";
        if (!onScreen(outermost ? outermost : widget))
            report += "\n  " + nameOf(widget) + (outermost ? " in " + nameOf(outermost) : std::string()) +
                      " lies beyond the screen";
    }
    return report;
}

// Where a page scrolls in two places: the window's part under the toolbar
// (`outer`) shows its vertical scroll bar while a scroll area inside it
// shows one of its own, side by side. Empty when it scrolls in one place.
inline std::string scrollsInTwoPlaces(const QAbstractScrollArea& outer) {
    if (!outer.isVisible() || !outer.verticalScrollBar()->isVisible())
        return {};
    std::string report;
    for (const QAbstractScrollArea* inner : outer.findChildren<QAbstractScrollArea*>()) {
        // The sidebar's column scrolls the list of sections beside the page, not in it.
        if (inner->objectName() == "sidebar.scroll")
            continue;
        if (inner->isVisible() && inner->verticalScrollBar()->isVisible() &&
            inner->verticalScrollBar()->maximum() > 0)
            report += "\n  " + nameOf(inner) + " scrolls inside " + nameOf(&outer);
    }
    return report;
}

// The scroll areas under `root` whose content is taller than they show while
// no scroll bar says so: rows below the fold that the pointer cannot reach
// and that nothing shows are there. A text editor's own scrolling is not a
// QScrollArea's.
inline std::string hiddenBelowTheFold(const QWidget& root) {
    std::string report;
    for (const QScrollArea* area : root.findChildren<QScrollArea*>()) {
        if (!area->isVisible() || !area->widget() || area->verticalScrollBar()->isVisible())
            continue;
        const int shown = area->viewport()->height();
        if (area->widget()->height() > shown + 1)
            report += "\n  " + nameOf(area) + " shows " + std::to_string(shown) + " px of " +
                      std::to_string(area->widget()->height()) + " with no scroll bar";
    }
    return report;
}

// The controls and texts under `root` that reach past the right edge of a
// widget holding them, where nobody can scroll to them: a layout given less
// width than it needs lays its rows out wider and its holder cuts them. In a
// scroll area the walk stops at its content, which is scrolled to.
inline std::string cutAtTheRight(const QWidget& root) {
    const auto isScrollContent = [](const QWidget* widget) {
        const QWidget* viewport = widget->parentWidget();
        const auto* area =
            viewport ? qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget()) : nullptr;
        return area && area->viewport() == viewport;
    };
    std::string report;
    for (const QWidget* widget : root.findChildren<QWidget*>()) {
        if (!widget->isVisible() || widget->isWindow() || isPartOfAControl(widget) ||
            !(qobject_cast<const QAbstractButton*>(widget) ||
              qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QComboBox*>(widget) ||
              qobject_cast<const QAbstractSpinBox*>(widget) ||
              qobject_cast<const QLabel*>(widget) ||
              qobject_cast<const QAbstractScrollArea*>(widget)) ||
            widget->width() <= 0)
            continue;
        for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
            const int right = widget->mapTo(up, QPoint(widget->width(), 0)).x();
            if (right > up->width() + 1) {
                const auto* label = qobject_cast<const QLabel*>(widget);
                const auto* button = qobject_cast<const QAbstractButton*>(widget);
                const QString words = label ? label->text() : button ? button->text() : QString();
                report += "\n  " + nameOf(widget) + " \"" + words.left(40).toStdString() +
                          "\" ends " + std::to_string(right - up->width()) +
                          " px past the right edge of " + nameOf(up);
                break;
            }
            if (up == &root || up->isWindow() || isScrollContent(up))
                break;
        }
    }
    return report;
}

// The scroll areas under `root` whose content is wider than they show, so that
// a person must scroll sideways to reach part of it (a button past the right
// edge): what holds a long text wraps or elides it instead. A strip with no
// scroll bars either way (a row of chips) scrolls sideways on purpose, and a
// text editor's own scrolling is not a QScrollArea's.
inline std::string scrolledSideways(const QWidget& root) {
    std::string report;
    for (const QScrollArea* area : root.findChildren<QScrollArea*>()) {
        if (!area->isVisible() || !area->widget() ||
            (area->horizontalScrollBarPolicy() == Qt::ScrollBarAlwaysOff &&
             area->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff))
            continue;
        const int shown = area->viewport()->width();
        if (area->widget()->width() > shown)
            report += "\n  " + nameOf(area) + " shows " + std::to_string(shown) + " px of " +
                      std::to_string(area->widget()->width());
    }
    return report;
}

} // namespace tarq::app::fixtures
