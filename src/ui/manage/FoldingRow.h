#pragma once

#include <QLayout>

#include <vector>

namespace tarq::ui {

// A row of items side by side, centred on the row's height, while the width holds each at its
// least width; in a narrower width they stand one under another, each at its
// own width (at most the row's), so that a narrow pane stacks a label over
// field or two fields instead of asking the window for more width. Side by
// side, each item gets its size hint, less towards its minimum when the row is
// short of room, and the room left over goes to the items added with a
// stretch, up to their maximum. Heights follow widths (heightForWidth) in
// both arrangements. Hidden widgets take no room. Main thread only.
class FoldingRow : public QLayout {
public:
    FoldingRow(int gap, int rowSpacing);
    ~FoldingRow() override;

    void addWidget(QWidget* widget, int stretch = 0);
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
    // Whether the items stand side by side at `width`.
    bool fitsOneRow(int width) const;

private:
    struct Entry {
        QLayoutItem* item;
        int stretch;
    };
    std::vector<const Entry*> shown() const;
    // Each shown item's width side by side in `width`.
    std::vector<int> rowWidths(int width) const;
    int columnWidth(const Entry& entry, int width) const;
    static int heightAt(const QLayoutItem& item, int width);
    int arrange(const QRect& rect, bool apply) const;

    std::vector<Entry> m_entries;
    int m_gap;
    int m_rowSpacing;
};

} // namespace tarq::ui
