#include "app/Divider.h"

#include "ui/Theme.h"

#include <QEvent>
#include <QFrame>
#include <QMouseEvent>

#include <algorithm>

namespace tarq::app {

QFrame* makeDivider(QWidget* parent) {
    auto* divider = new QFrame(parent);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    const auto paint = [divider] {
        QPalette colors = divider->palette();
        colors.setColor(QPalette::Window, ui::Theme::stroke().current());
        divider->setPalette(colors);
    };
    paint();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, divider, paint);
    return divider;
}

ColumnGrip::ColumnGrip(QWidget* column, int minimum, int maximum, QWidget* parent)
    : QWidget(parent), m_column(column), m_minimum(minimum), m_maximum(maximum) {
    setCursor(Qt::SplitHCursor);
    m_column->installEventFilter(this);
    place();
}

bool ColumnGrip::eventFilter(QObject* watched, QEvent* event) {
    if (watched == m_column) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Show:
        case QEvent::Hide:
            place();
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void ColumnGrip::place() {
    // Centred on the column's last pixel, where its edge line is drawn.
    const QRect column = m_column->geometry();
    setGeometry(column.right() - kWidth / 2 + 1, column.top(), kWidth, column.height());
    // A column narrowed below its range (a rail on a small window) is not dragged.
    setVisible(!m_column->isHidden() && m_column->width() >= m_minimum);
    raise();
}

int ColumnGrip::pointerX(QMouseEvent* event) const {
    return mapToParent(event->position().toPoint()).x();
}

void ColumnGrip::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_dragging = true;
    m_widthAtPress = m_column->width();
    m_grabOffset = m_widthAtPress - pointerX(event);
}

void ColumnGrip::mouseMoveEvent(QMouseEvent* event) {
    if (!m_dragging)
        return QWidget::mouseMoveEvent(event);
    const int width = std::clamp(pointerX(event) + m_grabOffset, m_minimum, m_maximum);
    if (width != m_column->width())
        m_column->setFixedWidth(width);
}

void ColumnGrip::mouseReleaseEvent(QMouseEvent* event) {
    if (!m_dragging || event->button() != Qt::LeftButton)
        return QWidget::mouseReleaseEvent(event);
    mouseMoveEvent(event);
    m_dragging = false;
    if (m_column->width() != m_widthAtPress)
        Q_EMIT resized(m_column->width());
}

} // namespace tarq::app
