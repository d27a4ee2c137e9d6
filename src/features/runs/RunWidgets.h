#pragma once

#ifndef Q_MOC_RUN
#include "core/Date.h"
#include "core/RunRecord.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"
#include <functional>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QAbstractButton>
#include <QLabel>
#include <QRect>
#include <QWidget>

class QPainter;
class QTimer;

namespace tarq::features::runs {

// ---- Rules the widgets draw by: plain functions, any thread.

// A run's duration as Format::duration shows it. While the run is queued,
// running, paused, recovering or waiting for approval and has started: from
// the start to `now`, never below 0. Otherwise from the start to the end (or
// to `now` without an end, not clamped); the dash without a start, and
// "Queued" for a queued run.
std::string elapsedText(const RunRecord& run, Date now);
// Whether the elapsed text changes with time (it is redrawn every second).
bool isElapsedLive(const RunRecord& run);
// The `now` a run's row is drawn and read with: the present while its elapsed
// text is live, else `shownAt`, when the row was given the record, so that a
// run without an end reads the same duration as the row shows whenever it is
// drawn again or read aloud.
Date elapsedMoment(const RunRecord& run, Date shownAt);
// The cost a run line shows: above 0 or incomplete ("≥ …"); none for a
// complete 0 or when `showCost` is off.
std::optional<std::string> runLineCost(const RunRecord& run, bool showCost);

// The colour of a meter's bar and detail at `fraction`: danger from 1,
// warning from 0.8, else violet for the bar and tertiary text for the detail.
const ui::ThemeColor& meterBarColor(double fraction);
const ui::ThemeColor& meterDetailColor(double fraction);
// The filled width of a meter bar `width` wide: width × fraction kept within
// 0…1 (below 0 or not a number: 0), but at least 4 when fraction is above 0.
double meterFillWidth(double width, double fraction);

// ---- Widgets. Main thread only.

// A plain area filled with one theme colour (a pane, a divider line).
class FilledArea : public QWidget {
    Q_OBJECT
public:
    FilledArea(const ui::ThemeColor& color, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    ui::ThemeColor m_color;
};

// A card's opening row: a violet symbol, the title (a heading for assistive
// technologies), then an optional trailing view at the far end.
class CardTitle : public QWidget {
    Q_OBJECT
public:
    CardTitle(const QString& title, const std::string& symbol, QWidget* trailing = nullptr,
              QWidget* parent = nullptr);
};

// A borderless button that puts `value` on the clipboard and shows a green
// tick for 1.2 s (each press starts its own 1.2 s; the first to end clears
// the tick). `label` is its accessible name and tooltip.
class CopyButton : public QAbstractButton {
    Q_OBJECT
public:
    static constexpr int kCopiedMs = 1200;

    CopyButton(QString value, const QString& label, QWidget* parent = nullptr);
    void setValue(QString value) { m_value = std::move(value); }
    bool isCopied() const noexcept { return m_copied; }
    QSize sizeHint() const override { return {18, 18}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    void copy();
    QString m_value;
    bool m_copied = false;
};

// A run's elapsed time (elapsedText), redrawn every second while it is live.
// Carries no font or colour of its own; the caller styles it.
class ElapsedText : public ui::ThemedLabel {
    Q_OBJECT
public:
    // In the body font and text colour until the caller restyles it.
    explicit ElapsedText(RunRecord run, QWidget* parent = nullptr);
    void setRun(RunRecord run);

private:
    void tick();
    RunRecord m_run;
    QTimer* m_timer;
};

// A titled value over an 8 px capsule bar and an optional detail line. One
// element for assistive technologies: its name the title, its description the
// value (", " and the detail when set).
class LabeledMeter : public QWidget {
    Q_OBJECT
public:
    LabeledMeter(const QString& title, const QString& valueText, double fraction,
                 std::optional<QString> detail = std::nullopt, QWidget* parent = nullptr);
    // A share rather than a level (token classes of one total): the bar and
    // the detail keep the plain colours whatever the fraction.
    void setShowsLevel(bool showsLevel);
    void set(const QString& valueText, double fraction, std::optional<QString> detail);

    double fraction() const noexcept { return m_fraction; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Whether at `width` the value takes a row of its own below the title.
    bool stacksValue(int width) const;

protected:
    void paintEvent(QPaintEvent*) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString m_title;
    QString m_valueText;
    double m_fraction;
    std::optional<QString> m_detail;
    bool m_showsLevel = true;
};

// One run as a row: compact status badge, title, then kind · relative date ·
// elapsed time (and, for a run that waits for the person to recover it, its
// status in words), and the cost at the far end when worth showing. The list's
// delegate and the widget draw through the same functions.
namespace RunLinePainter {
// The height of a row whose caption takes one line; each further line adds
// a caption line's height.
inline constexpr int kHeight = 44;
// Where the caption's parts (kind, relative date, elapsed time, the status
// words of a row that says them) stand in a row drawn in `bounds`: each part
// whole, a part that does not fit beside the one before it opening the next
// line, without its dot.
struct CaptionPart {
    QString text;
    QRect box;
};
struct CaptionLayout {
    QRect textColumn; // the title's and the caption's room, left of the cost
    std::vector<CaptionPart> parts;
    int lines = 1;
};
CaptionLayout captionLayout(const QRect& bounds, const RunRecord& run, bool showCost, Date now);
// The height the row needs at `width`: kHeight, or more when its caption wraps.
int heightFor(int width, const RunRecord& run, bool showCost, Date now);
void paint(QPainter& painter, const QRect& bounds, const RunRecord& run, bool showCost, Date now,
           qreal devicePixelRatio);
// The text read by assistive technologies: title, status, kind, date, time, cost.
QString accessibleText(const RunRecord& run, bool showCost, Date now);
// Whether the row says its status in words besides the badge's symbol.
bool saysStatus(const RunRecord& run);
} // namespace RunLinePainter

class RunLine : public QWidget {
    Q_OBJECT
public:
    RunLine(RunRecord run, bool showCost, QWidget* parent = nullptr);
    void setRun(RunRecord run);
    const RunRecord& run() const noexcept { return m_run; }
    // As high as the caption needs at the width the row has (320 before it has one).
    QSize sizeHint() const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent*) override;

private:
    RunRecord m_run;
    bool m_showCost;
    QTimer* m_timer;
    Date m_shownAt; // when setRun gave the record (elapsedMoment)
};

// A plain clickable row around `label`, padded 8 × 6, on the soft accent
// while the pointer is over it.
class RowButton : public QAbstractButton {
    Q_OBJECT
public:
    RowButton(QWidget* label, std::function<void()> action, QWidget* parent = nullptr);
    bool isHovered() const noexcept { return m_hover; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override;
    void enterEvent(QEnterEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QWidget* m_label;
    bool m_hover = false;
};

} // namespace tarq::features::runs
