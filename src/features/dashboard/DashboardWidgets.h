#pragma once

#ifndef Q_MOC_RUN
#include "features/dashboard/DashboardFigures.h"
#include <functional>
#include <string>
#include <vector>
#endif

#include <QAbstractButton>
#include <QWidget>

class QBoxLayout;
class QGridLayout;
class QToolButton;

namespace tarq::features::dashboard {

// Columns at least `minimumWidth` wide sharing the width equally, as many as
// fit but never more than there are items; items fill them row by row, each
// at the top of its cell. Main thread only.
class AdaptiveGrid : public QWidget {
    Q_OBJECT
public:
    AdaptiveGrid(int minimumWidth, int spacing, QWidget* parent = nullptr);
    // Replaces the items (the old ones are deleted).
    void setItems(const std::vector<QWidget*>& items);
    // Tab reads the items row by row (the default: tiles of one height), or
    // column by column (cards of unequal heights, where a row read across
    // would send the focus from the foot of a tall card back up beside it).
    // The order follows the columns as they change with the width.
    void setReadByColumns(bool byColumns);
    int columns() const noexcept { return m_columns; }
    static int columnsFor(int width, int minimumWidth, int spacing);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void place();
    int columnsNow(int width) const;
    int m_minimumWidth;
    QGridLayout* m_grid;
    std::vector<QWidget*> m_items;
    int m_columns = 1;
    bool m_readByColumns = false;
};

// Two parts side by side while the width is at least `threshold`, else one
// above the other; `arrange` sizes them for the direction chosen (true: side
// by side). Main thread only.
class SwitchingRow : public QWidget {
    Q_OBJECT
public:
    SwitchingRow(int threshold, int spacing, std::function<void(bool sideBySide)> arrange,
                 QWidget* parent = nullptr);
    QBoxLayout* box() const noexcept { return m_box; }
    bool isSideBySide() const noexcept { return m_sideBySide; }

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void apply(bool sideBySide);
    int m_threshold;
    QBoxLayout* m_box;
    std::function<void(bool)> m_arrange;
    bool m_sideBySide = false;
    bool m_applied = false;
};

// A plain chart of days drawn with QPainter: a leading axis of values, a grid
// line per value, and the days' labels below every `axisStride` days.
class DayChart : public QWidget {
    Q_OBJECT
public:
    static constexpr int kAxisWidth = 40;

    DayChart(int height, QWidget* parent = nullptr);
    const std::vector<QString>& dayLabels() const noexcept { return m_labels; }
    // The value axis' marks and their texts.
    const std::vector<std::pair<double, QString>>& ticks() const noexcept { return m_ticks; }
    // The value axis' width: at least kAxisWidth, and room for its widest
    // text ("$0.0050") whole.
    int axisWidth() const;

protected:
    void setDays(const std::vector<DailyUsage>& days, std::vector<std::pair<double, QString>> ticks);
    void paintEvent(QPaintEvent*) override;
    // Draws the marks of each day in `plot` (x grows with the day, y with the value).
    virtual void paintMarks(QPainter& painter, const QRectF& plot) = 0;
    double top() const;
    QRectF plotRect() const;
    double slotCenter(const QRectF& plot, std::size_t index) const;
    double yOf(const QRectF& plot, double value) const;
    std::size_t dayCount() const noexcept { return m_dayCount; }

private:
    std::size_t m_dayCount = 0;
    std::vector<QString> m_labels; // one per day; empty where none is drawn
    std::vector<std::pair<double, QString>> m_ticks;
};

// Runs per day, stacked by outcome, with its legend drawn above.
class RunsChart : public DayChart {
    Q_OBJECT
public:
    explicit RunsChart(QWidget* parent = nullptr);
    void setDays(const std::vector<DailyUsage>& days);
    const std::vector<OutcomePoint>& points() const noexcept { return m_points; }

protected:
    void paintMarks(QPainter& painter, const QRectF& plot) override;

private:
    std::vector<OutcomePoint> m_points;
};

// Cost per day: a line through a point per day.
class CostChart : public DayChart {
    Q_OBJECT
public:
    explicit CostChart(QWidget* parent = nullptr);
    void setDays(const std::vector<DailyUsage>& days);

protected:
    void paintMarks(QPainter& painter, const QRectF& plot) override;

private:
    std::vector<double> m_costs;
};

// The legend of the outcomes: a swatch and a title each.
class OutcomeLegend : public QWidget {
    Q_OBJECT
public:
    explicit OutcomeLegend(QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent*) override;
};

// Evenly spaced value marks from 0 up to at least `maximum`, at most about
// `count` of them, on whole steps of 1, 2 or 5 × 10ⁿ (at least `minimumStep`).
std::vector<double> niceTicks(double maximum, int count, double minimumStep);
// The day's date as the locale writes a day and a short month ("17 Dec").
QString dayLabel(Date date);

// A caption-sized link in the accent colour.
QToolButton* linkButton(const QString& text, std::function<void()> action, QWidget* parent);
// A hint line of a card: caption, secondary, wrapping, 8 px around.
QWidget* emptyLine(const QString& text, QWidget* parent);

// A first-run starter: symbol, title and detail on a raised rounded panel,
// the whole panel pressable. At least 92 high.
class StarterButton : public QAbstractButton {
    Q_OBJECT
public:
    StarterButton(const std::string& symbol, const QString& title, const QString& detail,
                  QWidget* parent = nullptr);
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QString detail() const { return m_detail; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    std::string m_symbol;
    QString m_detail;
};

// The sparkles in a soft circle that opens the first-run card.
class SparkleBadge : public QWidget {
    Q_OBJECT
public:
    explicit SparkleBadge(QWidget* parent = nullptr);
    QSize sizeHint() const override { return {68, 68}; }

protected:
    void paintEvent(QPaintEvent*) override;
};

} // namespace tarq::features::dashboard
