#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

#include <string_view>

namespace tarq::ui {

// The symbols the screens name (the symbol names of the application's
// vocabulary, "checkmark.circle.fill") drawn with the bundled Lucide icons
// (src/ui/icons, ISC licence beside them). One table maps every name; a name
// it does not know is drawn as a plain circle. Main thread only (painting).
namespace Icons {
// The Lucide icon file name (without ".svg") that draws `symbol`.
QString lucideName(std::string_view symbol);
// Whether the table knows `symbol`.
bool isMapped(std::string_view symbol);
// The icon drawn in `color`, `pixels` square, for a device pixel ratio.
QPixmap pixmap(std::string_view symbol, const QColor& color, int pixels, qreal devicePixelRatio = 1);
QIcon icon(std::string_view symbol, const QColor& color, int pixels);
} // namespace Icons

} // namespace tarq::ui
