#include "features/agents/TriStateBox.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QAccessible>
#include <QPainter>
#include <QPainterPath>

namespace tarq::features::agents {

TriStateBox::TriStateBox(TriState state, QWidget* parent) : QAbstractButton(parent), m_state(state) {
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
    setAccessibleDescription(accessibleValue(m_state));
    ui::repaintOnAppearanceChange(this);
}

void TriStateBox::setState(TriState state) {
    if (state == m_state)
        return;
    m_state = state;
    setAccessibleDescription(accessibleValue(m_state));
    QAccessibleValueChangeEvent event(this, accessibleValue(m_state));
    QAccessible::updateAccessibility(&event);
    update();
}

QString TriStateBox::accessibleValue(TriState state) {
    switch (state) {
    case TriState::off:
        return QStringLiteral("off");
    case TriState::mixed:
        return QStringLiteral("partly on");
    case TriState::on:
        return QStringLiteral("on");
    }
    std::unreachable();
}

void TriStateBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    const QRectF box = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    if (m_state == TriState::off) {
        painter.setPen(QPen(ui::Theme::textTertiary().current(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    } else {
        painter.fillPath(shape, ui::Theme::violet().current());
        QPen mark(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(mark);
        const QPointF c = box.center();
        const double w = box.width();
        if (m_state == TriState::mixed) {
            painter.drawLine(QPointF(c.x() - w * 0.27, c.y()), QPointF(c.x() + w * 0.27, c.y()));
        } else {
            QPainterPath check;
            check.moveTo(c.x() - w * 0.28, c.y() + w * 0.02);
            check.lineTo(c.x() - w * 0.08, c.y() + w * 0.22);
            check.lineTo(c.x() + w * 0.28, c.y() - w * 0.2);
            painter.drawPath(check);
        }
    }
    if (hasFocus()) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(ui::Theme::violet().withOpacity(0.6), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
}

} // namespace tarq::features::agents
