#include "ui/manage/ColumnScroll.h"

#include <QEvent>
#include <QScrollBar>

#include <algorithm>

namespace tarq::ui {

ColumnScroll::ColumnScroll(QWidget* parent) : QScrollArea(parent) {
    setWidgetResizable(true);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    viewport()->setAutoFillBackground(false);
    viewport()->installEventFilter(this);
}

QSize ColumnScroll::minimumSizeHint() const {
    const QSize own = QScrollArea::minimumSizeHint();
    const QWidget* content = widget();
    if (!content)
        return own;
    const int least =
        content->minimumWidth() > 0 ? content->minimumWidth() : content->minimumSizeHint().width();
    // The bar is counted whether or not it shows: a content that grows taller
    // must not then need more width than it was given.
    const int bar = verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff
                        ? 0
                        : verticalScrollBar()->sizeHint().width();
    const QMargins margins = viewportMargins();
    return {
        std::max(own.width(), least + bar + 2 * frameWidth() + margins.left() + margins.right()),
        own.height()};
}

bool ColumnScroll::eventFilter(QObject* watched, QEvent* event) {
    if (watched == viewport() && event->type() == QEvent::ChildAdded) {
        if (auto* child = static_cast<QChildEvent*>(event)->child(); child->isWidgetType())
            child->installEventFilter(this);
        updateGeometry();
    } else if (watched == widget() && event->type() == QEvent::LayoutRequest) {
        updateGeometry();
    }
    return QScrollArea::eventFilter(watched, event);
}

} // namespace tarq::ui
