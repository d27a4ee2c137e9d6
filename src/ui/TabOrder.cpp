#include "ui/TabOrder.h"

#include <QLayout>
#include <QScrollArea>
#include <QWidget>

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

void laidOutStops(QWidget& widget, const QWidget& root, std::vector<QWidget*>& stops);

void laidOutStops(QLayout& layout, const QWidget& root, std::vector<QWidget*>& stops) {
    for (int i = 0; i < layout.count(); ++i) {
        QLayoutItem* item = layout.itemAt(i);
        if (QWidget* widget = item->widget())
            laidOutStops(*widget, root, stops);
        else if (QLayout* inner = item->layout())
            laidOutStops(*inner, root, stops);
    }
}

void laidOutStops(QWidget& widget, const QWidget& root, std::vector<QWidget*>& stops) {
    if (widget.isWindow() && &widget != &root)
        return;
    // A compound widget goes whole, where its focus proxy is a stop.
    if (const QWidget* proxy = widget.focusProxy(); proxy && widget.isAncestorOf(proxy)) {
        if (isTabStop(*proxy))
            stops.push_back(&widget);
        return;
    }
    if (isTabStop(widget))
        stops.push_back(&widget);
    if (QLayout* layout = widget.layout())
        laidOutStops(*layout, root, stops);
    // A scroll area holds its content outside any layout.
    if (auto* area = qobject_cast<QScrollArea*>(&widget); area && area->widget())
        laidOutStops(*area->widget(), root, stops);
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
