#include "ui/AppStyle.h"

#include "ui/tests/ImageDifference.h"

#include <QImage>
#include <QScrollBar>

#include <gtest/gtest.h>

namespace tarq::ui {
namespace {

QImage drawn(QScrollBar& bar, QStyle* style, qreal ratio) {
    bar.setStyle(style);
    QImage image(bar.size() * ratio, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(ratio);
    image.fill(Qt::magenta);
    bar.render(&image);
    return image;
}

// Drawn band by band, a scroll bar looks as the style under ours draws it in
// one pass (blending a band's picture may round a level off): tall and short,
// at either end of its range and between, sunken or not; at two device pixels
// a point it is drawn in one pass.
TEST(AppStyleTest, AScrollBarLooksAsTheStyleBeneathDrawsIt) {
    AppStyle style;
    QStyle* beneath = style.baseStyle();
    struct Case {
        Qt::Orientation orientation;
        QSize size;
        int value;
        bool down;
    };
    const Case cases[] = {
        {Qt::Vertical, {14, 40}, 0, false},     {Qt::Vertical, {14, 63}, 500, false},
        {Qt::Vertical, {14, 65}, 500, false},   {Qt::Vertical, {14, 96}, 1000, false},
        {Qt::Vertical, {16, 467}, 0, false},    {Qt::Vertical, {16, 467}, 333, true},
        {Qt::Vertical, {16, 1200}, 1000, true}, {Qt::Horizontal, {480, 14}, 600, false},
    };
    for (const qreal ratio : {1.0, 2.0}) {
        for (const Case& each : cases) {
            SCOPED_TRACE(testing::Message() << "x" << ratio << ", " << each.size.width() << "x"
                                            << each.size.height() << " at " << each.value);
            QScrollBar bar(each.orientation);
            bar.setRange(0, 1000);
            bar.setPageStep(180);
            bar.setValue(each.value);
            bar.setSliderDown(each.down);
            bar.resize(each.size);
            const QImage expected = drawn(bar, beneath, ratio);
            EXPECT_LE(test::largestDifference(drawn(bar, &style, ratio), expected), 2);
        }
    }
}

} // namespace
} // namespace tarq::ui
