#include "ui/Card.h"

#include "ui/Icons.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace tarq::ui {

namespace {

// A symbol on a tinted rounded square.
class SymbolTile : public QWidget {
public:
    SymbolTile(std::string symbol, ThemeColor tint, QWidget* parent)
        : QWidget(parent), m_symbol(std::move(symbol)), m_tint(std::move(tint)) {
        setFixedSize(26, 26);
        repaintOnAppearanceChange(this);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_tint.withOpacity(0.14));
        painter.drawRoundedRect(QRectF(rect()), 7, 7);
        painter.drawPixmap(6, 6, Icons::pixmap(m_symbol, m_tint.current(), 14, devicePixelRatioF()));
    }

private:
    std::string m_symbol;
    ThemeColor m_tint;
};

// Qt's raster engine blends a fill of 96 spans or more on its thread pool and
// waits for the pool's threads, which costs more than a card's outline does to
// draw. Drawn a band of whole rows at a time, each fill stays under that, and
// every pixel comes out as one pass leaves it. A straight row of the outline
// holds three spans at most; a row through a rounded corner holds one per
// shade of its edge, so the bands there are short.
constexpr int kStraightBand = 28;
constexpr int kCornerBand = 4;

// The row after the band that starts at `top`: short bands within
// `cornerRows` of either end, long ones between.
int bandEnd(int top, int height, int cornerRows) {
    const int bottomCorners = height - cornerRows;
    if (top < cornerRows)
        return std::min(top + kCornerBand, cornerRows);
    if (top < bottomCorners)
        return std::min(top + kStraightBand, bottomCorners);
    return std::min(top + kCornerBand, height);
}

// Draws the rows from `top` to `end` of the rounded `shape`'s fill and
// outline through a clip to those rows. The engine's work grows with the
// whole path it draws, so each band draws a shape that matches `shape` only
// over its rows and a few beyond: a short rounded one over a corner's band,
// a plain rectangle (as a path, for the rounded path's rasterizer and its
// edge shades) over a straight one. Every pixel in the band comes out as
// drawing `shape` leaves it.
void drawBand(QPainter& painter, const QRectF& shape, int top, int end, int cornerRows) {
    const qreal radius = Theme::Radius::l;
    // Tall enough that a short shape's far corners stay out of the band.
    const qreal corner = 3.0 * cornerRows;
    if (shape.height() <= 2 * corner) {
        painter.drawRoundedRect(shape, radius, radius);
        return;
    }
    const int height = static_cast<int>(shape.height() + 1);
    if (top < cornerRows) {
        painter.drawRoundedRect(QRectF(shape.left(), shape.top(), shape.width(), corner), radius, radius);
    } else if (end > height - cornerRows) {
        painter.drawRoundedRect(QRectF(shape.left(), shape.bottom() - corner, shape.width(), corner), radius,
                                radius);
    } else {
        QPainterPath straight;
        straight.addRect(QRectF(shape.left(), top - 2.0, shape.width(), end - top + 4.0));
        painter.drawPath(straight);
    }
}

} // namespace

Card::Card(QWidget* content, int padding, QWidget* parent) : QFrame(parent) {
    m_layout = new QVBoxLayout(this);
    m_layout->setContentsMargins(padding, padding, padding, padding);
    m_layout->setSpacing(Theme::Space::s);
    if (content)
        m_layout->addWidget(content);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    repaintOnAppearanceChange(this);
}

void Card::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setBrush(Theme::surface().current());
    painter.setPen(QPen(Theme::stroke().current(), 1));
    const int cornerRows = Theme::Radius::l + 1;
    for (int top = 0; top < height();) {
        const int end = bandEnd(top, height(), cornerRows);
        const QRect band(0, top, width(), end - top);
        if (band.intersects(event->rect())) {
            painter.setClipRect(band);
            drawBand(painter, shape, top, end, cornerRows);
        }
        top = end;
    }
}

MetricTile::MetricTile(const QString& title, const QString& value, std::optional<QString> detail,
                       const std::string& symbol, const ThemeColor& tint, QWidget* parent)
    : Card(nullptr, 16, parent), m_fullValue(value) {
    contentLayout()->setSpacing(8);
    auto* top = new QHBoxLayout();
    top->setSpacing(Theme::Space::s);
    top->addWidget(new SymbolTile(symbol, tint, this));
    auto* titleLabel = new ThemedLabel(title, Theme::Font::caption(), Theme::textSecondary(), this);
    titleLabel->setObjectName("metric.title");
    top->addWidget(titleLabel);
    top->addStretch();
    contentLayout()->addLayout(top);

    m_value = new ThemedLabel(value, Theme::Font::metric(), Theme::text(), this);
    m_value->setObjectName("metric.value");
    m_value->setMinimumWidth(1);
    contentLayout()->addWidget(m_value);
    if (detail) {
        auto* detailLabel = new ThemedLabel(*detail, Theme::Font::caption(), Theme::textTertiary(), this);
        detailLabel->setObjectName("metric.detail");
        contentLayout()->addWidget(detailLabel);
    }
    contentLayout()->addStretch(1); // rows stay at the top of a taller tile
    setAccessibleName(title);
    setAccessibleDescription(value);
}

void MetricTile::setValue(const QString& value) {
    m_fullValue = value;
    setAccessibleDescription(value);
    fitValue();
}

int MetricTile::valuePixelSize() const {
    return m_value->font().pixelSize();
}

void MetricTile::resizeEvent(QResizeEvent* event) {
    Card::resizeEvent(event);
    fitValue();
}

void MetricTile::fitValue() {
    // Shrink step by step to 60 % of the metric size, then cut.
    QFont font = Theme::Font::metric();
    const int full = font.pixelSize();
    const int available = m_value->width();
    const int smallest = static_cast<int>(std::ceil(full * 0.6));
    int size = full;
    while (size > smallest &&
           QFontMetrics(font).horizontalAdvance(m_fullValue) > available) {
        font.setPixelSize(--size);
    }
    m_value->setFont(font);
    m_value->setText(QFontMetrics(font).elidedText(m_fullValue, Qt::ElideRight, available));
}

KeyValueRow::KeyValueRow(const QString& key, const QString& value, bool mono, QWidget* parent)
    : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(Theme::Space::s);
    auto* keyLabel = new ThemedLabel(key, Theme::Font::caption(), Theme::textSecondary(), this);
    keyLabel->setObjectName("keyValue.key");
    keyLabel->setFixedWidth(110);
    keyLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    auto* valueLabel = new ThemedLabel(value, mono ? Theme::Font::monoSmall() : Theme::Font::body(),
                                       Theme::text(), this);
    valueLabel->setObjectName("keyValue.value");
    valueLabel->setSelectable(true);
    valueLabel->setWordWrap(true);
    valueLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(keyLabel, 0, Qt::AlignTop);
    layout->addWidget(valueLabel, 1);
}

} // namespace tarq::ui
