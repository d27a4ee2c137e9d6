#include "features/code/editor/HoverCardView.h"

#include "features/code/editor/EditorStyle.h"
#include "ui/Theme.h"

#include <QGraphicsDropShadowEffect>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>

namespace tarq::features::code {

namespace {
constexpr int kPadding = 12;
}

HoverCardView::HoverCardView(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("code.hover"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setFocusPolicy(Qt::NoFocus);
    setFont(ui::Theme::Font::monoSmall());
    auto* shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(20);
    shadow->setOffset(0, 4);
    shadow->setColor(QColor(0, 0, 0, 56));
    setGraphicsEffect(shadow);
    connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, this,
            qOverload<>(&QWidget::update));
}

void HoverCardView::setText(const QString& text) {
    if (text == m_text && !m_lines.isEmpty())
        return;
    m_text = text;
    m_lines = wrappedLines(text, font(), kMaxWidth - 2 * kPadding, kMaxLines);
    const QFontMetricsF metrics(font());
    double widest = 0;
    for (const QString& line : m_lines)
        widest = std::max(widest, metrics.horizontalAdvance(line));
    const int width = std::min(kMaxWidth, static_cast<int>(std::ceil(widest)) + 2 * kPadding);
    const int height = static_cast<int>(std::ceil(metrics.lineSpacing() * m_lines.size())) + 2 * kPadding;
    setFixedSize(width, height);
    update();
}

void HoverCardView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), ui::Theme::Radius::m,
                         ui::Theme::Radius::m);
    painter.fillPath(shape, ui::Theme::surfaceRaised().current());
    painter.setPen(QPen(ui::Theme::strokeStrong().current(), 1));
    painter.drawPath(shape);
    painter.setPen(ui::Theme::text().current());
    const QFontMetricsF metrics(font());
    double baseline = kPadding + metrics.ascent();
    for (const QString& line : m_lines) {
        painter.drawText(QPointF(kPadding, baseline), line);
        baseline += metrics.lineSpacing();
    }
}

} // namespace tarq::features::code
