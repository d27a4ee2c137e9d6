#include "features/workflow/canvas/Painter.h"

#include "ui/Icons.h"

#include <QPaintDevice>
#include <QPainter>
#include <QImage>
#include <QPainterPathStroker>

#include <algorithm>
#include <cmath>

namespace tarq::features::workflow {

static constexpr double kMiterLimit = 10;

static QPointF anchored(QPointF at, QSizeF size, TextAnchor anchor) {
    switch (anchor) {
    case TextAnchor::topLeading:
        return at;
    case TextAnchor::topTrailing:
        return {at.x() - size.width(), at.y()};
    case TextAnchor::leading:
        return {at.x(), at.y() - size.height() / 2};
    case TextAnchor::trailing:
        return {at.x() - size.width(), at.y() - size.height() / 2};
    case TextAnchor::center:
        return {at.x() - size.width() / 2, at.y() - size.height() / 2};
    }
    return at;
}

void Painter::fillRects(const std::vector<QRectF>& rects, const QColor& color) {
    QPainterPath path;
    for (const auto& rect : rects)
        path.addRect(rect);
    fill(path, color);
}

QPainterPath Painter::rounded(const QRectF& rect, double radius) {
    QPainterPath path;
    path.addRoundedRect(rect, radius, radius);
    return path;
}

QPainterPath Painter::circle(QPointF centre, double radius) {
    QPainterPath path;
    path.addEllipse(centre, radius, radius);
    return path;
}

QtPainter::QtPainter(QPainter& painter, Caches& caches) : m_painter(painter), m_caches(caches) {
    m_painter.setRenderHint(QPainter::Antialiasing);
    m_painter.setRenderHint(QPainter::SmoothPixmapTransform);
    m_painter.setRenderHint(QPainter::TextAntialiasing);
}

void QtPainter::save() {
    m_painter.save();
    m_savedScales.push_back(m_scale);
}

void QtPainter::restore() {
    m_painter.restore();
    m_textState.reset();
    if (!m_savedScales.empty()) {
        m_scale = m_savedScales.back();
        m_savedScales.pop_back();
    }
}

void QtPainter::translate(double dx, double dy) { m_painter.translate(dx, dy); }

void QtPainter::scale(double factor) {
    m_painter.scale(factor, factor);
    m_scale *= factor;
}

void QtPainter::fill(const QPainterPath& path, const QColor& color) {
    m_painter.fillPath(path, brushFor(color));
}

const QPen& QtPainter::penFor(const LineStyle& line) {
    for (const auto& [style, pen] : m_pens)
        if (style.color == line.color && style.width == line.width && style.dashed == line.dashed)
            return pen;
    QPen pen(line.color, line.width, Qt::SolidLine, Qt::RoundCap, Qt::MiterJoin);
    pen.setMiterLimit(kMiterLimit);
    if (line.dashed) {
        // Qt's dash lengths are in line widths.
        const double width = std::max(line.width, 0.0001);
        pen.setDashPattern({6 / width, 4 / width});
    }
    return m_pens.emplace_back(line, std::move(pen)).second;
}

const QBrush& QtPainter::brushFor(const QColor& color) {
    for (const QBrush& brush : m_brushes)
        if (brush.color() == color)
            return brush;
    return m_brushes.emplace_back(color);
}

void QtPainter::fillRects(const std::vector<QRectF>& rects, const QColor& color) {
    const QTransform transform = m_painter.deviceTransform();
    const auto onPixels = [&](const QRectF& rect) {
        const QRectF mapped = transform.mapRect(rect);
        return QRectF(mapped.toAlignedRect()) == mapped;
    };
    if (transform.type() > QTransform::TxScale || !std::ranges::all_of(rects, onPixels)) {
        Painter::fillRects(rects, color);
        return;
    }
    if (color.alpha() == 255 && fillRows(rects, color, transform))
        return;
    for (const auto& rect : rects)
        m_painter.fillRect(rect, color);
}

// An opaque colour's rectangles of one whole-pixel size under a whole-pixel
// translation, drawn a row at a time from an image of the row: clear where
// no rectangle is, which leaves those pixels as they were, and the colour
// where one is, which replaces them, as filling each rectangle would. One
// image serves every row of the same rectangles.
bool QtPainter::fillRows(const std::vector<QRectF>& rects, const QColor& color, const QTransform& transform) {
    if (rects.size() < 2 || transform.type() > QTransform::TxTranslate ||
        transform.dx() != std::round(transform.dx()) || transform.dy() != std::round(transform.dy()))
        return false;
    const QSize size = rects.front().toAlignedRect().size();
    std::vector<QPoint> corners;
    corners.reserve(rects.size());
    for (const QRectF& rect : rects) {
        const QRect aligned = rect.toAlignedRect();
        if (QRectF(aligned) != rect || aligned.size() != size)
            return false;
        corners.push_back(aligned.topLeft());
    }
    std::ranges::sort(corners, [](QPoint a, QPoint b) { return std::pair(a.y(), a.x()) < std::pair(b.y(), b.x()); });
    QImage strip;
    std::vector<int> pattern; // the last strip's offsets from its left edge
    std::vector<int> offsets;
    for (std::size_t first = 0; first < corners.size();) {
        std::size_t end = first;
        while (end < corners.size() && corners[end].y() == corners[first].y())
            ++end;
        const int left = corners[first].x();
        offsets.clear();
        for (std::size_t i = first; i < end; ++i)
            offsets.push_back(corners[i].x() - left);
        if (offsets != pattern) {
            strip = QImage(offsets.back() + size.width(), size.height(), QImage::Format_ARGB32_Premultiplied);
            strip.fill(Qt::transparent);
            QPainter row(&strip);
            for (const int offset : offsets)
                row.fillRect(QRect(QPoint(offset, 0), size), color);
            pattern = offsets;
        }
        m_painter.drawImage(QPoint(left, corners[first].y()), strip);
        first = end;
    }
    return true;
}

// The line's path and width, byte for byte.
static QByteArray outlineKey(const QPainterPath& path, double width) {
    QByteArray key;
    key.reserve(static_cast<qsizetype>(sizeof(double) * (1 + 2 * path.elementCount()) +
                                       path.elementCount()));
    const auto add = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    add(width);
    for (int i = 0; i < path.elementCount(); ++i) {
        const QPainterPath::Element& element = path.elementAt(i);
        key.append(static_cast<char>(element.type));
        add(element.x);
        add(element.y);
    }
    return key;
}

void QtPainter::stroke(const QPainterPath& path, const LineStyle& line) {
    if (line.dashed) {
        // Qt's dashes are clipped to the device, so they are stroked each time.
        m_painter.strokePath(path, penFor(line));
        return;
    }
    // A solid line wider than a device pixel under a uniform scale is drawn by
    // Qt as the outline its stroker makes of the path in these units, filled
    // winding: the same outline kept fills the same pixels without stroking
    // the path again. Thinner lines take Qt's cosmetic stroker instead.
    const QTransform& device = m_painter.deviceTransform();
    const bool uniform = device.type() <= QTransform::TxTranslate ||
                         (device.type() == QTransform::TxScale &&
                          std::abs(device.m11()) == std::abs(device.m22()));
    const double scale = device.type() <= QTransform::TxTranslate ? 1 : std::abs(device.m11());
    if (!uniform || line.width * scale <= 1) {
        m_painter.strokePath(path, penFor(line));
        return;
    }
    const QByteArray key = outlineKey(path, line.width);
    auto found = m_caches.outlines.find(key);
    if (found == m_caches.outlines.end()) {
        if (m_caches.outlines.size() >= Caches::kOutlineLimit)
            m_caches.outlines.clear();
        QPainterPathStroker stroker;
        stroker.setWidth(line.width);
        stroker.setCapStyle(Qt::RoundCap);
        stroker.setJoinStyle(Qt::MiterJoin);
        stroker.setMiterLimit(kMiterLimit);
        found = m_caches.outlines.insert(key, stroker.createStroke(path));
    }
    m_painter.fillPath(*found, brushFor(line.color));
}

const QString& QtPainter::fontKey(const QFont& font) {
    for (const auto& [known, key] : m_fontKeys)
        if (known == font)
            return key;
    m_fontKeys.emplace_back(font, font.key() + QChar(0x1f));
    return m_fontKeys.back().second;
}

namespace {

// The kept outline for `key`, made by `make` the first time; the store is
// emptied when full, which bounds it on graphs of any size.
template <typename Make>
QPainterPath keptShape(QHash<QtPainter::Caches::Shape, QPainterPath>& shapes, const QtPainter::Caches::Shape& key,
                       Make make) {
    if (const auto found = shapes.constFind(key); found != shapes.cend())
        return *found;
    if (shapes.size() >= QtPainter::Caches::kShapeLimit)
        shapes.clear();
    return *shapes.insert(key, make());
}

} // namespace

QPainterPath QtPainter::rounded(const QRectF& rect, double radius) {
    return keptShape(m_caches.shapes, {rect.x(), rect.y(), rect.width(), rect.height(), radius, false},
                     [&] { return Painter::rounded(rect, radius); });
}

QPainterPath QtPainter::circle(QPointF centre, double radius) {
    return keptShape(m_caches.shapes, {centre.x(), centre.y(), 0, 0, radius, true},
                     [&] { return Painter::circle(centre, radius); });
}

QStaticText& QtPainter::staticText(const QString& text, const QFont& font) {
    const QString key = fontKey(font) + text;
    auto found = m_caches.texts.find(key);
    if (found != m_caches.texts.end())
        return *found;
    if (m_caches.texts.size() >= Caches::kLimit)
        m_caches.texts.clear();
    QStaticText staticText(text);
    staticText.setTextFormat(Qt::PlainText);
    staticText.setPerformanceHint(QStaticText::AggressiveCaching);
    staticText.prepare(QTransform(), font);
    return *m_caches.texts.insert(key, staticText);
}

void QtPainter::text(const QString& text, const QFont& font, const QColor& color, QPointF at,
                     TextAnchor anchor) {
    QStaticText& laidOut = staticText(text, font);
    // Set again only when changed: each setting makes a font or pen anew.
    if (!m_textState || m_textState->first.resolveMask() != font.resolveMask() || !(m_textState->first == font)) {
        m_painter.setFont(font);
        m_textState.reset();
    }
    if (!m_textState || m_textState->second != color)
        m_painter.setPen(color);
    m_textState.emplace(font, color);
    m_painter.drawStaticText(anchored(at, laidOut.size(), anchor), laidOut);
}

QSizeF QtPainter::measure(const QString& text, const QFont& font) {
    return staticText(text, font).size();
}

void QtPainter::symbol(const std::string& name, const QColor& color, double box, QPointF centre) {
    if (box <= 0)
        return;
    const qreal ratio = m_painter.device() ? m_painter.device()->devicePixelRatioF() : 1;
    const int pixels = std::max(1, static_cast<int>(std::ceil(box * m_scale)));
    QByteArray key(name.data(), static_cast<qsizetype>(name.size()));
    const auto add = [&key](const auto& value) {
        key.append(reinterpret_cast<const char*>(&value), sizeof value);
    };
    add(color.rgba());
    add(pixels);
    add(ratio);
    auto found = m_caches.symbols.find(key);
    if (found == m_caches.symbols.end()) {
        if (m_caches.symbols.size() >= Caches::kLimit)
            m_caches.symbols.clear();
        found = m_caches.symbols.insert(key, ui::Icons::pixmap(name, color, pixels, ratio));
    }
    if (found->isNull())
        return;
    const QRectF target(centre.x() - box / 2, centre.y() - box / 2, box, box);
    const QTransform transform = m_painter.worldTransform();
    if (transform.type() > QTransform::TxScale) {
        m_painter.drawPixmap(target, *found, QRectF(QPointF(0, 0), QSizeF(found->size())));
        return;
    }
    // The pixmap already has the device size: copied in device pixels rather
    // than resampled through the zoom.
    const QSizeF size = QSizeF(found->size()) / found->devicePixelRatio();
    const QPointF at = transform.map(centre) - QPointF(size.width() / 2, size.height() / 2);
    m_painter.setWorldTransform(QTransform());
    m_painter.drawPixmap(QPointF(std::round(at.x()), std::round(at.y())), *found);
    m_painter.setWorldTransform(transform);
}

// ---- recorder ----

void RecordingPainter::save() { m_saved.push_back(m_transform); }

void RecordingPainter::restore() {
    if (m_saved.empty())
        return;
    m_transform = m_saved.back();
    m_saved.pop_back();
}

void RecordingPainter::translate(double dx, double dy) {
    m_transform.dx += dx * m_transform.scale;
    m_transform.dy += dy * m_transform.scale;
}

void RecordingPainter::scale(double factor) { m_transform.scale *= factor; }

QRectF RecordingPainter::mapped(const QRectF& rect) const {
    return {rect.x() * m_transform.scale + m_transform.dx,
            rect.y() * m_transform.scale + m_transform.dy, rect.width() * m_transform.scale,
            rect.height() * m_transform.scale};
}

void RecordingPainter::fill(const QPainterPath& path, const QColor& color) {
    operations.push_back({Operation::Kind::fill, color, mapped(path.boundingRect()), {}, 0, false, 0});
}

void RecordingPainter::stroke(const QPainterPath& path, const LineStyle& line) {
    operations.push_back({Operation::Kind::stroke, line.color, mapped(path.boundingRect()), {},
                          line.width, line.dashed, 0});
}

void RecordingPainter::text(const QString& text, const QFont& font, const QColor& color,
                            QPointF at, TextAnchor anchor) {
    const QSizeF size = measure(text, font);
    operations.push_back({Operation::Kind::text, color,
                          mapped(QRectF(anchored(at, size, anchor), size)), text, 0, false,
                          font.pixelSize() > 0 ? double(font.pixelSize()) : font.pointSizeF()});
}

QSizeF RecordingPainter::measure(const QString& text, const QFont& font) {
    // A fixed advance keeps the recorder independent of the installed fonts.
    const double pixels = font.pixelSize() > 0 ? font.pixelSize() : font.pointSizeF();
    return {text.size() * pixels * 0.6, pixels * 1.2};
}

void RecordingPainter::symbol(const std::string& name, const QColor& color, double box,
                              QPointF centre) {
    operations.push_back({Operation::Kind::symbol, color,
                          mapped(QRectF(centre.x() - box / 2, centre.y() - box / 2, box, box)),
                          QString::fromStdString(name), box, false, 0});
}

std::vector<QString> RecordingPainter::texts() const {
    std::vector<QString> result;
    for (const auto& operation : operations)
        if (operation.kind == Operation::Kind::text)
            result.push_back(operation.text);
    return result;
}

std::vector<QString> RecordingPainter::symbols() const {
    std::vector<QString> result;
    for (const auto& operation : operations)
        if (operation.kind == Operation::Kind::symbol)
            result.push_back(operation.text);
    return result;
}

bool RecordingPainter::hasText(const QString& text) const {
    return std::ranges::any_of(operations, [&](const Operation& operation) {
        return operation.kind == Operation::Kind::text && operation.text == text;
    });
}

std::size_t RecordingPainter::count(Operation::Kind kind) const {
    return static_cast<std::size_t>(std::ranges::count_if(
        operations, [kind](const Operation& operation) { return operation.kind == kind; }));
}

} // namespace tarq::features::workflow
