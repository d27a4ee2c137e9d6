#include "ui/Card.h"

#include "ui/Icons.h"
#include "ui/RasterBands.h"
#include "ui/ThemedLabel.h"

#include <QHBoxLayout>
#include <QPaintEvent>
#include <QPainter>
#include <QVBoxLayout>
#include <QVarLengthArray>

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>
#include <vector>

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

// A card is drawn in nine slices of a small picture of a whole card, drawn
// once: its corners as they are, its edges and middle as plain fills of the
// colours along the picture's middle row and column: a rounded outline
// drawn and filled on every paint cost far more. The rounded part of an edge
// ends within radius + 1 pixels of the corner; one pixel more keeps a
// slice's edge clear of the arc's antialiasing.
constexpr int kRadius = Theme::Radius::l;
constexpr int kCornerSpan = kRadius + 2;
constexpr int kPictureSpan = 2 * kCornerSpan + 1;
constexpr int kPictureCacheSize = 8;

void drawOutline(QPainter& painter, QRect rect, const QColor& fill, const QColor& stroke) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(fill);
    painter.setPen(QPen(stroke, 1));
    painter.drawRoundedRect(QRectF(rect).adjusted(0.5, 0.5, -0.5, -0.5), kRadius, kRadius);
}

// A card picture: a card of `size` (clamped to kPictureSpan) in these
// colours, at `scale` device pixels to a logical one.
struct PictureKey {
    QColor fill;
    QColor stroke;
    int scale;
    QSize size;
    bool operator==(const PictureKey&) const = default;
};

// The few pictures in use (an appearance's colours at the full span, now and
// then a card too small for it), the most recently used last. Main thread only.
const QImage& picture(const PictureKey& key) {
    static std::vector<std::pair<PictureKey, QImage>> cache;
    const auto found = std::find_if(cache.begin(), cache.end(),
                                    [&](const auto& entry) { return entry.first == key; });
    if (found != cache.end()) {
        std::rotate(found, found + 1, cache.end());
        return cache.back().second;
    }
    if (cache.size() == kPictureCacheSize)
        cache.erase(cache.begin());
    QImage made(key.size * key.scale, QImage::Format_ARGB32_Premultiplied);
    made.setDevicePixelRatio(key.scale);
    made.fill(Qt::transparent);
    {
        QPainter painter(&made);
        drawOutline(painter, QRect(QPoint(), key.size), key.fill, key.stroke);
    }
    cache.emplace_back(key, std::move(made));
    return cache.back().second;
}

// The whole number of device pixels to a logical one when `transform` maps
// logical pixels onto whole device pixels, the only case slices meet exactly.
std::optional<int> wholeScale(const QTransform& transform) {
    if (transform.type() > QTransform::TxScale || transform.m11() != transform.m22())
        return std::nullopt;
    const qreal scale = transform.m11();
    const auto whole = [](qreal value) { return value == std::round(value); };
    if (scale < 1 || !whole(scale) || !whole(transform.dx()) || !whole(transform.dy()))
        return std::nullopt;
    return static_cast<int>(scale);
}

// One axis of the nine slices, in logical pixels: the slice covers
// [from, to) of the card and starts at line `source` of the picture; a
// stretched one repeats that line.
struct Slice {
    int from;
    int to;
    int source;
    bool stretched;
};

QVarLengthArray<Slice, 3> slicesAlong(int length) {
    if (length <= kPictureSpan)
        return {{0, length, 0, false}};
    return {{0, kCornerSpan, 0, false},
            {kCornerSpan, length - kCornerSpan, kCornerSpan, true},
            {length - kCornerSpan, length, kCornerSpan + 1, false}};
}

// Fills `area` (logical) in bands of at most kRasterBandRows device rows when the
// colour is translucent.
void fillInBands(QPainter& painter, const QRectF& area, const QColor& colour, int scale) {
    if (colour.alpha() == 255) {
        painter.fillRect(area, colour);
        return;
    }
    const qreal band = qreal(kRasterBandRows) / scale;
    for (qreal top = area.top(); top < area.bottom(); top += band)
        painter.fillRect(
            QRectF(area.left(), top, area.width(), std::min(band, area.bottom() - top)), colour);
}

QColor colourAt(const QImage& image, int x, int y) {
    return QColor::fromRgba(
        qUnpremultiply(reinterpret_cast<const QRgb*>(image.constScanLine(y))[x]));
}

// Fills `target` (logical) with the picture's pixels along one device line:
// the column `line` from row `first` on when `down`, else the row `line`
// from column `first` on; one fill per run of equal pixels.
void fillAlong(QPainter& painter, const QImage& image, QRectF target, int scale, int line,
               int first, bool down) {
    const int count = static_cast<int>((down ? target.height() : target.width()) * scale);
    const auto at = [&](int i) {
        return down ? colourAt(image, line, first + i) : colourAt(image, first + i, line);
    };
    for (int start = 0; start < count;) {
        const QColor colour = at(start);
        int end = start + 1;
        while (end < count && at(end) == colour)
            ++end;
        const qreal offset = qreal(start) / scale, extent = qreal(end - start) / scale;
        const QRectF run =
            down ? QRectF(target.left(), target.top() + offset, target.width(), extent)
                 : QRectF(target.left() + offset, target.top(), extent, target.height());
        fillInBands(painter, run, colour, scale);
        start = end;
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
    if (rect().isEmpty())
        return;
    QPainter painter(this);
    const QColor fill = Theme::surface().current();
    const QColor stroke = Theme::stroke().current();
    const std::optional<int> scale = wholeScale(painter.deviceTransform());
    if (!scale) {
        // Slices would not meet on whole device pixels.
        drawOutline(painter, rect(), fill, stroke);
        return;
    }
    const QSize pictured(std::min(width(), kPictureSpan), std::min(height(), kPictureSpan));
    const QImage& image = picture({fill, stroke, *scale, pictured});
    const int s = *scale;
    for (const Slice& across : slicesAlong(width())) {
        for (const Slice& down : slicesAlong(height())) {
            const QRect target(across.from, down.from, across.to - across.from,
                               down.to - down.from);
            if (!target.intersects(event->rect()))
                continue;
            if (across.stretched && down.stretched)
                fillInBands(painter, target, colourAt(image, across.source * s, down.source * s),
                            s);
            else if (across.stretched)
                fillAlong(painter, image, target, s, across.source * s, down.source * s, true);
            else if (down.stretched)
                fillAlong(painter, image, target, s, down.source * s, across.source * s, false);
            else
                painter.drawImage(QRectF(target), image,
                                  QRectF(across.source * s, down.source * s, target.width() * s,
                                         target.height() * s));
        }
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
