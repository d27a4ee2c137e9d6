#include "features/runs/RunWidgets.h"

#include "features/runs/RunFilter.h"

#include "ui/Badges.h"
#include "ui/Buttons.h"
#include "ui/Format.h"
#include "ui/Icons.h"
#include "ui/StatusStyle.h"
#include "ui/ThemedLabel.h"

#include <QClipboard>
#include <QEnterEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarq::features::runs {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

} // namespace

// ---- Rules

bool isElapsedLive(const RunRecord& run) {
    return !isTerminal(run.status) && run.status != RunStatus::queued && run.startedAt;
}

Date elapsedMoment(const RunRecord& run, Date shownAt) { return isElapsedLive(run) ? Date::now() : shownAt; }

std::string elapsedText(const RunRecord& run, Date now) {
    // A queued run has not begun, whatever its start field says yet.
    if (run.status == RunStatus::queued)
        return "Queued";
    if (!run.startedAt)
        return ui::Format::duration(std::nullopt);
    if (isElapsedLive(run))
        return ui::Format::duration(std::max(0.0, now.secondsSince(*run.startedAt)));
    return ui::Format::duration(run.endedAt.value_or(now).secondsSince(*run.startedAt));
}

std::optional<std::string> runLineCost(const RunRecord& run, bool showCost) {
    if (!showCost || !(run.usage.costUSD > 0 || !run.usage.costIsComplete))
        return std::nullopt;
    return ui::Format::cost(run.usage.costUSD, run.usage.costIsComplete);
}

const ui::ThemeColor& meterBarColor(double fraction) {
    if (fraction >= 1)
        return ui::Theme::danger();
    if (fraction >= 0.8)
        return ui::Theme::warning();
    return ui::Theme::violet();
}

const ui::ThemeColor& meterDetailColor(double fraction) {
    if (fraction >= 1)
        return ui::Theme::danger();
    if (fraction >= 0.8)
        return ui::Theme::warning();
    return ui::Theme::textTertiary();
}

double meterFillWidth(double width, double fraction) {
    if (!(fraction > 0))
        return 0;
    return std::max(width * std::min(fraction, 1.0), 4.0);
}

// ---- FilledArea

FilledArea::FilledArea(const ui::ThemeColor& color, QWidget* parent) : QWidget(parent), m_color(color) {
    ui::repaintOnAppearanceChange(this);
}

void FilledArea::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), m_color.current());
}

// ---- CardTitle

CardTitle::CardTitle(const QString& title, const std::string& symbol, QWidget* trailing,
                     QWidget* parent)
    : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(ui::Theme::Space::s);
    row->addWidget(ui::symbolLabel(symbol, ui::Theme::violet(), 13, this), 0, Qt::AlignVCenter);
    auto* text = new ui::ThemedLabel(title, ui::Theme::Font::heading(), ui::Theme::text(), this);
    text->setObjectName(QStringLiteral("cardTitle.title"));
    text->setAccessibleName(title);
    text->setAccessibleDescription(QStringLiteral("heading"));
    row->addWidget(text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addSpacing(ui::Theme::Space::s);
    if (trailing)
        row->addWidget(trailing, 0, Qt::AlignVCenter);
}

// ---- CopyButton

CopyButton::CopyButton(QString value, const QString& label, QWidget* parent)
    : QAbstractButton(parent), m_value(std::move(value)) {
    setAccessibleName(label);
    setToolTip(label);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    connect(this, &QAbstractButton::clicked, this, &CopyButton::copy);
    ui::repaintOnAppearanceChange(this);
}

void CopyButton::copy() {
    QGuiApplication::clipboard()->setText(m_value);
    m_copied = true;
    update();
    QTimer::singleShot(kCopiedMs, this, [this] {
        m_copied = false;
        update();
    });
}

void CopyButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const auto& color = m_copied ? ui::Theme::success() : ui::Theme::textTertiary();
    const int pixels = 12;
    const QPixmap icon = ui::Icons::pixmap(m_copied ? "checkmark" : "doc.on.doc", color.current(),
                                           pixels, devicePixelRatioF());
    painter.drawPixmap(QRect((width() - pixels) / 2, (height() - pixels) / 2, pixels, pixels),
                       icon);
}

// ---- ElapsedText

ElapsedText::ElapsedText(RunRecord run, QWidget* parent)
    : ui::ThemedLabel({}, ui::Theme::Font::body(), ui::Theme::text(), parent), m_run(std::move(run)),
      m_timer(new QTimer(this)) {
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &ElapsedText::tick);
    setRun(m_run);
}

