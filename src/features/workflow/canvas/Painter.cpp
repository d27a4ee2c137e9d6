#include "features/workflow/canvas/Painter.h"

#include "ui/Icons.h"

#include <QFontMetricsF>
#include <QImage>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QPainterPathStroker>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <cmath>
#include <cstring>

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

void Painter::fillRect(const QRectF& rect, const QColor& color) {
    QPainterPath path;
    path.addRect(rect);
    fill(path, color);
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

void Painter::drawKept(const QRectF&, const std::function<void(Painter&)>& draw) {
    draw(*this);
}

QString Painter::elided(const QString& text, const QFont& font, double width,
                        Qt::TextElideMode mode) {
    if (measure(text, font).width() <= width)
        return text;
    std::vector<qsizetype> bounds; // the start of each user-perceived character, then the end
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (qsizetype at = 0; at >= 0 && at < text.size(); at = finder.toNextBoundary())
        bounds.push_back(at);
    bounds.push_back(text.size());
    const auto characters = static_cast<qsizetype>(bounds.size()) - 1;
    const QString ellipsis(QChar(0x2026));
    for (qsizetype kept = characters - 1; kept > 0; --kept) {
        QString candidate;
        if (mode == Qt::ElideMiddle) {
            const qsizetype head = (kept + 1) / 2;
            const qsizetype tail = kept - head;
            candidate = text.left(bounds[static_cast<std::size_t>(head)]) + ellipsis +
                        text.mid(bounds[static_cast<std::size_t>(characters - tail)]);
        } else {
            candidate = text.left(bounds[static_cast<std::size_t>(kept)]) + ellipsis;
        }
        if (measure(candidate, font).width() <= width)
            return candidate;
    }
    return {};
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

void QtPainter::fillRect(const QRectF& rect, const QColor& color) {
    m_painter.fillRect(rect, brushFor(color));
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

QString QtPainter::elided(const QString& text, const QFont& font, double width,
                          Qt::TextElideMode mode) {
    const QString key = fontKey(font) + QString::number(static_cast<int>(mode)) + QChar(0x1f) +
                        QString::number(width, 'f', 2) + QChar(0x1f) + text;
    if (const auto found = m_caches.elided.constFind(key); found != m_caches.elided.cend())
        return *found;
    if (m_caches.elided.size() >= Caches::kLimit)
        m_caches.elided.clear();
    QString cut = QFontMetricsF(font).elidedText(text, mode, width);
    // Nothing but the ellipsis says nothing.
    if (cut == QString(QChar(0x2026)))
        cut.clear();
    return *m_caches.elided.insert(key, cut);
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

// ---- kept drawings ----

// What a drawing draws, as bytes, its coordinates taken from the corner of
// its reach: alike for the same look anywhere. Shapes, outlines and sizes
// come from the painter it stands for.
class DrawingKey final : public Painter {
public:
    DrawingKey(QtPainter& painter, QPointF origin) : m_painter(painter), m_origin(origin) {
        bytes.reserve(512);
    }

    std::string bytes;
    bool keyed = true; // false once the drawing changed the units

    void save() override { keyed = false; }
    void restore() override { keyed = false; }
    void translate(double, double) override { keyed = false; }
    void scale(double) override { keyed = false; }
    void fill(const QPainterPath& path, const QColor& color) override {
        bytes += 'f';
        add(color.rgba64());
        addPath(path);
    }
    void fillRects(const std::vector<QRectF>& rects, const QColor& color) override {
        bytes += 'r';
        add(color.rgba64());
        for (const QRectF& rect : rects) {
            addPoint(rect.topLeft());
            add(rect.width());
            add(rect.height());
        }
        bytes += '.';
    }
    void stroke(const QPainterPath& path, const LineStyle& line) override {
        bytes += line.dashed ? 'd' : 's';
        add(line.color.rgba64());
        add(line.width);
        addPath(path);
    }
    void text(const QString& text, const QFont& font, const QColor& color, QPointF at,
              TextAnchor anchor) override {
        bytes += 't';
        add(color.rgba64());
        addPoint(at);
        add(anchor);
        addText(m_painter.fontKey(font));
        addText(text);
    }
    QSizeF measure(const QString& text, const QFont& font) override {
        return m_painter.measure(text, font);
    }
    QString elided(const QString& text, const QFont& font, double width,
                   Qt::TextElideMode mode) override {
        return m_painter.elided(text, font, width, mode);
    }
    // Kept shapes handed out are named by their geometry when drawn, not
    // element by element.
    QPainterPath rounded(const QRectF& rect, double radius) override {
        QPainterPath path = m_painter.rounded(rect, radius);
        m_shapes.push_back({path, {rect.topLeft(), rect.size(), radius, false}});
        return path;
    }
    QPainterPath circle(QPointF centre, double radius) override {
        QPainterPath path = m_painter.circle(centre, radius);
        m_shapes.push_back({path, {centre, {}, radius, true}});
        return path;
    }
    void symbol(const std::string& name, const QColor& color, double box, QPointF centre) override {
        bytes += 'y';
        add(color.rgba64());
        add(box);
        addPoint(centre);
        add(name.size());
        bytes += name;
    }
    void drawKept(const QRectF&, const std::function<void(Painter&)>&) override { keyed = false; }

    template <typename T> void add(const T& value) {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }

private:
    void addPoint(QPointF point) {
        add(point.x() - m_origin.x());
        add(point.y() - m_origin.y());
    }
    void addText(const QString& text) {
        add(text.size());
        bytes.append(reinterpret_cast<const char*>(text.utf16()),
                     static_cast<std::size_t>(text.size()) * 2);
    }
    void addPath(const QPainterPath& path) {
        for (const auto& [handed, shape] : m_shapes)
            if (sharesData(path, handed)) {
                bytes += shape.circle ? 'c' : 'o';
                addPoint(shape.corner);
                add(shape.size.width());
                add(shape.size.height());
                add(shape.radius);
                return;
            }
        add(path.fillRule());
        add(path.elementCount());
        for (int i = 0; i < path.elementCount(); ++i) {
            const QPainterPath::Element& element = path.elementAt(i);
            bytes += static_cast<char>(element.type);
            addPoint(element);
        }
    }

    // Whether the path is a copy of `handed`, sharing its elements: kept
    // alive in m_shapes, their storage is no other path's.
    static bool sharesData(const QPainterPath& path, const QPainterPath& handed) {
        static_assert(sizeof(QPainterPath) == sizeof(void*),
                      "a path is a pointer to its shared elements");
        return std::memcmp(&path, &handed, sizeof path) == 0;
    }

    struct Shape {
        QPointF corner; // or centre
        QSizeF size;
        double radius;
        bool circle;
    };
    QtPainter& m_painter;
    QPointF m_origin;
    std::vector<std::pair<QPainterPath, Shape>> m_shapes;
};

namespace {

constexpr double kPhaseSteps = 1 << 20;

} // namespace

QImage* QtPainter::keptTarget(QPoint& shift) const {
    QPaintEngine* engine = m_painter.paintEngine();
    if (!engine || engine->type() != QPaintEngine::Raster || !engine->paintDevice() ||
        engine->paintDevice()->devType() != QInternal::Image)
        return nullptr;
    auto* image = static_cast<QImage*>(engine->paintDevice());
    if ((image->format() != QImage::Format_ARGB32_Premultiplied &&
         image->format() != QImage::Format_RGB32) ||
        image->devicePixelRatio() != 1 || m_painter.opacity() != 1 || m_painter.hasClipping() ||
        m_painter.compositionMode() != QPainter::CompositionMode_SourceOver)
        return nullptr;
    const QTransform& device = m_painter.deviceTransform();
    const QTransform& world = m_painter.worldTransform();
    if (device.type() > QTransform::TxScale || device.m11() != device.m22() || device.m11() <= 0 ||
        world.m11() != device.m11() || world.m22() != device.m22() ||
        world.type() > QTransform::TxScale)
        return nullptr;
    // A widget's painter may draw into its window's image, offset by whole pixels.
    const double dx = device.dx() - world.dx();
    const double dy = device.dy() - world.dy();
    if (dx != std::round(dx) || dy != std::round(dy))
        return nullptr;
    shift = {static_cast<int>(dx), static_cast<int>(dy)};
    return image;
}

// The pixels the drawing changes: those it leaves other than black on black
// or other than white on white. Drawn where it falls within a device pixel,
// on images a few pixels wider than its reach; a drawing that changes their
// edge goes beyond its reach, and is drawn each time.
void QtPainter::measureKept(Caches::Drawing& kept, const QTransform& device, QPoint cell,
                            const QRectF& reach, const std::function<void(Painter&)>& draw) {
    kept.measured = true;
    const QRect area =
        device.mapRect(reach).translated(-cell).toAlignedRect().adjusted(-3, -3, 3, 3);
    const QImage::Format format =
        static_cast<const QImage*>(m_painter.paintEngine()->paintDevice())->format();
    const auto drawn = [&](QRgb background) {
        QImage image(area.size(), format);
        image.fill(background);
        QPainter painter(&image);
        painter.setWorldTransform(
            device * QTransform::fromTranslate(-(cell.x() + area.x()), -(cell.y() + area.y())));
        QtPainter drawing(painter, m_caches);
        drawing.m_scale = m_scale;
        draw(drawing);
        return image;
    };
    const QImage onBlack = drawn(qRgb(0, 0, 0));
    const QImage onWhite = drawn(qRgb(255, 255, 255));
    std::vector<std::pair<int, int>> rows(static_cast<std::size_t>(area.height()),
                                          {area.width(), 0});
    QRect changed;
    for (int y = 0; y < area.height(); ++y) {
        const auto* black = reinterpret_cast<const QRgb*>(onBlack.constScanLine(y));
        const auto* white = reinterpret_cast<const QRgb*>(onWhite.constScanLine(y));
        auto& [first, end] = rows[static_cast<std::size_t>(y)];
        for (int x = 0; x < area.width(); ++x)
            if (black[x] != qRgb(0, 0, 0) || white[x] != qRgb(255, 255, 255)) {
                first = std::min(first, x);
                end = x + 1;
            }
        if (end > 0)
            changed |= QRect(first, y, end - first, 1);
    }
    if (changed.isEmpty() || changed.left() == 0 || changed.top() == 0 ||
        changed.right() == area.width() - 1 || changed.bottom() == area.height() - 1)
        return;
    kept.usable = true;
    kept.box = changed.translated(area.topLeft());
    for (int y = changed.top(); y <= changed.bottom(); ++y) {
        auto [first, end] = rows[static_cast<std::size_t>(y)];
        if (end == 0)
            first = end = changed.left();
        kept.rows.emplace_back(first - changed.left(), end - changed.left());
    }
}

void QtPainter::drawKept(const QRectF& reach, const std::function<void(Painter&)>& draw) {
    QPoint shift;
    QImage* target = keptTarget(shift);
    if (!target) {
        draw(*this);
        return;
    }
    DrawingKey key(*this, reach.topLeft());
    draw(key);
    if (!key.keyed) {
        draw(*this);
        return;
    }
    // Where the reach's corner falls: its device pixel, and the place within
    // it to a millionth of a pixel.
    const QTransform& device = m_painter.deviceTransform();
    const QPointF corner = device.map(reach.topLeft());
    QPoint cell(static_cast<int>(std::floor(corner.x())), static_cast<int>(std::floor(corner.y())));
    auto phase = [](double at, int& whole) {
        auto steps = static_cast<qint64>(std::llround((at - whole) * kPhaseSteps));
        if (steps == static_cast<qint64>(kPhaseSteps)) {
            ++whole;
            steps = 0;
        }
        return steps;
    };
    key.add(phase(corner.x(), cell.rx()));
    key.add(phase(corner.y(), cell.ry()));
    key.add(device.m11());
    key.add(target->format());

    auto found = m_caches.drawings.find(key.bytes);
    if (found == m_caches.drawings.end()) {
        if (m_caches.drawings.size() >= Caches::kDrawingLimit ||
            m_caches.drawingBytes > Caches::kDrawingBytes) {
            m_caches.drawings.clear();
            m_caches.drawingBytes = 0;
        }
        found = m_caches.drawings.try_emplace(std::move(key.bytes)).first;
    }
    Caches::Drawing& kept = found->second;
    // A look drawn once, as most are at a zoom passed through, is not measured.
    if (!kept.seen) {
        kept.seen = true;
        draw(*this);
        return;
    }
    if (!kept.measured) {
        // Drawn on other images with the painter's transform as it is now.
        measureKept(kept, device, cell, reach, draw);
    }
    // Only the part on the image is changed by drawing, and compared, kept
    // and copied: none of it, and there is nothing to draw.
    const QRect box = kept.box.translated(cell);
    const QRect shown = box & target->rect();
    if (!kept.usable) {
        draw(*this);
        return;
    }
    if (shown.isEmpty())
        return;
    if (const QRegion clip = m_painter.paintEngine()->systemClip();
        !clip.isEmpty() && !clip.contains(shown)) {
        draw(*this);
        return;
    }
    const QRect part = shown.translated(-box.topLeft());
    // Each row of the part: its first pixel on the image, its column in the
    // box and its length (none where the drawing changes nothing).
    struct Span {
        const QRgb* pixels;
        int column, count;
    };
    const auto spanAt = [&](int row) {
        const auto [first, end] = kept.rows[static_cast<std::size_t>(row)];
        const int from = std::max(first, part.left());
        const int to = std::min(end, part.right() + 1);
        const auto* line = reinterpret_cast<const QRgb*>(target->constScanLine(box.top() + row));
        return Span{line + box.left() + from, from, std::max(0, to - from)};
    };
    for (const auto& variant : kept.variants) {
        if (variant.part != part)
            continue;
        const QRgb* before = variant.before.data();
        bool same = true;
        for (int row = part.top(); same && row <= part.bottom(); ++row) {
            const Span span = spanAt(row);
            same = std::memcmp(span.pixels, before,
                               static_cast<std::size_t>(span.count) * sizeof(QRgb)) == 0;
            before += span.count;
        }
        if (!same)
            continue;
        const QTransform world = m_painter.worldTransform();
        m_painter.setWorldTransform(QTransform());
        m_painter.drawImage(box.topLeft() - shift, variant.after);
        m_painter.setWorldTransform(world);
        return;
    }
    if (kept.variants.size() >= Caches::kVariants) {
        draw(*this);
        return;
    }
    Caches::Drawing::Variant variant;
    variant.part = part;
    for (int row = part.top(); row <= part.bottom(); ++row) {
        const Span span = spanAt(row);
        variant.before.insert(variant.before.end(), span.pixels, span.pixels + span.count);
    }
    draw(*this);
    // Clear outside the rows, so that copying it leaves those pixels be.
    variant.after = QImage(box.size(), QImage::Format_ARGB32_Premultiplied);
    variant.after.fill(Qt::transparent);
    for (int row = part.top(); row <= part.bottom(); ++row) {
        const Span span = spanAt(row);
        auto* line = reinterpret_cast<QRgb*>(variant.after.scanLine(row)) + span.column;
        std::memcpy(line, span.pixels, static_cast<std::size_t>(span.count) * sizeof(QRgb));
        // Copied over what lies below, a pixel is put back as it was only when opaque.
        if (std::any_of(line, line + span.count, [](QRgb pixel) { return qAlpha(pixel) != 255; }))
            return;
    }
    m_caches.drawingBytes +=
        variant.after.sizeInBytes() + static_cast<qsizetype>(variant.before.size() * sizeof(QRgb));
    kept.variants.push_back(std::move(variant));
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
