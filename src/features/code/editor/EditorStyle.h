#pragma once

#include "features/code/engine/SyntaxTheme.h"
#include "ui/Theme.h"

#include <QColor>
#include <QFont>
#include <QString>

#include <QStringList>

class QAbstractScrollArea;

namespace tarq::features::code {

// The engine's colour as the kit's theme colour, resolved when drawn.
ui::ThemeColor themeColor(const AdaptiveColor& color);
// Under the application's current appearance.
QColor currentColor(const AdaptiveColor& color);
// The desktop's fixed-pitch (or interface) font at the pixel size `font` names.
QFont editorFont(const FontSpec& font);

// Slim scroll bars drawn in the theme's colours, so a dark view never shows
// light ones; kept across appearance changes. `background` fills the area.
void themeScrollArea(QAbstractScrollArea* area, const ui::ThemeColor& background);

// `text` wrapped to `width` in `font` (at word boundaries, else anywhere),
// cut to `maxLines` with an ellipsis closing the last line kept.
QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines);

} // namespace tarq::features::code
