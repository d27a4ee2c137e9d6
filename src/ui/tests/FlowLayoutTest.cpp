#include "ui/FlowLayout.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tarq::ui {
namespace {

using Row = FlowLayout::Row;

// A widget of a fixed size hint, as a chip or a pill is.
class Box : public QWidget {
public:
    Box(QSize size, QWidget* parent) : QWidget(parent), m_size(size) {}
    QSize sizeHint() const override { return m_size; }

private:
    QSize m_size;
};

TEST(FlowLayoutTest, ArrangesItemsIntoRowsThatNeverGrowWiderThanTheWidth) {
    struct Case {
        const char* label;
        std::vector<QSize> sizes;
        int width;
        std::vector<Row> rows;
    };
    const Case cases[] = {
        {"no items", {}, 100, {}},
        {"exactly fits: 47 + 6 + 47 = 100", {{47, 20}, {47, 24}}, 100, {{{0, 1}, 100, 24, 0}}},
        {"one more pixel wraps", {{47, 20}, {48, 20}}, 100, {{{0}, 47, 20, 0}, {{1}, 48, 20, 26}}},
        {"too wide stands alone",
         {{30, 10}, {150, 30}, {30, 10}},
         100,
         {{{0}, 30, 10, 0}, {{1}, 150, 30, 16}, {{2}, 30, 10, 52}}},
        {"too wide first", {{150, 30}, {20, 10}}, 100, {{{0}, 150, 30, 0}, {{1}, 20, 10, 36}}},
        {"rows as tall as their tallest",
         {{20, 10}, {20, 40}, {20, 10}, {90, 5}},
         100,
         {{{0, 1, 2}, 72, 40, 0}, {{3}, 90, 5, 46}}},
        {"zero width lays out nothing", {{10, 10}}, 0, {}},
        {"negative width lays out nothing", {{10, 10}}, -5, {}},
    };
    for (const auto& c : cases) {
        const auto rows = FlowLayout::arrange(c.sizes, c.width, 6, 6);
        EXPECT_EQ(rows, c.rows) << c.label;
        EXPECT_EQ(FlowLayout::heightOf(rows),
                  c.rows.empty() ? 0 : c.rows.back().y + c.rows.back().height)
            << c.label;
    }
    // The vertical gap may differ from the horizontal one.
    const auto rows = FlowLayout::arrange({{60, 10}, {60, 10}}, 100, 16, 12);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].y, 22);
}

TEST(FlowLayoutTest, PlacesWidgetsWhereItsHeightForWidthSaysAndSkipsHiddenOnes) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 6);
    std::vector<Box*> boxes;
    for (const QSize size : {QSize(47, 20), QSize(47, 24), QSize(150, 30), QSize(40, 18)}) {
        boxes.push_back(new Box(size, &host));
        flow->addWidget(boxes.back());
    }
    auto* hidden = new Box({500, 500}, &host);
    flow->addWidget(hidden);
    hidden->hide();

    EXPECT_TRUE(flow->hasHeightForWidth());
    EXPECT_EQ(flow->sizeHint(), QSize(47 + 6 + 47 + 6 + 150 + 6 + 40, 30));
    EXPECT_EQ(flow->minimumSize(), QSize(150, 30));
    for (const int width : {100, 160, 300, 1000}) {
        flow->setGeometry(QRect(0, 0, width, flow->heightForWidth(width)));
        int bottom = 0;
        for (const Box* box : boxes) {
            EXPECT_GE(box->geometry().left(), 0) << width;
            bottom = std::max(bottom, box->geometry().bottom() + 1);
        }
        EXPECT_EQ(bottom, flow->heightForWidth(width)) << width;
    }
    flow->setGeometry(QRect(0, 0, 100, flow->heightForWidth(100)));
    EXPECT_EQ(boxes[0]->geometry(), QRect(0, 0, 47, 20));
    EXPECT_EQ(boxes[1]->geometry(), QRect(53, 0, 47, 24)) << "top-aligned, in the same row";
    EXPECT_EQ(boxes[2]->geometry(), QRect(0, 30, 150, 30)) << "too wide: alone, overflowing";
    EXPECT_EQ(boxes[3]->geometry(), QRect(0, 66, 40, 18));

    EXPECT_EQ(flow->heightForWidth(0), 0);
    EXPECT_EQ(flow->heightForWidth(-1), 0);
    flow->setContentsMargins(4, 5, 4, 5);
    EXPECT_EQ(flow->heightForWidth(108), 66 + 18 + 10);

    QWidget empty;
    auto* none = new FlowLayout(&empty);
    EXPECT_EQ(none->heightForWidth(100), 0);
    EXPECT_EQ(none->sizeHint(), QSize(0, 0));
}

TEST(FlowLayoutTest, ATrailingLastItemSitsAtTheRightEndOfItsRow) {
    QWidget host;
    auto* flow = new FlowLayout(&host, 6);
    flow->setContentsMargins(4, 0, 4, 0);
    auto* first = new Box({50, 20}, &host);
    auto* action = new Box({40, 20}, &host);
    flow->addWidget(first);
    flow->addWidget(action);
    flow->setLastItemTrailing(true);
    const struct {
        int width;
        QRect action;
    } cases[] = {
        {200, QRect(200 - 4 - 40, 0, 40, 20)}, // on the first row, pushed right
        {8 + 60, QRect(68 - 4 - 40, 26, 40, 20)}, // wrapped, then pushed right
        {8 + 30, QRect(4, 26, 40, 20)},           // wider than the width: stays at the left
    };
    for (const auto& c : cases) {
        flow->setGeometry(QRect(0, 0, c.width, flow->heightForWidth(c.width)));
        EXPECT_EQ(first->geometry().topLeft(), QPoint(4, 0)) << c.width;
        EXPECT_EQ(action->geometry(), c.action) << c.width;
    }
}

} // namespace
} // namespace tarq::ui
