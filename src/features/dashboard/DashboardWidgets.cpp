#include "features/dashboard/DashboardWidgets.h"

#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/TabOrder.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QBoxLayout>
#include <QGridLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QToolButton>

#include <unicode/datefmt.h>
#include <unicode/smpdtfmt.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace tarq::features::dashboard {

namespace Theme = ui::Theme;

// ---- AdaptiveGrid

AdaptiveGrid::AdaptiveGrid(int minimumWidth, int spacing, QWidget* parent)
    : QWidget(parent), m_minimumWidth(minimumWidth), m_grid(new QGridLayout(this)) {
    m_grid->setContentsMargins(0, 0, 0, 0);
    m_grid->setSpacing(spacing);
}

int AdaptiveGrid::columnsFor(int width, int minimumWidth, int spacing) {
    return std::max(1, (width + spacing) / (minimumWidth + spacing));
}

void AdaptiveGrid::setItems(const std::vector<QWidget*>& items) {
    for (auto* old : m_items) {
        old->hide();
        old->setParent(nullptr);
        old->deleteLater();
    }
    m_items = items;
    for (auto* item : m_items)
        item->setParent(this);
    m_columns = columnsNow(width());
    place();
}

int AdaptiveGrid::columnsNow(int width) const {
    // No empty columns: a few items share the whole width.
    const int fitting = columnsFor(width, m_minimumWidth, m_grid->horizontalSpacing());
    return std::clamp(static_cast<int>(m_items.size()), 1, fitting);
}

void AdaptiveGrid::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const int columns = columnsNow(event->size().width());
    if (columns != m_columns) {
        m_columns = columns;
        place();
        if (m_readByColumns)
            ui::chainIntoPlace(this);
    }
}

void AdaptiveGrid::setReadByColumns(bool byColumns) {
    m_readByColumns = byColumns;
    place();
}

void AdaptiveGrid::place() {
    for (auto* item : m_items)
        m_grid->removeWidget(item);
    for (int column = 0; column < m_grid->columnCount(); ++column)
        m_grid->setColumnStretch(column, 0);
    const int columns = std::max(1, m_columns);
    for (int column = 0; column < columns; ++column)
        m_grid->setColumnStretch(column, 1);
    // The layout holds the items in the order Tab reads them.
    const int count = static_cast<int>(m_items.size());
    const int rows = (count + columns - 1) / columns;
    for (int n = 0; n < rows * columns; ++n) {
        const int i = m_readByColumns ? (n % rows) * columns + n / rows : n;
        if (i >= count)
            continue;
        m_grid->addWidget(m_items[i], i / columns, i % columns, Qt::AlignTop);
        m_items[i]->show();
    }
}

// ---- SwitchingRow

SwitchingRow::SwitchingRow(int threshold, int spacing, std::function<void(bool)> arrange, QWidget* parent)
    : QWidget(parent), m_threshold(threshold), m_box(new QBoxLayout(QBoxLayout::TopToBottom, this)),
      m_arrange(std::move(arrange)) {
    m_box->setContentsMargins(0, 0, 0, 0);
    m_box->setSpacing(spacing);
}

void SwitchingRow::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    const bool sideBySide = event->size().width() >= m_threshold;
    if (!m_applied || sideBySide != m_sideBySide)
        apply(sideBySide);
}

