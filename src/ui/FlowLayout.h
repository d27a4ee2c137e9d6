#pragma once

#include <QLayout>

#include <vector>

namespace tarq::ui {

// Lays its items out left to right at their size hints and starts a new row
// when the next item would make the row strictly wider than the width; an
// item wider than the width stands alone on its row and overflows it. Rows
// are aligned to the left and their items to the top; nothing is stretched.
// Hidden widgets take no room. Its height follows its width
// (heightForWidth). A zero or negative width lays out nothing and has height
// 0. Contents margins are 0 unless set. Main thread only.
class FlowLayout : public QLayout {
public:
    // `verticalSpacing` below 0: the same as `horizontalSpacing`.
    explicit FlowLayout(QWidget* parent = nullptr, int horizontalSpacing = 6,
                        int verticalSpacing = -1);
    ~FlowLayout() override;

    int horizontalSpacing() const noexcept { return m_horizontalSpacing; }
    int verticalSpacing() const noexcept { return m_verticalSpacing; }

    void addItem(QLayoutItem* item) override;
    int count() const override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    Qt::Orientations expandingDirections() const override { return {}; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    // One row of every item.
    QSize sizeHint() const override;
    // The widest and the tallest item.
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    // The last shown item sits at the right end of its row, as a row's
    // action does, where it fits there.
    void setLastItemTrailing(bool trailing);

    // One row of the arrangement: the positions of its items, its width
    // (items and the gaps between them), its height (the tallest) and the
    // distance of its top from the layout's top.
    struct Row {
        std::vector<int> indices;
        int width = 0;
        int height = 0;
        int y = 0;
        bool operator==(const Row&) const = default;
    };
    // The rows of items of these sizes in `width`; none for no items or a
    // width below 1.
    static std::vector<Row> arrange(const std::vector<QSize>& sizes, int width,
                                    int horizontalSpacing, int verticalSpacing);
    // The height of the arranged rows: the last row's y plus its height.
    static int heightOf(const std::vector<Row>& rows);

private:
    // The shown items and their size hints.
    std::vector<QLayoutItem*> shownItems() const;
    static std::vector<QSize> sizesOf(const std::vector<QLayoutItem*>& items);

    std::vector<QLayoutItem*> m_items; // owned
    int m_horizontalSpacing;
    int m_verticalSpacing;
    bool m_lastItemTrailing = false;
};

} // namespace tarq::ui
