#include "ui/FoldingSides.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace tarq::ui {

namespace {

// Whether the layout holds the widget, itself or in a nested layout; each
// layout on the way forgets the sizes it kept.
bool invalidateHolding(QLayout& layout, const QWidget* widget) {
    bool holds = false;
    for (int index = 0; index < layout.count(); ++index) {
        QLayoutItem* item = layout.itemAt(index);
        if (item->widget() == widget ||
            (item->layout() && invalidateHolding(*item->layout(), widget)))
            holds = true;
    }
    if (holds)
        layout.invalidate();
    return holds;
}

} // namespace

FoldingSides::FoldingSides(QWidget* host) : QObject(host), m_host(host) {
    host->installEventFilter(this);
}

int FoldingSides::addSide(int gap) {
    m_sides.push_back({nullptr, gap});
    return static_cast<int>(m_sides.size()) - 1;
}

void FoldingSides::setPanel(int side, QWidget* panel) {
    Side& place = m_sides.at(side);
    if (place.panel == panel)
        return;
    place.panel = panel;
    if (panel)
        apply(place, place.folded);
    fit();
}

void FoldingSides::setWanted(int side, bool wanted) {
    Side& place = m_sides.at(side);
    place.wanted = wanted;
    apply(place, place.folded);
    fit();
}

void FoldingSides::bringForward(int side) {
    m_forward = side;
    fit();
}

bool FoldingSides::isFolded(int side) const {
    const Side& place = m_sides.at(side);
    return canShow(place) && place.folded;
}

int FoldingSides::widthOf(const Side& side) const {
    return side.panel ? side.panel->minimumSizeHint().width() + side.gap : 0;
}

int FoldingSides::baseWidth() const {
    int width = m_host->layout() ? m_host->layout()->totalMinimumSize().width() : 0;
    for (const Side& side : m_sides)
        if (isShown(side))
            width -= widthOf(side);
    return width;
}

int FoldingSides::kept() const {
    if (m_forward >= 0 && canShow(m_sides[m_forward]))
        return m_forward;
    for (int index = static_cast<int>(m_sides.size()) - 1; index >= 0; --index)
        if (canShow(m_sides[index]))
            return index;
    return -1;
}

QSize FoldingSides::least() const {
    QSize size = m_host->layout() ? m_host->layout()->totalMinimumSize() : QSize(0, 0);
    const int stays = kept();
    for (int index = 0; index < static_cast<int>(m_sides.size()); ++index)
        if (index != stays && isShown(m_sides[index]))
            size.rwidth() -= widthOf(m_sides[index]);
    return size;
}

void FoldingSides::apply(Side& side, bool folded) {
    side.folded = folded;
    if (!side.panel)
        return;
    side.panel->setVisible(side.wanted && !folded);
    // The layouts between the panel and the host learn of it now, not one
    // posted round per level later: until then the host would ask its old
    // width, and be given it.
    for (QWidget* at = side.panel; at && at != m_host; at = at->parentWidget()) {
        if (at != side.panel)
            at->updateGeometry();
        if (QWidget* parent = at->parentWidget(); parent && parent->layout())
            invalidateHolding(*parent->layout(), at);
    }
}

void FoldingSides::fit() {
    // Everything wanted, then panels folded in their order until the rest fit.
    const int room = m_host->width();
    const int stays = kept();
    int needed = baseWidth();
    for (const Side& side : m_sides)
        if (canShow(side))
            needed += widthOf(side);
    bool changed = false;
    for (int index = 0; index < static_cast<int>(m_sides.size()); ++index) {
        Side& side = m_sides[index];
        const bool folds = needed > room && index != stays && canShow(side);
        if (folds)
            needed -= widthOf(side);
        if (folds != side.folded) {
            apply(side, folds);
            changed = true;
        }
    }
    // Placed at once, so that nothing is first shown, or measures itself
    // (a canvas fitting its zoom), at the width it had before the fold.
    if (changed && m_host->layout())
        m_host->layout()->activate();
}

bool FoldingSides::eventFilter(QObject* watched, QEvent* event) {
    // The host's layout has placed its parts for the new size by now; what
    // folds is placed again once its layout hears of it.
    if (watched == m_host &&
        (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
        fit();
    return QObject::eventFilter(watched, event);
}

} // namespace tarq::ui