void SwitchingRow::apply(bool sideBySide) {
    m_applied = true;
    m_sideBySide = sideBySide;
    m_box->setDirection(sideBySide ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
    if (m_arrange)
        m_arrange(sideBySide);
}

// ---- Charts

namespace {

constexpr int kLabelHeight = 18;

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace

std::vector<double> niceTicks(double maximum, int count, double minimumStep) {
    if (!(maximum > 0))
        return {0};
    const double rough = std::max(minimumStep, maximum / std::max(1, count - 1));
    const double magnitude = std::pow(10.0, std::floor(std::log10(rough)));
    double step = magnitude * 10;
    for (const double factor : {1.0, 2.0, 5.0, 10.0})
        if (magnitude * factor >= rough) {
            step = magnitude * factor;
            break;
        }
    step = std::max(step, minimumStep);
    std::vector<double> ticks;
    for (double value = 0; ticks.empty() || ticks.back() < maximum - 1e-12; value += step)
        ticks.push_back(value);
    return ticks;
}

QString dayLabel(Date date) {
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::DateFormat> format(
        icu::DateFormat::createInstanceForSkeleton(icu::UnicodeString("dMMM"), status));
    if (U_FAILURE(status) || !format)
        return {};
    icu::UnicodeString text;
    format->format(date.unixMilliseconds(), text);
    return QString::fromStdString(utf8(text));
}

DayChart::DayChart(int height, QWidget* parent) : QWidget(parent) {
    setFixedHeight(height);
    setMinimumWidth(200);
    ui::repaintOnAppearanceChange(this);
}

void DayChart::setDays(const std::vector<DailyUsage>& days, std::vector<std::pair<double, QString>> ticks) {
    m_dayCount = days.size();
    m_ticks = std::move(ticks);
    m_labels.assign(days.size(), QString());
    const auto stride = static_cast<std::size_t>(axisStride(days.size()));
    // Counted back from today, so the newest day always has its label.
    for (std::size_t i = 0; i < days.size(); ++i)
        if ((days.size() - 1 - i) % stride == 0)
            m_labels[i] = dayLabel(days[i].date);
    update();
}

int DayChart::axisWidth() const {
    const QFontMetrics metrics(Theme::Font::caption());
    int widest = 0;
    for (const auto& tick : m_ticks)
        widest = std::max(widest, metrics.horizontalAdvance(tick.second));
    return std::max(kAxisWidth, widest + 2);
}

QRectF DayChart::plotRect() const {
    const int axis = axisWidth();
    return QRectF(axis + 6, 6, std::max(1, width() - axis - 8), std::max(1, height() - 6 - kLabelHeight));
}

double DayChart::slotCenter(const QRectF& plot, std::size_t index) const {
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(1, m_dayCount));
    return plot.left() + slot * (static_cast<double>(index) + 0.5);
}

double DayChart::top() const { return m_ticks.empty() ? 1 : std::max(1e-9, m_ticks.back().first); }

double DayChart::yOf(const QRectF& plot, double value) const {
    return plot.bottom() - plot.height() * std::clamp(value / top(), 0.0, 1.0);
}

void DayChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF plot = plotRect();
    const int axis = axisWidth();
    painter.setFont(Theme::Font::caption());
    for (const auto& [value, text] : m_ticks) {
        const double y = std::round(yOf(plot, value)) + 0.5;
        painter.setPen(QPen(Theme::stroke().current(), 1));
        painter.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        painter.setPen(Theme::textSecondary().current());
        painter.drawText(QRectF(0, y - 8, axis, 16), Qt::AlignRight | Qt::AlignVCenter, text);
    }
    paintMarks(painter, plot);
    painter.setPen(Theme::textSecondary().current());
    painter.setFont(Theme::Font::caption());
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(1, m_dayCount));
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        if (m_labels[i].isEmpty())
            continue;
        const double center = slotCenter(plot, i);
        const double room = std::max(slot, 60.0);
        painter.drawText(QRectF(center - room / 2, plot.bottom() + 2, room, kLabelHeight - 2),
                         Qt::AlignHCenter | Qt::AlignTop, m_labels[i]);
    }
}

RunsChart::RunsChart(QWidget* parent) : DayChart(150, parent) {
    setObjectName("dashboard.runsChart");
    setAccessibleName("Runs per day, stacked by outcome");
}

void RunsChart::setDays(const std::vector<DailyUsage>& days) {
    m_points = outcomePoints(days);
    double highest = 0;
    for (std::size_t i = 0; i + 2 < m_points.size(); i += 3)
        highest = std::max<double>(highest, m_points[i].count + m_points[i + 1].count + m_points[i + 2].count);
    std::vector<std::pair<double, QString>> ticks;
    for (const double value : niceTicks(std::max(highest, 1.0), 4, 1))
        ticks.emplace_back(value, QString::number(static_cast<long long>(value)));
    DayChart::setDays(days, std::move(ticks));
}

