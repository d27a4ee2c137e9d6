#include "ui/AppStyle.h"

#include "ui/Icons.h"
#include "ui/RasterBands.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QImage>
#include <QPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <QPalette>
#include <QStyleOption>
#include <QWidget>

#include <algorithm>

namespace tarq::ui {

namespace {

void drawCheckIndicator(const QStyleOption& option, QPainter& painter) {
    const bool enabled = option.state & QStyle::State_Enabled;
    const bool partial = option.state & QStyle::State_NoChange;
    const bool marked = partial || (option.state & QStyle::State_On);
    const bool focused = (option.state & QStyle::State_HasFocus) &&
                         (option.state & QStyle::State_KeyboardFocusChange);
    const QColor accent = Theme::violet().current();

    QColor fill = Theme::surface().current();
    QColor border = Theme::textTertiary().current();
    QColor mark = Qt::white;
    if (!enabled) {
        fill = Theme::surfaceSunken().current();
        border = Theme::strokeStrong().current();
        mark = Theme::textTertiary().current();
    } else if (marked) {
        fill = accent;
        border = accent;
    } else if (option.state & (QStyle::State_MouseOver | QStyle::State_Sunken)) {
        border = Theme::textSecondary().current();
    }

    const int side = std::min(option.rect.width(), option.rect.height());
    QRect square(0, 0, side, side);
    square.moveCenter(option.rect.center());
    // A one-pixel line on the pixels' centres covers the outer ring whole.
    const QRectF box = QRectF(square).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(box, 3, 3);
    if (focused) {
        painter.setPen(QPen(marked ? Theme::surface().current() : accent, 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(box.adjusted(1, 1, -1, -1), 2, 2);
    }
    if (marked) {
        QPen pen(mark, std::max(1.5, side / 8.0), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(Qt::NoBrush);
        const auto at = [&](double x, double y) {
            return QPointF(box.left() + x * box.width(), box.top() + y * box.height());
        };
        if (partial) {
            painter.drawLine(at(0.28, 0.5), at(0.72, 0.5));
        } else {
            QPainterPath tick(at(0.26, 0.52));
            tick.lineTo(at(0.43, 0.69));
            tick.lineTo(at(0.75, 0.33));
            painter.drawPath(tick);
        }
    }
    painter.restore();
}

} // namespace

AppStyle::AppStyle() = default;

void AppStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option,
                             QPainter* painter, const QWidget* widget) const {
    if ((element == PE_IndicatorCheckBox || element == PE_IndicatorItemViewItemCheck) && option &&
        painter) {
        drawCheckIndicator(*option, *painter);
        return;
    }
    QProxyStyle::drawPrimitive(element, option, painter, widget);
}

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
