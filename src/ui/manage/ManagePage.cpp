#include "ui/manage/ManagePage.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace tarq::ui {

ManagePage::ManagePage(QWidget* parent) : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    setWidgetResizable(true);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    auto* holder = new QWidget(this);
    auto* row = new QHBoxLayout(holder);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    m_content = new QWidget(holder);
    m_content->setObjectName("manage.page.content");
    m_content->setMaximumWidth(kMaximumWidth);
    m_column = new QVBoxLayout(m_content);
    m_column->setContentsMargins(Theme::Space::xl, Theme::Space::xl, Theme::Space::xl,
                                 Theme::Space::xl);
    m_column->setSpacing(Theme::Space::l);
    m_column->addStretch(1);
    row->addWidget(m_content, 1);
    // Takes what is left beyond the column's maximum, so the page stays at the left.
    row->addStretch(0);
    setWidget(holder);
    holder->setAutoFillBackground(false); // setWidget turned it on; the frame paints
    repaintOnAppearanceChange(viewport());
}

void ManagePage::addWidget(QWidget* widget) {
    m_column->insertWidget(m_column->count() - 1, widget);
}

void ManagePage::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.fillRect(viewport()->rect(), Theme::canvas().current());
}

} // namespace tarq::ui
