#pragma once

#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>

namespace tarq::ui {

// A screen's side pane that keeps its ideal width while the window has room
// and gives width back, down to its minimum, when the window is narrow: its
// size hint and maximum are the ideal, its minimum hint the given minimum or
// what its content needs, whichever is more, so nothing in it is cut. Main
// thread only.
class SideColumn : public QWidget {
public:
    // Lay the content out in a layout of the column's own.
    SideColumn(int minimum, int ideal, QWidget* parent = nullptr)
        : QWidget(parent), m_minimum(minimum), m_ideal(ideal) {
        setMaximumWidth(ideal);
    }
    // A column around one widget, which it takes as its child.
    static SideColumn* around(QWidget* content, int minimum, int ideal, QWidget* parent) {
        auto* column = new SideColumn(minimum, ideal, parent);
        auto* layout = new QVBoxLayout(column);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(content);
        return column;
    }

    QSize sizeHint() const override { return {m_ideal, QWidget::sizeHint().height()}; }
    QSize minimumSizeHint() const override {
        const QSize content = QWidget::minimumSizeHint();
        return {std::min(std::max(m_minimum, content.width()), m_ideal), content.height()};
    }

private:
    int m_minimum;
    int m_ideal;
};

} // namespace tarq::ui
