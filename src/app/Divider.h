#pragma once

#include <QWidget>

class QFrame;

namespace tarq::app {

// A one-pixel line in the stroke colour, following the appearance.
QFrame* makeDivider(QWidget* parent);

// A transparent strip over the trailing edge of a column that resizes the
// column as it is dragged: the width follows the pointer within [minimum,
// maximum]. The strip is a sibling laid over the column (the parent's child,
// kept in place as the column moves, resizes, shows and hides). Main thread
// only.
class ColumnGrip : public QWidget {
    Q_OBJECT
public:
    ColumnGrip(QWidget* column, int minimum, int maximum, QWidget* parent);
    static constexpr int kWidth = 6;

Q_SIGNALS:
    // Once a drag ends, when it changed the width.
    void resized(int width);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void place();
    int pointerX(QMouseEvent* event) const;

    QWidget* m_column; // a sibling; outlives the grip's use
    int m_minimum;
    int m_maximum;
    bool m_dragging = false;
    int m_grabOffset = 0; // column width minus the pointer's x at the press
    int m_widthAtPress = 0;
};

} // namespace tarq::app
