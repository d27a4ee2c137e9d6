#include "ui/AppStyle.h"

#include "ui/Theme.h"
#include "ui/tests/ImageDifference.h"

#include <QCheckBox>
#include <QImage>
#include <QScrollBar>
#include <QStyleOptionButton>

#include <gtest/gtest.h>

#include <cmath>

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

// The contrast ratio of two opaque colours, as the accessibility guidelines
// define it: 1 for the same colour, 21 for black on white.
double contrast(const QColor& one, const QColor& other) {
    const auto luminance = [](const QColor& color) {
        const auto channel = [](double value) {
            return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(color.redF()) + 0.7152 * channel(color.greenF()) +
               0.0722 * channel(color.blueF());
    };
    const double lighter = std::max(luminance(one), luminance(other));
    const double darker = std::min(luminance(one), luminance(other));
    return (lighter + 0.05) / (darker + 0.05);
}

// A check box shows its box on the window in either appearance, ticked or
// not: its outline stands out from the window as a control must (3:1).
TEST(AppStyleTest, ACheckBoxShowsItsBoxOnTheWindowInBothAppearances) {
    AppStyle style;
    auto& appearance = AppearanceState::shared();
    const Appearance before = appearance.appearance();
    for (const bool dark : {false, true}) {
        appearance.setAppearance(dark ? Appearance::dark : Appearance::light);
        for (const bool checked : {false, true}) {
            SCOPED_TRACE(testing::Message()
                         << (dark ? "dark" : "light") << (checked ? ", ticked" : ""));
            QCheckBox box("Active only");
            box.setStyle(&style);
            box.setPalette(Theme::palette());
            box.setChecked(checked);
            box.resize(box.sizeHint());
            const QColor window = Theme::canvas().current();
            QImage image(box.size(), QImage::Format_ARGB32_Premultiplied);
            image.fill(window);
            box.render(&image);
            QStyleOptionButton option;
            option.initFrom(&box);
            const QRect indicator =
                style.subElementRect(QStyle::SE_CheckBoxIndicator, &option, &box);
            const QColor edge = image.pixelColor(indicator.left(), indicator.center().y());
            EXPECT_GE(contrast(edge, window), 3.0)
                << edge.name().toStdString() << " on " << window.name().toStdString();
        }
    }
    appearance.setAppearance(before);
}

} // namespace
} // namespace tarq::ui
