#include "ui/PlainTextLayout.h"

#include "ui/Theme.h"

#include "ui/tests/LabelTexts.h"

#include <QFontMetrics>
#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace tarq::ui {
namespace {

const std::vector<std::pair<const char*, QFont>>& fonts() {
    static const std::vector<std::pair<const char*, QFont>> made{{"body", Theme::Font::body()},
                                                                 {"display", Theme::Font::display()},
                                                                 {"caption", Theme::Font::caption()},
                                                                 {"mono", Theme::Font::monoSmall()}};
    return made;
}

constexpr int kWrap = Qt::TextWordWrap | Qt::TextExpandTabs;

// One layout answers every width, asked in any order, as the font metrics do
// with a fresh layout each time: widths narrower than a word, negative (a
// label's margins wider than it) and far wider than the text included.
TEST(PlainTextLayoutTest, MeasuresAsTheFontMetrics) {
    const std::vector<int> flagSets{Qt::AlignLeft | Qt::AlignTop | kWrap, Qt::AlignRight | Qt::AlignTop | kWrap,
                                    Qt::AlignRight | Qt::AlignBottom | kWrap, Qt::AlignLeft | Qt::TextExpandTabs,
                                    Qt::AlignRight | Qt::AlignAbsolute | Qt::TextExpandTabs};
    std::vector<int> widths{-9, 0, 1, 13, 40, 91, 150, 233, 377, 610, 2000, 16777215 - 48};
    const std::vector<int> ascending = widths;
    widths.insert(widths.end(), ascending.rbegin(), ascending.rend());
    for (const auto& [fontName, font] : fonts()) {
        const QFontMetrics metrics(font);
        for (const auto& [textName, text] : test::labelTexts()) {
            PlainTextLayout layout(text, font);
            for (const int flags : flagSets) {
                for (const int width : widths) {
                    SCOPED_TRACE(testing::Message() << textName.toStdString() << " in " << fontName << ", flags "
                                                    << flags << ", width " << width);
                    const QRect area(0, 0, width, 2000);
                    EXPECT_EQ(layout.boundingRect(area, flags), metrics.boundingRect(area, flags, text));
                }
            }
        }
    }
}

QImage blank() {
    QImage image(640, 220, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    return image;
}

int differingPixels(const QImage& one, const QImage& other) {
    int count = 0;
    for (int y = 0; y < one.height(); ++y) {
        for (int x = 0; x < one.width(); ++x)
            count += one.pixel(x, y) != other.pixel(x, y);
    }
    return count;
}

// Drawn through the kept lines, the text has the painter's own pixels: in
// areas that hold it, that cut it after a few lines (the painter lays out
// only the lines that fit and places and clips by them), and after the
// layout was measured at other widths in between.
TEST(PlainTextLayoutTest, DrawsAsThePainter) {
    const std::vector<int> flagSets{
        Qt::AlignLeft | Qt::AlignVCenter | kWrap, Qt::AlignRight | Qt::AlignTop | kWrap,
        Qt::AlignHCenter | Qt::AlignBottom | kWrap, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextExpandTabs,
        Qt::AlignRight | Qt::AlignVCenter | Qt::TextExpandTabs};
    const std::vector<QRect> areas{{4, 3, 620, 210}, {4, 3, 300, 200}, {7, 5, 120, 40},
                                   {0, 0, 57, 215},  {2, 2, 600, 18},  {10, 10, 0, 20}};
    for (const auto& [fontName, font] : {fonts()[0], fonts()[1]}) {
        for (const auto& [textName, text] : test::labelTexts()) {
            PlainTextLayout layout(text, font);
            for (const int flags : flagSets) {
                for (const auto& area : areas) {
                    SCOPED_TRACE(testing::Message() << textName.toStdString() << " in " << fontName << ", flags "
                                                    << flags << ", area " << area.width() << "x" << area.height());
                    const int drawn = flags | Qt::TextForceLeftToRight;
                    QImage expected = blank();
                    {
                        QPainter painter(&expected);
                        painter.setFont(font);
                        painter.setPen(QColor(40, 30, 90));
                        painter.drawText(area, drawn, text);
                    }
                    QImage actual = blank();
                    {
                        QPainter painter(&actual);
                        painter.setFont(font);
                        painter.setPen(QColor(40, 30, 90));
                        layout.draw(painter, area, drawn);
                    }
                    if (actual != expected)
                        ADD_FAILURE() << differingPixels(actual, expected) << " pixels differ";
                    // The next area draws after a layout at another width.
                    layout.boundingRect(QRect(0, 0, area.width() / 3 + 17, 2000), flags);
                }
            }
        }
    }
}

} // namespace
} // namespace tarq::ui