void RunsChart::paintMarks(QPainter& painter, const QRectF& plot) {
    const double slot = plot.width() / static_cast<double>(std::max<std::size_t>(1, dayCount()));
    const double barWidth = slot * 0.62;
    painter.setPen(Qt::NoPen);
    for (std::size_t day = 0; day * 3 < m_points.size(); ++day) {
        double stacked = 0;
        const double center = slotCenter(plot, day);
        for (std::size_t part = 0; part < 3; ++part) {
            const auto& point = m_points[day * 3 + part];
            if (point.count <= 0)
                continue;
            const double bottom = yOf(plot, stacked);
            stacked += static_cast<double>(point.count);
            const double topY = yOf(plot, stacked);
            painter.setBrush(outcomeColor(point.outcome).current());
            painter.drawRoundedRect(QRectF(center - barWidth / 2, topY, barWidth, bottom - topY), 2, 2);
        }
    }
}

CostChart::CostChart(QWidget* parent) : DayChart(90, parent) {
    setObjectName("dashboard.costChart");
    setAccessibleName("Cost per day in US dollars");
}

void CostChart::setDays(const std::vector<DailyUsage>& days) {
    m_costs.clear();
    double highest = 0;
    for (const auto& day : days) {
        m_costs.push_back(day.costUSD);
        highest = std::max(highest, day.costUSD);
    }
    std::vector<std::pair<double, QString>> ticks;
    for (const double value : niceTicks(highest > 0 ? highest : 1, 3, 0.0001))
        ticks.emplace_back(value, QString::fromStdString(ui::Format::cost(value)));
    DayChart::setDays(days, std::move(ticks));
}

