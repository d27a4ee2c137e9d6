#include "ui/Buttons.h"

#include "ui/ThemedLabel.h"

#include <QPainter>
#include <QPainterPath>

namespace tarq::ui {

namespace {

QSize buttonSize(const QFont& font, const QString& text, int horizontal, int vertical) {
    const QFontMetrics metrics(font);
    return {metrics.horizontalAdvance(text) + 2 * horizontal, metrics.height() + 2 * vertical};
}

// Keyboard focus is shown as a ring in the accent colour.
void paintFocusRing(QPainter& painter, const QWidget& button) {
    if (!button.hasFocus())
        return;
    QPen pen(Theme::violet().withOpacity(0.6), 2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(QRectF(button.rect()).adjusted(1, 1, -1, -1), 8, 8);
}

} // namespace

PrimaryButton::PrimaryButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFont(Theme::Font::bodyStrong());
    setCursor(Qt::PointingHandCursor);
    repaintOnAppearanceChange(this);
}

QSize PrimaryButton::sizeHint() const {
    return buttonSize(font(), text(), 14, 7);
}

double PrimaryButton::backgroundOpacity() const {
    if (!isEnabled())
        return 0.4;
    return isDown() ? 0.8 : 1.0;
}

void PrimaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF bounds = rect();
    painter.translate(bounds.center());
    painter.scale(scale(), scale());
    painter.translate(-bounds.center());
    painter.setOpacity(backgroundOpacity());
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accentGradient(bounds));
    painter.drawRoundedRect(bounds, 8, 8);
    painter.setPen(Qt::white);
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    painter.setOpacity(1);
    paintFocusRing(painter, *this);
}

SecondaryButton::SecondaryButton(const QString& text, const ThemeColor& tint, QWidget* parent)
    : QPushButton(text, parent), m_tint(tint) {
    setFont(Theme::Font::bodyStrong());
    setCursor(Qt::PointingHandCursor);
    repaintOnAppearanceChange(this);
}

QSize SecondaryButton::sizeHint() const {
    return buttonSize(font(), text(), 12, 6);
}

void SecondaryButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::surfaceRaised().withOpacity(backgroundOpacity()));
    painter.drawRoundedRect(shape, 8, 8);
    painter.setPen(QPen(Theme::strokeStrong().current(), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawRoundedRect(shape, 8, 8);
    painter.setPen(m_tint.withOpacity(textOpacity()));
    painter.setFont(font());
    painter.drawText(rect(), Qt::AlignCenter, text());
    paintFocusRing(painter, *this);
}

} // namespace tarq::ui