void ElapsedText::setRun(RunRecord run) {
    m_run = std::move(run);
    if (isElapsedLive(m_run))
        m_timer->start();
    else
        m_timer->stop();
    tick();
}

void ElapsedText::tick() { setText(qs(elapsedText(m_run, Date::now()))); }

// ---- LabeledMeter

namespace {
constexpr int kBarHeight = 8;
constexpr int kMeterSpacing = 6;
} // namespace

LabeledMeter::LabeledMeter(const QString& title, const QString& valueText, double fraction,
                           std::optional<QString> detail, QWidget* parent)
    : QWidget(parent), m_title(title), m_valueText(valueText), m_fraction(fraction),
      m_detail(std::move(detail)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    ui::repaintOnAppearanceChange(this);
    set(valueText, fraction, m_detail);
}

void LabeledMeter::set(const QString& valueText, double fraction, std::optional<QString> detail) {
    m_valueText = valueText;
    m_fraction = fraction;
    m_detail = std::move(detail);
    setAccessibleName(m_title);
    setAccessibleDescription(m_detail ? m_valueText + QStringLiteral(", ") + *m_detail
                                      : m_valueText);
    updateGeometry();
    update();
}

void LabeledMeter::setShowsLevel(bool showsLevel) {
    m_showsLevel = showsLevel;
    update();
}

bool LabeledMeter::stacksValue(int width) const {
    const QFontMetrics caption(ui::Theme::Font::caption());
    const QFontMetrics strong(ui::Theme::Font::bodyStrong());
    return !m_valueText.isEmpty() &&
           caption.horizontalAdvance(m_title) + ui::Theme::Space::s + strong.horizontalAdvance(m_valueText) > width;
}

QSize LabeledMeter::sizeHint() const {
    const QFontMetrics caption(ui::Theme::Font::caption());
    const QFontMetrics strong(ui::Theme::Font::bodyStrong());
    const int row = std::max(caption.height(), strong.height());
    int height = row + kMeterSpacing + kBarHeight;
    // Too narrow for the title and the value side by side: the value goes below.
    if (width() > 0 && stacksValue(width()))
        height += row;
    if (m_detail)
        height += kMeterSpacing + caption.height();
    return {200, height};
}

void LabeledMeter::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    if (stacksValue(event->size().width()) != stacksValue(event->oldSize().width()) ||
        event->oldSize().width() <= 0)
        updateGeometry();
}

QSize LabeledMeter::minimumSizeHint() const { return {80, sizeHint().height()}; }

void LabeledMeter::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics caption(ui::Theme::Font::caption());
    const QFontMetrics strong(ui::Theme::Font::bodyStrong());
    const int line = std::max(caption.height(), strong.height());
    const bool stacked = stacksValue(width());
    const int rowHeight = stacked ? 2 * line : line;
    const int baseline = std::max(caption.ascent(), strong.ascent());
    painter.setFont(ui::Theme::Font::caption());
    painter.setPen(ui::Theme::textSecondary().current());
    const int valueWidth = strong.horizontalAdvance(m_valueText);
    painter.drawText(QPoint(0, baseline),
                     caption.elidedText(m_title, Qt::ElideRight,
                                        stacked ? width() : std::max(0, width() - valueWidth - ui::Theme::Space::s)));
    painter.setFont(ui::Theme::Font::bodyStrong());
    painter.setPen(ui::Theme::text().current());
    if (stacked)
        painter.drawText(QPoint(0, line + baseline), m_valueText);
    else
        painter.drawText(QPoint(width() - valueWidth, baseline), m_valueText);

    const QRectF bar(0.5, rowHeight + kMeterSpacing + 0.5, width() - 1, kBarHeight - 1);
    const qreal radius = bar.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(ui::Theme::surfaceSunken().current());
    painter.drawRoundedRect(bar, radius, radius);
    const double fill = meterFillWidth(bar.width(), m_fraction);
    if (fill > 0) {
        painter.setBrush((m_showsLevel ? meterBarColor(m_fraction) : ui::Theme::violet()).current());
        painter.drawRoundedRect(QRectF(bar.left(), bar.top(), fill, bar.height()), radius, radius);
    }
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(ui::Theme::stroke().current(), 1));
    painter.drawRoundedRect(bar, radius, radius);

    if (m_detail) {
        painter.setFont(ui::Theme::Font::caption());
        painter.setPen(
            (m_showsLevel ? meterDetailColor(m_fraction) : ui::Theme::textTertiary()).current());
        const int top = rowHeight + kMeterSpacing + kBarHeight + kMeterSpacing;
        painter.drawText(QPoint(0, top + caption.ascent()),
                         caption.elidedText(*m_detail, Qt::ElideRight, width()));
    }
}

