#include "ui/Divider.h"

#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QPainter>

namespace tarq::ui {

Divider::Divider(Qt::Orientation orientation, QWidget* parent) : QWidget(parent) {
    if (orientation == Qt::Vertical)
        setFixedWidth(1);
    else
        setFixedHeight(1);
    repaintOnAppearanceChange(this);
}

void Divider::paintEvent(QPaintEvent*) {
    QPainter(this).fillRect(rect(), Theme::stroke().current());
}

} // namespace tarq::ui
