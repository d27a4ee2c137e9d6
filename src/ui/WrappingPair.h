#pragma once

#include <QLayout>

#include <vector>

namespace tarq::ui {

// A row of two groups: the leading one at the left taking the room left
// over, the trailing one at its natural width at the right. When the row is
// too narrow for the leading group's minimum beside the trailing group, the
// trailing group moves below, still at the right, so that a narrow pane
// keeps every command whole instead of asking the window for more width.
// Holds exactly two items once built; its height follows its width.
class WrappingPair : public QLayout {
public:
    WrappingPair(int gap, int rowSpacing);
    ~WrappingPair() override;

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;

private:
    bool fitsOneRow(int width) const;

    std::vector<QLayoutItem*> m_items; // the leading group, then the trailing one
    int m_gap;
    int m_rowSpacing;
};

} // namespace tarq::ui
