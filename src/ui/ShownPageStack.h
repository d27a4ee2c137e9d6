#pragma once

#include <QStackedWidget>

namespace tarq::ui {

// A stack of alternative pages that asks for the room of the page shown
// only. A hidden page's layout is not brought up to date while it is hidden
// (a toolbar in it may fold or wrap meanwhile), so its stale minimum must not
// hold the window wide. Main thread only.
class ShownPageStack : public QStackedWidget {
public:
    explicit ShownPageStack(QWidget* parent = nullptr) : QStackedWidget(parent) {
        connect(this, &QStackedWidget::currentChanged, this, [this] { updateGeometry(); });
    }
    QSize sizeHint() const override { return currentWidget() ? currentWidget()->sizeHint() : QSize(); }
    QSize minimumSizeHint() const override {
        return currentWidget() ? currentWidget()->minimumSizeHint() : QSize();
    }
};

} // namespace tarq::ui
