#include "ui/AppStyle.h"

#include "ui/Icons.h"
#include "ui/RasterBands.h"

#include <QApplication>
#include <QPaintDevice>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace tarq::ui {

AppStyle::AppStyle() = default;

QIcon AppStyle::standardIcon(StandardPixmap icon, const QStyleOption* option, const QWidget* widget) const {
    const char* symbol = nullptr;
    if (icon == SP_ToolBarHorizontalExtensionButton)
        symbol = "chevron.right";
    else if (icon == SP_ToolBarVerticalExtensionButton)
        symbol = "chevron.down";
    if (!symbol)
        return QProxyStyle::standardIcon(icon, option, widget);
    const QPalette palette = widget ? widget->palette() : QApplication::palette();
    return Icons::icon(symbol, palette.color(QPalette::ButtonText), 16);
}

void AppStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                  QPainter* painter, const QWidget* widget) const {
    const QRect area = option->rect;
    // At other pixel ratios or under a scaling the style places its lines by
    // the painter's device, and a band's picture would move them.
    const bool onePixelPerPoint = painter->device() && painter->device()->devicePixelRatio() == 1.0
                                  && painter->deviceTransform().type() <= QTransform::TxTranslate;
    if (control != CC_ScrollBar || area.height() <= kRasterBandRows || !onePixelPerPoint) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    // Each band is drawn into a picture of its own rows: the style sets clips
    // of its own, which a clip to the band would not hold, but it cannot draw
    // past the picture's edge.
    for (int top = area.top(); top <= area.bottom(); top += kRasterBandRows) {
        const int rows = std::min(kRasterBandRows, area.bottom() + 1 - top);
        QImage picture(area.width(), rows, QImage::Format_ARGB32_Premultiplied);
        picture.fill(Qt::transparent);
        {
            QPainter bandPainter(&picture);
            bandPainter.translate(-area.left(), -top);
            QProxyStyle::drawComplexControl(control, option, &bandPainter, widget);
        }
        painter->drawImage(QPoint(area.left(), top), picture);
    }
}

} // namespace tarq::ui
