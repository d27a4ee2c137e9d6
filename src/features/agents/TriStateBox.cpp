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
    // Building the event makes the widget's accessible interface; skip it when nothing listens.
    if (QAccessible::isActive()) {
        QAccessibleValueChangeEvent event(this, accessibleValue(m_state));
        QAccessible::updateAccessibility(&event);
    }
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

void paintTriStateBox(QPainter& painter, const QRectF& rect, TriState state, bool enabled, bool focused) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(enabled ? 1.0 : 0.45);
    const QRectF box = rect.adjusted(1.5, 1.5, -1.5, -1.5);
    QPainterPath shape;
    shape.addRoundedRect(box, 4, 4);
    if (state == TriState::off) {
        painter.setPen(QPen(ui::Theme::textTertiary().current(), 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    } else {
        painter.fillPath(shape, ui::Theme::violet().current());
        painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        const QPointF c = box.center();
        const double w = box.width();
        if (state == TriState::mixed) {
            painter.drawLine(QPointF(c.x() - w * 0.27, c.y()), QPointF(c.x() + w * 0.27, c.y()));
        } else {
            QPainterPath check;
            check.moveTo(c.x() - w * 0.28, c.y() + w * 0.02);
            check.lineTo(c.x() - w * 0.08, c.y() + w * 0.22);
            check.lineTo(c.x() + w * 0.28, c.y() - w * 0.2);
            painter.drawPath(check);
        }
    }
    if (focused) {
        painter.setOpacity(1.0);
        painter.setPen(QPen(ui::Theme::violet().withOpacity(0.6), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(rect.adjusted(0.5, 0.5, -0.5, -0.5), 5, 5);
    }
    painter.restore();
}

void TriStateBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    paintTriStateBox(painter, QRectF(rect()), m_state, isEnabled(), hasFocus());
}

ThemedCheckBox::ThemedCheckBox(const QString& text, QWidget* parent) : QCheckBox(text, parent) {
    setCursor(Qt::PointingHandCursor);
    ui::repaintOnAppearanceChange(this);
}

QSize ThemedCheckBox::sizeHint() const {
    const QFontMetrics metrics(font());
    return {18 + 8 + metrics.horizontalAdvance(text()) + 2, std::max(18, metrics.height())};
}

void ThemedCheckBox::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRectF box(0, (height() - 18) / 2.0, 18, 18);
    paintTriStateBox(painter, box, isChecked() ? TriState::on : TriState::off, isEnabled(), hasFocus());
    painter.setOpacity(isEnabled() ? 1.0 : 0.45);
    painter.setPen(ui::Theme::text().current());
    painter.setFont(font());
    painter.drawText(QRectF(26, 0, width() - 26, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}

} // namespace tarq::features::agents
