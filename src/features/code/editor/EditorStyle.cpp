#include "features/code/editor/EditorStyle.h"

#include <QAbstractScrollArea>
#include <QFontDatabase>

namespace tarq::features::code {

namespace {
QColor toColor(const RGBA& rgba) {
    QColor color(rgba.red, rgba.green, rgba.blue);
    color.setAlphaF(static_cast<float>(rgba.alpha));
    return color;
}
} // namespace

ui::ThemeColor themeColor(const AdaptiveColor& color) {
    return {toColor(color.light), toColor(color.dark)};
}

QColor currentColor(const AdaptiveColor& color) { return themeColor(color).current(); }

QFont editorFont(const FontSpec& spec) {
    QFont font = QFontDatabase::systemFont(spec.role == FontRole::monospaced
                                               ? QFontDatabase::FixedFont
                                               : QFontDatabase::GeneralFont);
    // Fractional pixel sizes (12.5) go through the point size at 96 dpi.
    font.setPointSizeF(spec.size * 0.75);
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    font.setKerning(false);
    return font;
}

void themeScrollArea(QAbstractScrollArea* area, const ui::ThemeColor& background) {
    const auto apply = [area, background] {
        using namespace ui::Theme;
        const auto hex = [](const ui::ThemeColor& color) {
            return color.current().name(QColor::HexArgb);
        };
        area->setStyleSheet(
            QStringLiteral("QAbstractScrollArea { background: %1; border: none; }"
                           " QAbstractScrollArea > QWidget#qt_scrollarea_viewport { background: %1; }"
                           " QScrollBar { background: %1; margin: 1px; }"
                           " QScrollBar:vertical { width: 9px; }"
                           " QScrollBar:horizontal { height: 9px; }"
                           " QScrollBar::handle { background: %2; border-radius: 3px; }"
                           " QScrollBar::handle:hover { background: %3; }"
                           " QScrollBar::handle:vertical { min-height: 28px; }"
                           " QScrollBar::handle:horizontal { min-width: 28px; }"
                           " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                           " QScrollBar::add-page, QScrollBar::sub-page { background: none; }"
                           " QAbstractScrollArea::corner { background: %1; }")
                .arg(hex(background), hex(stroke()), hex(strokeStrong())));
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, area, apply);
}

} // namespace tarq::features::code
