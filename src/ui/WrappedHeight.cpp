#include "ui/WrappedHeight.h"

#include <QEvent>
#include <QLayout>
#include <QWidget>

namespace tarq::ui {

namespace {

class WrappedHeight : public QObject {
public:
    explicit WrappedHeight(QWidget& widget) : QObject(&widget), m_widget(widget) {
        widget.installEventFilter(this);
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        // A new width, or a row shown, hidden or changed.
        if (watched == &m_widget &&
            (event->type() == QEvent::Resize || event->type() == QEvent::LayoutRequest))
            fit();
        return false;
    }

private:
    void fit() {
        const QLayout* rows = m_widget.layout();
        if (!rows)
            return;
        const int needed = rows->hasHeightForWidth() ? rows->totalHeightForWidth(m_widget.width())
                                                     : rows->totalMinimumSize().height();
        if (needed != m_widget.minimumHeight())
            m_widget.setMinimumHeight(needed);
    }

    QWidget& m_widget;
};

} // namespace

void keepWrappedRowsWhole(QWidget& widget) {
    new WrappedHeight(widget);
}

} // namespace tarq::ui
