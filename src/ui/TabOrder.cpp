#include "ui/TabOrder.h"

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

} // namespace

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
