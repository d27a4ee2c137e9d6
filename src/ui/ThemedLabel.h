#pragma once

#include "ui/Theme.h"

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>

#include <array>
#include <cstddef>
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

    // Remembers its last answers: a page's layouts ask a wrapped label the
    // same few widths (with and without a scroll bar, preferred and minimum)
    // while laying out once, and QLabel lays the whole text out for each.
    // An answer is kept only while everything QLabel's own depends on is
    // unchanged (text, font, frame and margins, minimum and maximum size…);
    // a style, font or polish event forgets them all.
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;

private:
    void applyColor();
    ThemeColor m_color;
    struct HeightAnswer {
        int width = -1;
        int height = 0;
    };
    struct HeightInputs {
        QString text;
        QFont font;
        QMargins margins; // the frame's widths included
        int frameWidth = 0;
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        Qt::TextFormat format = Qt::PlainText;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        bool wrap = false;
        QSize minimum;
        QSize maximum;
        bool operator==(const HeightInputs&) const = default;
    };
    void forgetHeights() const;
    mutable HeightInputs m_heightInputs;
    mutable std::array<HeightAnswer, 4> m_heights{};
    mutable std::size_t m_nextHeight = 0;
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
