#include "ui/manage/ManageTabBar.h"

#include "ui/Buttons.h"
#include "ui/Icons.h"
#include "ui/Theme.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>

#include <cmath>

namespace tarq::ui {

namespace {

constexpr int kSymbol = 11;
constexpr int kGap = 6;
constexpr int kPadX = 12;
constexpr int kCompactPadX = 8;
constexpr int kPadY = 7;
constexpr int kBarPadding = 4;
constexpr int kTabSpacing = 4;

int textWidth(const QFont& font, const QString& text) {
    return static_cast<int>(std::ceil(QFontMetricsF(font).horizontalAdvance(text))) + 1;
}

QSize badgeSize(int count) {
    const QFont font = Theme::Font::captionStrong();
    return {textWidth(font, QString::number(count)) + 10, QFontMetrics(font).height() + 2};
}

} // namespace

ManageTab::ManageTab(TabItem item, QWidget* parent)
    : QAbstractButton(parent), m_item(std::move(item)) {
    setCheckable(true);
    setText(m_item.title);
    setAccessibleName(m_item.title);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    focusFollowsClick(*this);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    repaintOnAppearanceChange(this);
}

void ManageTab::setCount(std::optional<int> count) {
    if (count == m_item.count)
        return;
    m_item.count = count;
    updateGeometry();
    update();
}

void ManageTab::setCompact(bool compact) {
    if (compact == m_compact)
        return;
    m_compact = compact;
    updateGeometry();
    update();
}

QSize ManageTab::sizeHint() const {
    return sizeWith(m_compact);
}

QSize ManageTab::sizeWith(bool compact) const {
    const QFont title = Theme::Font::bodyStrong();
    int width = (compact ? 0 : kSymbol + kGap) + textWidth(title, m_item.title);
    int height = std::max(kSymbol, QFontMetrics(title).height());
    if (m_item.count) {
        const QSize badge = badgeSize(*m_item.count);
        width += kGap + badge.width();
        height = std::max(height, badge.height());
    }
    return {width + 2 * (compact ? kCompactPadX : kPadX), height + 2 * kPadY};
}

void ManageTab::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool selected = isChecked();
    if (selected) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(Theme::accentSoft().current());
        painter.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    const QColor color = (selected ? Theme::violet() : Theme::textSecondary()).current();
    int x = m_compact ? kCompactPadX : kPadX;
    const int middle = height() / 2;
    if (!m_compact) {
        painter.drawPixmap(x, middle - kSymbol / 2,
                           Icons::pixmap(m_item.symbol, color, kSymbol, devicePixelRatioF()));
        x += kSymbol + kGap;
    }
    const QFont title = Theme::Font::bodyStrong();
    painter.setFont(title);
    painter.setPen(color);
    const int titleWidth = textWidth(title, m_item.title);
    painter.drawText(QRect(x, 0, titleWidth, height()), Qt::AlignVCenter | Qt::AlignLeft,
                     m_item.title);
    x += titleWidth + kGap;
    if (m_item.count) {
        const QSize badge = badgeSize(*m_item.count);
        const QRectF box(x, middle - badge.height() / 2.0, badge.width(), badge.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush((selected ? Theme::violet() : Theme::textTertiary()).withOpacity(0.18));
        painter.drawRoundedRect(box, box.height() / 2, box.height() / 2);
        painter.setPen(color);
        painter.setFont(Theme::Font::captionStrong());
        painter.drawText(box, Qt::AlignCenter, QString::number(*m_item.count));
    }
    if (hasFocus()) {
        painter.setBrush(Qt::NoBrush);
        painter.setPen(QPen(Theme::violet().withOpacity(0.6), 2));
        painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 8, 8);
    }
}

ManageTabBar::ManageTabBar(const std::vector<TabItem>& items, const QString& identifierPrefix,
                           QWidget* parent)
    : QScrollArea(parent) {
    setFrameShape(QFrame::NoFrame);
    // The tabs take the focus, not the strip: a click on a tab would hand it
    // to the strip otherwise, where it shows nowhere.
    setFocusPolicy(Qt::NoFocus);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setWidgetResizable(true);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    viewport()->setAutoFillBackground(false);
    auto* row = new QWidget(this);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kBarPadding, kBarPadding, kBarPadding, kBarPadding);
    layout->setSpacing(kTabSpacing);
    for (const auto& item : items) {
        auto* tab = new ManageTab(item, row);
        tab->setObjectName(identifierPrefix + ".tab." + item.value);
        connect(tab, &QAbstractButton::clicked, this, [this, tab] {
            setCurrentValue(tab->item().value);
            ensureWidgetVisible(tab, 0, 0);
            Q_EMIT tabChosen(tab->item().value);
        });
        m_tabs.push_back(tab);
        layout->addWidget(tab);
    }
    layout->addStretch(1);
    setWidget(row);
    row->setAutoFillBackground(false); // setWidget turned it on; the frame paints
    repaintOnAppearanceChange(this);
}

ManageTab* ManageTabBar::tab(const QString& value) const {
    for (ManageTab* each : m_tabs) {
        if (each->item().value == value)
            return each;
    }
    return nullptr;
}

void ManageTabBar::setCurrentValue(const QString& value) {
    m_current = value;
    for (ManageTab* each : m_tabs)
        each->setChecked(each->item().value == value);
}

void ManageTabBar::setCount(const QString& value, std::optional<int> count) {
    ManageTab* found = tab(value);
    if (!found)
        return;
    found->setCount(count);
    // A count shown or gone changes what fits.
    if (refreshCompact())
        setWidgetResizable(true);
}

void ManageTabBar::resizeEvent(QResizeEvent* event) {
    refreshCompact();
    QScrollArea::resizeEvent(event);
}

bool ManageTabBar::refreshCompact() {
    // Where the tabs do not fit with their symbols, they go without them, so
    // that every tab shows whole as long as their titles fit.
    int full = 2 * kBarPadding + kTabSpacing * (static_cast<int>(m_tabs.size()) - 1);
    for (const ManageTab* each : m_tabs)
        full += each->sizeWith(false).width();
    const bool compact = full > viewport()->width();
    if (!m_tabs.empty() && m_tabs.front()->isCompact() != compact) {
        for (ManageTab* each : m_tabs)
            each->setCompact(compact);
        // The row measures its tabs again before the scroll area sizes it.
        widget()->layout()->activate();
        return true;
    }
    return false;
}

QSize ManageTabBar::sizeHint() const {
    return widget()->sizeHint();
}

QSize ManageTabBar::minimumSizeHint() const {
    return {2 * kBarPadding, widget()->sizeHint().height()};
}

void ManageTabBar::wheelEvent(QWheelEvent* event) {
    // One line of tabs: any wheel moves it sideways.
    const QPoint delta = event->angleDelta();
    const int steps = delta.x() != 0 ? delta.x() : delta.y();
    horizontalScrollBar()->setValue(horizontalScrollBar()->value() - steps / 2);
    event->accept();
}

void ManageTabBar::paintEvent(QPaintEvent*) {
    QPainter painter(viewport());
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(viewport()->rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(Theme::stroke().current(), 1));
    painter.setBrush(Theme::surface().current());
    painter.drawRoundedRect(shape, 10, 10);
}

} // namespace tarq::ui
