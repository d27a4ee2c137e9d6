#include "ui/AttentionFrame.h"

#include "ui/ThemedLabel.h"
#include "ui/WrappedHeight.h"

#include <QPainter>
#include <QVBoxLayout>

namespace tarq::ui {

AttentionFrame::AttentionFrame(const ThemeColor& outline, QWidget* parent)
    : QFrame(parent), m_outline(outline) {
    m_rows = new QVBoxLayout(this);
    m_rows->setContentsMargins(Theme::Space::l, Theme::Space::l, Theme::Space::l, Theme::Space::l);
    m_rows->setSpacing(Theme::Space::m);
    // Clicking the card's background gives it the focus, so its keys apply.
    setFocusPolicy(Qt::ClickFocus);
    repaintOnAppearanceChange(this);
    keepWrappedRowsWhole(*this);
}

void AttentionFrame::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Theme::surfaceRaised().current());
    painter.setPen(QPen(m_outline.withOpacity(0.45), 1));
    painter.drawRoundedRect(shape, Theme::Radius::l, Theme::Radius::l);
}

} // namespace tarq::ui
