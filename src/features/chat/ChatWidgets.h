#pragma once

#include "ui/Divider.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QAbstractButton>
#include <QString>

#include <string>

class QLayout;
class QWidget;

namespace tarq::ui {
class ThemedLabel;
}

// Small pieces the chat's views share. Main thread only.
namespace tarq::features::chat::widgets {

// A symbol followed by a wrapping text, aligned on the text's first line.
QWidget* symbolText(const std::string& symbol, const ui::ThemeColor& symbolColor, const QString& text,
                    const QFont& font, const ui::ThemeColor& textColor, bool selectable,
                    QWidget* parent = nullptr);
// A label in a font and colour.
ui::ThemedLabel* label(const QString& text, const QFont& font, const ui::ThemeColor& color,
                       QWidget* parent = nullptr);
// Deletes every item and widget of a layout.
void clear(QLayout* layout);
QString qt(const std::string& text);

// Thin, quiet scroll bars in the theme's colours for a scroll area.
void styleScrollBars(QWidget* scrollArea);

// A widget filled with one of the theme's colours.
class Filled : public QWidget {
public:
    Filled(const ui::ThemeColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ui::ThemeColor m_color;
};

using ui::Divider;

// A borderless tool button whose text is drawn in `color`, with a soft
// background under the pointer or the keyboard focus and dimmed when
// disabled.
void styleFlatButton(QAbstractButton* button, const ui::ThemeColor& color);

// A button made of a row of child widgets that only show: the row takes
// the click and the keyboard focus (Space), drawn as a focus ring.
class ClickableRow : public QAbstractButton {
public:
    explicit ClickableRow(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    // Lets clicks on the current children reach the row.
    void passClicksThroughChildren();

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tarq::features::chat::widgets
