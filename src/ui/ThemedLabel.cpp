#include "ui/ThemedLabel.h"

namespace tarq::ui {

ThemedLabel::ThemedLabel(const QString& text, const QFont& font, const ThemeColor& color,
                         QWidget* parent)
    : QLabel(text, parent), m_color(color) {
    setFont(font);
    setTextFormat(Qt::PlainText);
    applyColor();
    connect(&AppearanceState::shared(), &AppearanceState::changed, this, &ThemedLabel::applyColor);
}

void ThemedLabel::setColor(const ThemeColor& color) {
    m_color = color;
    applyColor();
}

void ThemedLabel::setSelectable(bool selectable) {
    setTextInteractionFlags(selectable ? Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard
                                       : Qt::NoTextInteraction);
}

void ThemedLabel::applyColor() {
    QPalette palette = this->palette();
    palette.setColor(QPalette::WindowText, m_color.current());
    palette.setColor(QPalette::Text, m_color.current());
    setPalette(palette);
}

void repaintOnAppearanceChange(QWidget* widget) {
    QObject::connect(&AppearanceState::shared(), &AppearanceState::changed, widget,
                     [widget] { widget->update(); });
}

} // namespace tarq::ui
