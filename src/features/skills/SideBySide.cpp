#include "features/skills/SideBySide.h"

#include <QEvent>

#include <algorithm>

namespace tarq::features::skills {

namespace {

int heightAt(const QWidget& widget, int width) {
    return widget.hasHeightForWidth() ? widget.heightForWidth(width) : widget.sizeHint().height();
}

} // namespace

SideBySide::SideBySide(QWidget* first, QWidget* second, int columnMinimum, int sideSpacing, int stackSpacing,
                       QWidget* parent)
    : QWidget(parent), m_first(first), m_second(second), m_columnMinimum(columnMinimum),
      m_sideSpacing(sideSpacing), m_stackSpacing(stackSpacing) {
    m_first->setParent(this);
    m_second->setParent(this);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

bool SideBySide::stacksAt(int width) const {
    return width < 2 * m_columnMinimum + m_sideSpacing;
}

int SideBySide::heightForWidth(int width) const {
    if (stacksAt(width))
        return heightAt(*m_first, width) + m_stackSpacing + heightAt(*m_second, width);
    const int half = (width - m_sideSpacing) / 2;
    return std::max(heightAt(*m_first, half), heightAt(*m_second, width - m_sideSpacing - half));
}

QSize SideBySide::sizeHint() const {
    const int width = 2 * m_columnMinimum + m_sideSpacing;
    return {width, heightForWidth(width)};
}

QSize SideBySide::minimumSizeHint() const {
    const int width = std::max(m_first->minimumSizeHint().width(), m_second->minimumSizeHint().width());
    return {width, heightForWidth(std::max(width, 1))};
}

void SideBySide::place() {
    const int width = this->width();
    if (stacksAt(width)) {
        const int firstHeight = heightAt(*m_first, width);
        m_first->setGeometry(0, 0, width, firstHeight);
        m_second->setGeometry(0, firstHeight + m_stackSpacing, width, heightAt(*m_second, width));
        return;
    }
    const int half = (width - m_sideSpacing) / 2;
    const int rest = width - m_sideSpacing - half;
    m_first->setGeometry(0, 0, half, heightAt(*m_first, half));
    m_second->setGeometry(half + m_sideSpacing, 0, rest, heightAt(*m_second, rest));
}

void SideBySide::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    place();
}

bool SideBySide::event(QEvent* event) {
    // A block changed its size: measure again.
    if (event->type() == QEvent::LayoutRequest) {
        updateGeometry();
        place();
    }
    return QWidget::event(event);
}

} // namespace tarq::features::skills
