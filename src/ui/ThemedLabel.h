#pragma once

#include "ui/Theme.h"

#include <QFont>
#include <QLabel>
#include <QMargins>
#include <QSize>

#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

namespace tarq::ui {

class PlainTextLayout;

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

    ~ThemedLabel() override;

    // A plain text that QLabel would draw without a text document (neither
    // selectable nor focusable, no mnemonic, tab, justification or length
    // variant) is laid out here, once for its text and font: QLabel shapes
    // the whole text again for each of the five to eight widths it measures
    // and once more to paint. The sizes and pixels are QLabel's own; other
    // labels are left to QLabel.
    //
    // The answers are remembered too: a page's layouts ask a wrapped label
    // the same few widths (with and without a scroll bar, preferred and
    // minimum) while laying out once. A height is kept only while everything
    // QLabel's own depends on is unchanged (text, font, frame and margins,
    // minimum and maximum size…), and a style, font or polish event forgets
    // them all; the preferred and minimum sizes are kept and dropped when
    // QLabel keeps and drops its own.
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    int heightForWidth(int width) const override;

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void applyColor();
    bool laysOutText() const;
    bool drawsText() const;
    int visualFlags() const;
    PlainTextLayout& textLayout() const;
    QSize sizeForWidth(int width) const;
    void refreshInputs() const;
    ThemeColor m_color;
    struct HeightAnswer {
        int width = -1;
        int height = 0;
    };
    // What QLabel's own hints follow: it measures them again once one of
    // these changed (or its style), and its minimum again once its size
    // policy changed, but not for a new minimum or maximum size alone.
    struct HintInputs {
        QString text;
        QFont font;
        QMargins margins; // the frame's widths included
        int margin = 0;
        int indent = 0;
        Qt::Alignment alignment;
        bool wrap = false;
        bool operator==(const HintInputs&) const = default;
    };
    struct Hints {
        HintInputs inputs;
        QSizePolicy policy;
        QSize preferred;
        QSize minimum;
    };
    // Everything QLabel's height for a width depends on.
    struct SizeInputs {
        HintInputs hinted;
        int frameWidth = 0;
        Qt::TextFormat format = Qt::PlainText;
        Qt::TextInteractionFlags interaction;
        Qt::FocusPolicy focus = Qt::NoFocus;
        Qt::LayoutDirection direction = Qt::LeftToRight;
        QSize minimum;
        QSize maximum;
        bool operator==(const SizeInputs&) const = default;
    };
    HintInputs hintInputs() const;
    const Hints& hints(bool minimum) const;
    void forgetHeights() const;
    mutable SizeInputs m_heightInputs;
    mutable std::optional<Hints> m_hints;
    mutable std::array<HeightAnswer, 4> m_heights{};
    mutable std::size_t m_nextHeight = 0;
    mutable std::unique_ptr<PlainTextLayout> m_textLayout; // made on first use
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
// this kit in the current appearance, and keeps it when the appearance changes;
// with its "invalid" property true (re-polished after the change) the frame is
// drawn in the danger colour.
void themeTextField(QWidget* field);

// Draws a flat tool or push button's text in `color`, following the appearance.
void themeFlatButton(QWidget* button, const ThemeColor& color);

} // namespace tarq::ui
