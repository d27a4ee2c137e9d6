#include "features/workflow/canvas/ExposedPainter.h"

#include <algorithm>
#include <iterator>
#include <utility>

namespace tarq::features::workflow {

ExposedPainter::ExposedPainter(Painter& inner, QRegion exposed)
    : m_inner(inner), m_exposed(std::move(exposed)) {}

void ExposedPainter::save() {
    m_saved.push_back(m_transform);
    m_inner.save();
}

void ExposedPainter::restore() {
    m_transform = m_saved.back();
    m_saved.pop_back();
    m_inner.restore();
}

void ExposedPainter::translate(double dx, double dy) {
    m_transform.dx += dx * m_transform.scale;
    m_transform.dy += dy * m_transform.scale;
    m_inner.translate(dx, dy);
}

void ExposedPainter::scale(double factor) {
    m_transform.scale *= factor;
    m_inner.scale(factor);
}

void ExposedPainter::fill(const QPainterPath& path, const QColor& color) {
    if (reaches(path.controlPointRect(), 0))
        m_inner.fill(path, color);
}

void ExposedPainter::fillRects(const std::vector<QRectF>& rects, const QColor& color) {
    std::vector<QRectF> kept;
    kept.reserve(rects.size());
    std::ranges::copy_if(rects, std::back_inserter(kept), [&](const QRectF& rect) { return reaches(rect, 0); });
    if (!kept.empty())
        m_inner.fillRects(kept, color);
}

void ExposedPainter::stroke(const QPainterPath& path, const LineStyle& line) {
    if (reaches(path.controlPointRect(), line.width))
        m_inner.stroke(path, line);
}

void ExposedPainter::text(const QString& text, const QFont& font, const QColor& color, QPointF at,
                          TextAnchor anchor) {
    const QSizeF size = m_inner.measure(text, font);
    QPointF corner = at;
    switch (anchor) {
    case TextAnchor::topLeading:
        break;
    case TextAnchor::topTrailing:
        corner.rx() -= size.width();
        break;
    case TextAnchor::leading:
        corner.ry() -= size.height() / 2;
        break;
    case TextAnchor::trailing:
        corner -= QPointF(size.width(), size.height() / 2);
        break;
    case TextAnchor::center:
        corner -= QPointF(size.width() / 2, size.height() / 2);
        break;
    }
    if (reaches(QRectF(corner, size), size.height()))
        m_inner.text(text, font, color, at, anchor);
}

QSizeF ExposedPainter::measure(const QString& text, const QFont& font) { return m_inner.measure(text, font); }

QPainterPath ExposedPainter::rounded(const QRectF& rect, double radius) { return m_inner.rounded(rect, radius); }

QPainterPath ExposedPainter::circle(QPointF centre, double radius) { return m_inner.circle(centre, radius); }

void ExposedPainter::symbol(const std::string& name, const QColor& color, double box, QPointF centre) {
    if (reaches(QRectF(centre.x() - box / 2, centre.y() - box / 2, box, box), 1))
        m_inner.symbol(name, color, box, centre);
}

bool ExposedPainter::reaches(const QRectF& rect, double margin) const {
    const double scale = m_transform.scale;
    const QRectF device((rect.x() - margin) * scale + m_transform.dx, (rect.y() - margin) * scale + m_transform.dy,
                        (rect.width() + 2 * margin) * scale, (rect.height() + 2 * margin) * scale);
    return m_exposed.intersects(device.toAlignedRect().adjusted(-2, -2, 2, 2));
}

} // namespace tarq::features::workflow
