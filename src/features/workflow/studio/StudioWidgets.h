#pragma once

#include "ui/SheetSize.h"
#include "ui/Theme.h"

#include <QAbstractButton>
#include <QStringList>
#include <QToolButton>
#include <QWidget>

class QLayout;
class QAbstractScrollArea;
class QScrollArea;

#include <string>

namespace tarq::features::workflow {

// A plain area filled with a theme colour that follows the appearance;
// optionally with rounded corners and at a lower opacity.
class StudioFill : public QWidget {
    Q_OBJECT
public:
    explicit StudioFill(const ui::ThemeColor& color, QWidget* parent = nullptr);
    void setCorners(int radius, double opacity = 1);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ui::ThemeColor m_color;
    int m_radius = 0;
    double m_opacity = 1;
};

// The studio's icon button: a symbol of the kit's table in `color` (dimmed
// when disabled) on a 26 × 24 target, a soft background under the pointer;
// the help text is its tooltip and accessible name. With a menu it opens it
// on press.
class StudioIconButton : public QToolButton {
    Q_OBJECT
public:
    StudioIconButton(std::string symbol, const QString& help, QWidget* parent = nullptr);
    void setColor(const ui::ThemeColor& color);
    const std::string& symbol() const noexcept { return m_symbol; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string m_symbol;
    ui::ThemeColor m_color;
};

// A button made of child labels that only show; pressed and hovered it
// draws a soft rounded background, with the keyboard focus a ring.
class StudioRowButton : public QAbstractButton {
    Q_OBJECT
public:
    explicit StudioRowButton(QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    bool m_hovered = false;
};

// One line of text in a theme font and colour, cut with an ellipsis when
// narrower than the text; it gives up its width before its neighbours do.
class StudioElidedLabel : public QWidget {
    Q_OBJECT
public:
    StudioElidedLabel(const QFont& font, const ui::ThemeColor& color, QWidget* parent = nullptr);
    const QString& text() const noexcept { return m_text; }
    void setText(const QString& text);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    ui::ThemeColor m_color;
};

// A word-wrapped text in a theme font and colour of at most `maxLines` lines,
// the last one it shows ending in an ellipsis when the text goes on: it asks
// for the height of the lines it shows, so no line is ever cut through. The
// whole text is its tooltip and accessible name.
class StudioClampedLabel : public QWidget {
    Q_OBJECT
public:
    StudioClampedLabel(const QString& text, const QFont& font, const ui::ThemeColor& color, int maxLines,
                       QWidget* parent = nullptr);
    const QString& text() const noexcept { return m_text; }
    // The lines as drawn at `width`, the last one elided when cut short.
    QStringList shownLines(int width) const;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QString m_text;
    ui::ThemeColor m_color;
    int m_maxLines;
};

// A borderless button of text beside an optional symbol, both in `color`
// (tertiary when disabled), following the appearance.
QToolButton* studioTextButton(const QString& text, const std::string& symbol,
                              const ui::ThemeColor& color, QWidget* parent);

// Makes every current child of `row` let clicks through to it.
void passClicksThrough(QWidget* row);

// The height of `text` word-wrapped at `width` in `font`, as a word-wrapped
// label gives it; quick for a line that fits.
int wrappedHeight(const QFont& font, const QString& text, int width);

// Deletes every item of `layout` with its widgets and inner layouts.
void clearLayout(QLayout* layout);

// Fills `sheet` with the canvas colour of the current appearance, and again on
// each change of it.
void fillWithCanvas(QWidget* sheet);

// Only a vertical bar, thin and following the appearance.
void studioScrollBars(QAbstractScrollArea* area);

// A vertical scroll area without a frame whose bar is thin and follows the
// appearance; the viewport is not filled.
QScrollArea* studioScrollArea(QWidget* parent);

using ui::sheetSize;

} // namespace tarq::features::workflow