void CostChart::paintMarks(QPainter& painter, const QRectF& plot) {
    if (m_costs.empty())
        return;
    const QColor violet = Theme::violet().current();
    QPainterPath line;
    for (std::size_t i = 0; i < m_costs.size(); ++i) {
        const QPointF point(slotCenter(plot, i), yOf(plot, m_costs[i]));
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    painter.setPen(QPen(violet, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(line);
    painter.setPen(Qt::NoPen);
    painter.setBrush(violet);
    for (std::size_t i = 0; i < m_costs.size(); ++i) {
        const double diameter = m_costs[i] > 0 ? 6 : 3;
        painter.drawEllipse(QPointF(slotCenter(plot, i), yOf(plot, m_costs[i])), diameter / 2, diameter / 2);
    }
}

OutcomeLegend::OutcomeLegend(QWidget* parent) : QWidget(parent) {
    setObjectName("dashboard.runsChart.legend");
    ui::repaintOnAppearanceChange(this);
}

QSize OutcomeLegend::sizeHint() const {
    const QFontMetrics metrics(Theme::Font::caption());
    int width = 0;
    for (const auto outcome : kOutcomes)
        width += 14 + metrics.horizontalAdvance(outcomeTitle(outcome)) + 14;
    return {width, metrics.height() + 2};
}

void OutcomeLegend::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setFont(Theme::Font::caption());
    const QFontMetrics metrics(painter.font());
    int x = 0;
    for (const auto outcome : kOutcomes) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(outcomeColor(outcome).current());
        painter.drawEllipse(QRectF(x, height() / 2.0 - 4, 8, 8));
        x += 14;
        painter.setPen(Theme::textSecondary().current());
        const QString title = outcomeTitle(outcome);
        painter.drawText(QRect(x, 0, metrics.horizontalAdvance(title) + 2, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         title);
        x += metrics.horizontalAdvance(title) + 14;
    }
}

// ---- Small parts

QToolButton* linkButton(const QString& text, std::function<void()> action, QWidget* parent) {
    auto* link = new QToolButton(parent);
    link->setText(text);
    link->setAutoRaise(true);
    link->setCursor(Qt::PointingHandCursor);
    link->setFont(Theme::Font::caption());
    ui::themeFlatButton(link, Theme::violet());
    QObject::connect(link, &QToolButton::clicked, link, [action = std::move(action)] { action(); });
    return link;
}

QWidget* emptyLine(const QString& text, QWidget* parent) {
    auto* line = new ui::ThemedLabel(text, Theme::Font::caption(), Theme::textSecondary(), parent);
    line->setWordWrap(true);
    line->setContentsMargins(8, 8, 8, 8);
    line->setObjectName("dashboard.emptyLine");
    return line;
}

// ---- Starters

namespace {
constexpr int kStarterPadding = 12;
constexpr int kStarterMinimum = 92;

QRect detailRect(int width, int top) {
    return QRect(kStarterPadding, top, std::max(1, width - 2 * kStarterPadding), 1000);
}
} // namespace

StarterButton::StarterButton(const std::string& symbol, const QString& title, const QString& detail,
                             QWidget* parent)
    : QAbstractButton(parent), m_symbol(symbol), m_detail(detail) {
    setText(title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(title);
    setAccessibleDescription(detail);
    QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    ui::repaintOnAppearanceChange(this);
}

int StarterButton::heightForWidth(int width) const {
    const QFontMetrics title(Theme::Font::bodyStrong());
    const QFontMetrics caption(Theme::Font::caption());
    const int detailTop = kStarterPadding + 18 + 6 + title.height() + 6;
    const QRect detail = caption.boundingRect(detailRect(width, detailTop), Qt::TextWordWrap, m_detail);
    return std::max(kStarterMinimum, detailTop + detail.height() + kStarterPadding);
}

QSize StarterButton::sizeHint() const { return {300, heightForWidth(300)}; }
QSize StarterButton::minimumSizeHint() const { return {200, kStarterMinimum}; }

void StarterButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF panel = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::strokeStrong().current(), 1));
    painter.setBrush(isDown() ? Theme::accentSoft().current() : Theme::surfaceRaised().current());
    painter.drawRoundedRect(panel, Theme::Radius::m, Theme::Radius::m);
    if (hasFocus()) {
        painter.setPen(QPen(Theme::violet().current(), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(panel.adjusted(1, 1, -1, -1), Theme::Radius::m, Theme::Radius::m);
    }
    const int dpr = static_cast<int>(std::ceil(devicePixelRatioF()));
    painter.drawPixmap(kStarterPadding, kStarterPadding,
                       ui::Icons::pixmap(m_symbol, Theme::violet().current(), 18, dpr));
    int y = kStarterPadding + 18 + 6;
    painter.setFont(Theme::Font::bodyStrong());
    painter.setPen(Theme::text().current());
    const QFontMetrics title(painter.font());
    painter.drawText(QRect(kStarterPadding, y, width() - 2 * kStarterPadding, title.height()),
                     Qt::AlignLeft | Qt::AlignVCenter, title.elidedText(text(), Qt::ElideRight, width() - 2 * kStarterPadding));
    y += title.height() + 6;
    painter.setFont(Theme::Font::caption());
    painter.setPen(Theme::textSecondary().current());
    painter.drawText(detailRect(width(), y), Qt::TextWordWrap | Qt::AlignLeft | Qt::AlignTop, m_detail);
}

SparkleBadge::SparkleBadge(QWidget* parent) : QWidget(parent) {
    setFixedSize(68, 68);
    ui::repaintOnAppearanceChange(this);
}

void SparkleBadge::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Theme::accentSoft().current());
    painter.drawEllipse(rect());
    // The symbol filled with the accent gradient: a white mask tinted through it.
    const int dpr = static_cast<int>(std::ceil(devicePixelRatioF()));
    QPixmap mask = ui::Icons::pixmap("sparkles", Qt::white, 30, dpr);
    QPainter tint(&mask);
    tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
    tint.fillRect(mask.rect(), Theme::accentGradient(QRectF(mask.rect())));
    tint.end();
    painter.drawPixmap((width() - 30) / 2, (height() - 30) / 2, mask);
}

} // namespace tarq::features::dashboard
