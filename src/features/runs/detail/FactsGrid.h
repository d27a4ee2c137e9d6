#pragma once

#include <QLayout>

#include <vector>

namespace tarq::features::runs {

// Equal columns as many as fit at `minimumColumn` or wider (at least one),
// sharing the whole width, so that a wide pane gives its facts room instead
// of cutting them; items fill the columns row by row from the top-left, each
// at its cell's top-leading corner and as wide as its cell. Hidden widgets
// take no cell. Height follows width. Main thread only.
class FactsGrid : public QLayout {
public:
    static constexpr int kMinimumColumn = 250;

    FactsGrid(QWidget* parent, int minimumColumn, int columnSpacing, int rowSpacing);
    ~FactsGrid() override;

    // The number of columns at `width`.
    static int columnsAt(int width, int minimumColumn, int columnSpacing);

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
    // Lays out in `rect` when `apply`; returns the height used.
    int place(const QRect& rect, bool apply) const;

    std::vector<QLayoutItem*> m_items; // owned
    int m_minimumColumn;
    int m_columnSpacing;
    int m_rowSpacing;
};

} // namespace tarq::features::runs
