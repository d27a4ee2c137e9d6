#pragma once

#include "ui/Theme.h"

#include <QLabel>

#include <string>

namespace tarq::ui {

// A label drawn in a Theme font and colour that follows the appearance.
// Main thread only.
class ThemedLabel : public QLabel {
    Q_OBJECT
public:
    ThemedLabel(const QString& text, const QFont& font, const ThemeColor& color,
                QWidget* parent = nullptr);

    void setColor(const ThemeColor& color);
    // Lets the user select the text with the mouse and the keyboard.
    void setSelectable(bool selectable);

private:
    void applyColor();
    ThemeColor m_color;
};

// A one-line label that shortens its text with "…" (at the end, or in the
// middle for paths) when it is narrower than the text; text() stays whole
// and the whole text is its tooltip.
class ElidedLabel : public ThemedLabel {
public:
    ElidedLabel(const QString& text, const QFont& font, const ThemeColor& color,
                Qt::TextElideMode mode = Qt::ElideRight, QWidget* parent = nullptr);
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    Qt::TextElideMode m_mode;
};

// A label showing `symbol` in `color`, `pixels` square, redrawn when the
// appearance changes.
QLabel* symbolLabel(const std::string& symbol, const ThemeColor& color, int pixels,
                    QWidget* parent);

// Calls `update()` on `widget` whenever the appearance changes.
void repaintOnAppearanceChange(QWidget* widget);

// Gives a text field (QLineEdit, QPlainTextEdit) the rounded-border look of
// this kit in the current appearance, and keeps it when the appearance changes.
void themeTextField(QWidget* field);

// Draws a flat tool or push button's text in `color`, following the appearance.
void themeFlatButton(QWidget* button, const ThemeColor& color);

} // namespace tarq::ui
