#include "ui/AppStyle.h"

#include "ui/Icons.h"

#include <QApplication>
#include <QPalette>
#include <QWidget>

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

} // namespace tarq::ui