// ---- RunLine

namespace RunLinePainter {

namespace {
constexpr int kSpacing = 8;
constexpr int kMetaSpacing = 6;
const QString kDot = QStringLiteral("\u00B7");
constexpr int kIconPixels = 11;

QRect badgeBox(const QRect& bounds, const RunRecord& run) {
    const auto look = ui::StatusBadge::lookOf(ui::StatusStyle::of(run.status), true);
    const QSize size = ui::CapsuleLabel::sizeOf(look, look.symbolPixels);
    return {bounds.left(), bounds.center().y() - size.height() / 2 + 1, size.width(),
            size.height()};
}

int costWidth(const RunRecord& run, bool showCost) {
    const auto cost = runLineCost(run, showCost);
    return cost ? QFontMetrics(ui::Theme::Font::monoSmall()).horizontalAdvance(qs(*cost)) : -1;
}

int blockHeight(int lines) {
    return QFontMetrics(ui::Theme::Font::bodyStrong()).height() + 1 +
           lines * QFontMetrics(ui::Theme::Font::caption()).height();
}

} // namespace

CaptionLayout captionLayout(const QRect& bounds, const RunRecord& run, bool showCost, Date now) {
    CaptionLayout layout;
    const int cost = costWidth(run, showCost);
    const int left = badgeBox(bounds, run).right() + 1 + kSpacing;
    const int right = bounds.right() - (cost < 0 ? 0 : cost + kSpacing);
    layout.textColumn =
        QRect(QPoint(left, bounds.top()), QPoint(std::max(left, right), bounds.bottom()));
    const QFontMetrics caption(ui::Theme::Font::caption());
    const QFontMetrics mono(ui::Theme::Font::monoSmall());
    const QFontMetrics title(ui::Theme::Font::bodyStrong());
    std::vector<QString> texts{RunKind::title(run.kind),
                               qs(ui::Format::relative(run.startedAt.value_or(run.queuedAt))),
                               qs(elapsedText(run, now))};
    if (saysStatus(run))
        texts.push_back(ui::StatusStyle::of(run.status).label);
    const int dot = caption.horizontalAdvance(kDot) + kMetaSpacing;
    int x = left + kIconPixels + 4;
    int line = 0;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const int width = (i == 2 ? mono : caption).horizontalAdvance(texts[i]);
        if (i > 0) {
            // A part never cut: it opens the next line when it does not fit here.
            if (x + dot + width > right + 1) {
                x = left;
                ++line;
            } else {
                x += dot;
            }
        }
        layout.parts.push_back(
            {texts[i], QRect(x, line * caption.height(), width, caption.height())});
        x += width + kMetaSpacing;
    }
    layout.lines = line + 1;
    // Placed under the title, the block centred in the row.
    const int top = bounds.top() + (bounds.height() - blockHeight(layout.lines)) / 2;
    for (CaptionPart& part : layout.parts)
        part.box.translate(0, top + title.height() + 1);
    return layout;
}

int heightFor(int width, const RunRecord& run, bool showCost, Date now) {
    const int lines = captionLayout(QRect(0, 0, width, kHeight), run, showCost, now).lines;
    return kHeight + (lines - 1) * QFontMetrics(ui::Theme::Font::caption()).height();
}

