#include "ui/TabOrder.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

#include <algorithm>
#include <vector>

namespace tarq::ui {

namespace {

bool isTabStop(const QWidget& widget) { return (widget.focusPolicy() & Qt::TabFocus) == Qt::TabFocus; }

// A stop inside a compound widget between it and `part` moves with that widget.
bool insideCompound(const QWidget& widget, const QWidget& part) {
    if (&widget == &part)
        return false;
    for (const QWidget* up = widget.parentWidget(); up; up = up->parentWidget()) {
        if (const QWidget* proxy = up->focusProxy(); proxy && up->isAncestorOf(proxy))
            return true;
        if (up == &part)
            return false;
    }
    return false;
}

void laidOutStops(QWidget& widget, const QWidget& root, std::vector<QWidget*>& stops,
                  const QWidget* mark = nullptr);

// The stops under `layout` in reading order; `mark`, where it is met, is
// listed too (stop or not), so that a caller can tell what follows it.
void laidOutStops(QLayout& layout, const QWidget& root, std::vector<QWidget*>& stops,
                  const QWidget* mark = nullptr) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            laidOutStops(*widget, root, stops, mark);
        else if (QLayout* inner = item->layout())
            laidOutStops(*inner, root, stops, mark);
    }
}

void laidOutStops(QWidget& widget, const QWidget& root, std::vector<QWidget*>& stops,
                  const QWidget* mark) {
    if (widget.isWindow() && &widget != &root)
        return;
    if (&widget == mark) {
        stops.push_back(&widget);
        return;
    }
    // A compound widget goes whole, where its focus proxy is a stop.
    if (const QWidget* proxy = widget.focusProxy(); proxy && widget.isAncestorOf(proxy)) {
        if (isTabStop(*proxy))
            stops.push_back(&widget);
        return;
    }
    if (isTabStop(widget))
        stops.push_back(&widget);
    if (QLayout* layout = widget.layout())
        laidOutStops(*layout, root, stops, mark);
    // A scroll area holds its content outside any layout.
    if (auto* area = qobject_cast<QScrollArea*>(&widget); area && area->widget())
        laidOutStops(*area->widget(), root, stops, mark);
}

} // namespace

void chainTabOrderAsLaidOut(QWidget* root) {
    if (!root)
        return;
    std::vector<QWidget*> stops;
    laidOutStops(*root, *root, stops);
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

void chainIntoPlace(QWidget* part) {
    if (!part)
        return;
    // The stop before it in the nearest holder that lays one out before it:
    // a holder's own chain (a drawer read before a pane beside it) stays.
    QWidget* previous = nullptr;
    for (QWidget* holder = part->parentWidget(); holder && !previous;
         holder = holder->parentWidget()) {
        std::vector<QWidget*> laidOut;
        laidOutStops(*holder, *holder, laidOut, part);
        const auto at = std::ranges::find(laidOut, part);
        if (at != laidOut.end() && at != laidOut.begin())
            previous = *(at - 1);
        if (holder->isWindow())
            break;
    }
    if (!previous)
        return;
    std::vector<QWidget*> inside;
    laidOutStops(*part, *part, inside);
    for (QWidget* stop : inside) {
        QWidget::setTabOrder(previous, stop);
        previous = stop;
    }
}

QWidget* nextTabStopAsLaidOut(QWidget* after) {
    if (!after)
        return nullptr;
    QWidget* window = after->window();
    std::vector<QWidget*> stops;
    laidOutStops(*window, *window, stops, after);
    const auto at = std::ranges::find(stops, after);
    for (auto next = at == stops.end() ? stops.end() : at + 1; next != stops.end(); ++next)
        if ((*next)->isVisible() && (*next)->isEnabled())
            return *next;
    return nullptr;
}

QWidget* firstTabStop(QWidget* root) {
    if (!root)
        return nullptr;
    QWidget* window = root->window();
    QWidget* at = window;
    do {
        if ((at == root || root->isAncestorOf(at)) && isTabStop(*at) && at->isVisible() && at->isEnabled())
            return at;
        at = at->nextInFocusChain();
    } while (at && at != window);
    return nullptr;
}

void chainTabOrder(std::initializer_list<QWidget*> parts) {
    std::vector<QWidget*> stops;
    for (QWidget* part : parts) {
        if (!part)
            continue;
        QWidget* window = part->window();
        for (QWidget* at = window->nextInFocusChain(); at != window; at = at->nextInFocusChain())
            if ((at == part || part->isAncestorOf(at)) && isTabStop(*at) && !insideCompound(*at, *part))
                stops.push_back(at);
    }
    for (std::size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

} // namespace tarq::ui
