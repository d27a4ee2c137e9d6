#pragma once

#include <QWidget>

namespace tarq::features::skills {

// Two blocks that share the width equally, side by side, top-aligned, when
// each would get at least `columnMinimum`; otherwise the first stands above
// the second. Only the width decides. The height follows the width
// (heightForWidth), so a parent layout gives either arrangement its room.
// Main thread only.
class SideBySide : public QWidget {
    Q_OBJECT
public:
    // Takes both blocks as children.
    SideBySide(QWidget* first, QWidget* second, int columnMinimum, int sideSpacing, int stackSpacing,
               QWidget* parent = nullptr);

    bool stacksAt(int width) const;
    bool isStacked() const { return stacksAt(width()); }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;

private:
    void place();
    QWidget* m_first;
    QWidget* m_second;
    int m_columnMinimum;
    int m_sideSpacing;
    int m_stackSpacing;
};

} // namespace tarq::features::skills
