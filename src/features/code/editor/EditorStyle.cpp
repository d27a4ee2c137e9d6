#include "features/code/editor/EditorStyle.h"

#include <QAbstractScrollArea>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QScreen>
#include <QScrollBar>
#include <QTextLayout>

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
    // Pixel sizes as the kit's, but fractional (12.5): through the point size at the screen's dpi.
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchY() : 96.0;
    font.setPointSizeF(spec.size * 72.0 / (dpi > 0 ? dpi : 96.0));
    font.setWeight(QFont::Normal);
    font.setStyleHint(QFont::TypeWriter);
    font.setKerning(false);
    return font;
}

void themeScrollArea(QAbstractScrollArea* area, const ui::ThemeColor& background) {
    area->setFrameShape(QFrame::NoFrame);
    // Only the bars get a sheet: one on the area would override its palette's text colours.
    const auto apply = [area, background] {
        using namespace ui::Theme;
        const auto hex = [](const ui::ThemeColor& color) {
            return color.current().name(QColor::HexArgb);
        };
        const QString sheet =
            QStringLiteral("QScrollBar { background: %1; margin: 1px; border: none; }"
                           " QScrollBar:vertical { width: 9px; }"
                           " QScrollBar:horizontal { height: 9px; }"
                           " QScrollBar::handle { background: %2; border-radius: 3px; }"
                           " QScrollBar::handle:hover { background: %3; }"
                           " QScrollBar::handle:vertical { min-height: 28px; }"
                           " QScrollBar::handle:horizontal { min-width: 28px; }"
                           " QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; }"
                           " QScrollBar::add-page, QScrollBar::sub-page { background: none; }")
                .arg(hex(background), hex(stroke()), hex(strokeStrong()));
        area->verticalScrollBar()->setStyleSheet(sheet);
        area->horizontalScrollBar()->setStyleSheet(sheet);
        QPalette palette = area->palette();
        palette.setColor(QPalette::Base, background.current());
        palette.setColor(QPalette::Window, background.current());
        area->setPalette(palette);
        // Under a style sheet the viewport keeps the palette it was first
        // styled with, which the area's no longer reaches: it gets its own.
        QPalette port = area->viewport()->palette();
        port.setColor(QPalette::Base, background.current());
        port.setColor(QPalette::Window, background.current());
        area->viewport()->setPalette(port);
        area->viewport()->setAutoFillBackground(true);
    };
    apply();
    QObject::connect(&ui::AppearanceState::shared(), &ui::AppearanceState::changed, area, apply);
}

QStringList wrappedLines(const QString& text, const QFont& font, double width, int maxLines) {
    QStringList lines;
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    bool cut = false;
    for (const QString& paragraph : text.split(u'\n')) {
        if (lines.size() == maxLines) {
            cut = true;
            break;
        }
        if (paragraph.isEmpty()) {
            lines.push_back(QString());
            continue;
        }
        QTextLayout layout(paragraph, font);
        layout.setTextOption(option);
        layout.beginLayout();
        for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
            line.setLineWidth(width);
            if (lines.size() == maxLines) {
                cut = true;
                break;
            }
            QString shown = paragraph.mid(line.textStart(), line.textLength());
            while (!shown.isEmpty() && shown.back() == u' ')
                shown.chop(1); // the space a wrap breaks at
            lines.push_back(shown);
        }
        layout.endLayout();
    }
    if (cut && !lines.isEmpty()) {
        const QFontMetricsF metrics(font);
        QString& last = lines.back();
        while (!last.isEmpty() && metrics.horizontalAdvance(last + u'…') > width)
            last.chop(1);
        last += u'…';
    }
    return lines;
}

} // namespace tarq::features::code