void paint(QPainter& painter, const QRect& bounds, const RunRecord& run, bool showCost, Date now,
           qreal devicePixelRatio) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    const auto look = ui::StatusBadge::lookOf(ui::StatusStyle::of(run.status), true);
    ui::CapsuleLabel::paintSymbolCapsule(painter, badgeBox(bounds, run), look, devicePixelRatio);

    if (auto cost = runLineCost(run, showCost)) {
        const QString text = qs(*cost);
        const int width = costWidth(run, showCost);
        painter.setFont(ui::Theme::Font::monoSmall());
        painter.setPen(ui::Theme::textSecondary().current());
        painter.drawText(QRect(bounds.right() - width, bounds.top(), width, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignRight, text);
    }

    const CaptionLayout layout = captionLayout(bounds, run, showCost, now);
    const int left = layout.textColumn.left();
    const int textWidth = layout.textColumn.width();
    const QFont titleFont = ui::Theme::Font::bodyStrong();
    const QFontMetrics titleMetrics(titleFont);
    const int top = bounds.top() + (bounds.height() - blockHeight(layout.lines)) / 2;
    painter.setFont(titleFont);
    painter.setPen(ui::Theme::text().current());
    painter.drawText(QPoint(left, top + titleMetrics.ascent()),
                     titleMetrics.elidedText(qs(run.title), Qt::ElideRight, textWidth));

    // Kind symbol and title · relative date · elapsed time, each part whole.
    const QFont caption = ui::Theme::Font::caption();
    const QFontMetrics captionMetrics(caption);
    const QColor secondary = ui::Theme::textSecondary().current();
    const int firstTop = layout.parts.front().box.top();
    painter.drawPixmap(
        QRect(left, firstTop + (captionMetrics.height() - kIconPixels) / 2, kIconPixels,
              kIconPixels),
        ui::Icons::pixmap(RunKind::symbol(run.kind), secondary, kIconPixels, devicePixelRatio));
    painter.setPen(secondary);
    for (std::size_t i = 0; i < layout.parts.size(); ++i) {
        const CaptionPart& part = layout.parts[i];
        const int baseline = part.box.top() + captionMetrics.ascent();
        if (i > 0 && part.box.top() == layout.parts[i - 1].box.top()) {
            painter.setFont(caption);
            painter.drawText(
                QPoint(part.box.left() - kMetaSpacing - captionMetrics.horizontalAdvance(kDot),
                       baseline),
                kDot);
        }
        painter.setFont(i == 2 ? ui::Theme::Font::monoSmall() : caption);
        // The status in words, in its badge's colour.
        painter.setPen(i == 3 ? ui::StatusStyle::of(run.status).color.current() : secondary);
        painter.drawText(QPoint(part.box.left(), baseline), part.text);
    }
    painter.restore();
}

bool saysStatus(const RunRecord& run) { return run.status == RunStatus::recoveryRequired; }

QString accessibleText(const RunRecord& run, bool showCost, Date now) {
    QStringList parts{qs(run.title), ui::StatusStyle::of(run.status).label,
                      RunKind::title(run.kind),
                      qs(ui::Format::relative(run.startedAt.value_or(run.queuedAt))),
                      qs(elapsedText(run, now))};
    if (auto cost = runLineCost(run, showCost))
        parts << qs(*cost);
    return parts.join(QStringLiteral(", "));
}

} // namespace RunLinePainter

RunLine::RunLine(RunRecord run, bool showCost, QWidget* parent)
    : QWidget(parent), m_showCost(showCost), m_timer(new QTimer(this)) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setMinimumHeight(RunLinePainter::kHeight);
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    ui::repaintOnAppearanceChange(this);
    setRun(std::move(run));
}

void RunLine::setRun(RunRecord run) {
    m_run = std::move(run);
    m_shownAt = Date::now();
    if (isElapsedLive(m_run))
        m_timer->start();
    else
        m_timer->stop();
    setAccessibleName(RunLinePainter::accessibleText(m_run, m_showCost, m_shownAt));
    updateGeometry();
    update();
}

QSize RunLine::sizeHint() const {
    const int width = testAttribute(Qt::WA_Resized) ? this->width() : 320;
    return {320, RunLinePainter::heightFor(width, m_run, m_showCost, elapsedMoment(m_run, m_shownAt))};
}

void RunLine::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A new width can wrap the caption onto another line, or take it back.
    const auto height = [&](int width) {
        return RunLinePainter::heightFor(width, m_run, m_showCost, elapsedMoment(m_run, m_shownAt));
    };
    if (height(event->size().width()) != height(event->oldSize().width()))
        updateGeometry();
}

void RunLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    RunLinePainter::paint(painter, rect(), m_run, m_showCost, elapsedMoment(m_run, m_shownAt),
                          devicePixelRatioF());
}

// ---- RowButton

RowButton::RowButton(QWidget* label, std::function<void()> action, QWidget* parent)
    : QAbstractButton(parent), m_label(label) {
    setCursor(Qt::PointingHandCursor);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 6, 8, 6);
    layout->addWidget(label);
    label->setAttribute(Qt::WA_TransparentForMouseEvents);
    if (action)
        connect(this, &QAbstractButton::clicked, this, [action = std::move(action)] { action(); });
    ui::repaintOnAppearanceChange(this);
}

QSize RowButton::sizeHint() const { return layout()->sizeHint(); }

void RowButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (m_hover) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(ui::Theme::accentSoft().current());
        painter.drawRoundedRect(QRectF(rect()), ui::Theme::Radius::s, ui::Theme::Radius::s);
    }
    ui::paintFocusRing(painter, *this, false, ui::Theme::Radius::s);
}

void RowButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void RowButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

} // namespace tarq::features::runs
