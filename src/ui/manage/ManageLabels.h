#pragma once

#include "ui/Badges.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QVariantAnimation>
#include <QWidget>

#include <optional>
#include <string>

namespace tarq::ui {

// The small caption over a form field.
class FieldLabel : public ThemedLabel {
    Q_OBJECT
public:
    explicit FieldLabel(const QString& title, QWidget* parent = nullptr);
};

// Gives a form's control the caption shown with it as its accessible name,
// since a screen reader does not read a caption beside a field and a
// placeholder is only a description. `control` itself when it takes the
// focus, else its one focusable descendant (a field inside its unit row);
// a control that already has a name, or a group of several, keeps its names.
// A button that shows words keeps them in its name: one word ("Choose…")
// takes the caption after it ("Choose workspace folder…"), more words are the
// name alone with the caption as the description.
void nameAfterCaption(QWidget& control, const QString& caption);

// A paragraph that explains: caption size, secondary colour, wrapped to the
// width it gets and never cut vertically.
class Explanation : public ThemedLabel {
    Q_OBJECT
public:
    explicit Explanation(const QString& text, QWidget* parent = nullptr);
};

// A state in a few words with its symbol, on a capsule of its colour. Given
// less room than it needs, its text stays on one line and is cut with an
// ellipsis. Read by assistive technologies as its text.
class StatePill : public CapsuleLabel {
    Q_OBJECT
public:
    StatePill(const QString& text, const std::string& symbol, const ThemeColor& color,
              QWidget* parent = nullptr);
    static Look lookOf(const QString& text, const std::string& symbol, const ThemeColor& color);
    QSize minimumSizeHint() const override;
};

// A small spinning arc: the busy sign of a BusyLabel. Still when the user
// reduces motion.
class BusySpinner : public QWidget {
    Q_OBJECT
public:
    explicit BusySpinner(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {12, 12}; }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

private:
    QVariantAnimation m_turn;
};

// A button's label that can show work in progress: while busy a spinner
// stands where the symbol stood (a busy label never shows its symbol), and
// the title stays. Children: "busy.spinner", "busy.symbol", "busy.title".
class BusyLabel : public QWidget {
    Q_OBJECT
public:
    BusyLabel(const QString& title, const std::string& symbol = {}, QWidget* parent = nullptr);
    void setBusy(bool busy);
    bool isBusy() const noexcept { return m_busy; }
    bool showsSymbol() const;
    bool showsSpinner() const;

private:
    void refresh();
    bool m_busy = false;
    BusySpinner* m_spinner;
    QLabel* m_symbol; // null without a symbol
    ThemedLabel* m_title;
};

} // namespace tarq::ui
