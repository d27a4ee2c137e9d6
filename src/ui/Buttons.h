#pragma once

#include "ui/Theme.h"

#include <QPushButton>
#include <QRectF>

#include <string>

class QAbstractButton;
class QPainter;

namespace tarq::ui {

// The main action: white text on the accent gradient; dims while pressed,
// 0.4 opacity when disabled, a slight shrink while pressed. A symbol of the
// Icons table, when set, stands before the text in the text's colour. Main
// thread only.
class PrimaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit PrimaryButton(const QString& text, QWidget* parent = nullptr);
    // An empty name shows the text alone.
    void setSymbol(std::string symbol);
    const std::string& symbol() const noexcept { return m_symbol; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    // What paintEvent draws with, for the current state.
    double backgroundOpacity() const;
    double scale() const { return isDown() && isEnabled() ? 0.98 : 1.0; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string m_symbol;
};

// A quieter action: text (and its symbol, as above) in `tint` on the raised
// surface with a strong border; pressing dims only the background. No scaling.
class SecondaryButton : public QPushButton {
    Q_OBJECT
public:
    explicit SecondaryButton(const QString& text, const ThemeColor& tint = Theme::text(),
                             QWidget* parent = nullptr);
    void setSymbol(std::string symbol);
    const std::string& symbol() const noexcept { return m_symbol; }
    // Symbol and text at the leading edge instead of centred, for a column of
    // full-width buttons that read as a list.
    void setLeading(bool leading);
    bool isLeading() const noexcept { return m_leading; }
    // Only the symbol where a row is narrow; text() stays the button's
    // accessible name, so its tooltip should hold it too.
    void setSymbolOnly(bool symbolOnly);
    bool isSymbolOnly() const noexcept { return m_symbolOnly && !m_symbol.empty(); }
    // The size with its text shown and with its symbol only, whichever shows now.
    QSize labelledSizeHint() const;
    QSize symbolOnlySizeHint() const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }
    double textOpacity() const { return isEnabled() ? 1.0 : 0.4; }
    double backgroundOpacity() const { return isDown() ? 0.6 : 1.0; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ThemeColor m_tint;
    std::string m_symbol;
    bool m_leading = false;
    bool m_symbolOnly = false;
};

// For a row of a list of choices that takes the focus by Tab only (a tab
// bar, a sidebar): a click on it moves the focus there when the focus is on
// another row of the same list, so that the row chosen is the one that shows
// the focus, and the keyboard goes on from it.
void focusFollowsClick(QAbstractButton& row);

// A button's keyboard focus, drawn by `painter` over its face when it has
// the focus: a ring in the accent colour, or on a face of the accent colour
// itself, where that would not show, a white ring inside it. `radius` is the
// face's corner radius.
void paintFocusRing(QPainter& painter, const QWidget& button, bool onAccent = false, qreal radius = 8);
// The same ring around `face`, for a part that is not a widget of its own (a
// list's row).
void paintFocusRing(QPainter& painter, const QRectF& face, bool onAccent = false, qreal radius = 8);

} // namespace tarq::ui
