#pragma once

#include "features/workflow/canvas/Painter.h"

#include <QRegion>

#include <string>
#include <vector>

namespace tarq::features::workflow {

// Draws through another painter only what can reach the exposed region of a
// partial repaint (in device pixels); the rest would be clipped away pixel
// for pixel anyway. A shape's extent is taken from its control points, grown
// by its line width and two device pixels for antialiasing; a text's from its
// measured box grown by a line's height for overhanging glyphs. Main thread
// only; `inner` outlives this painter.
class ExposedPainter final : public Painter {
public:
    ExposedPainter(Painter& inner, QRegion exposed);

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double factor) override;
    void fill(const QPainterPath& path, const QColor& color) override;
    void fillRects(const std::vector<QRectF>& rects, const QColor& color) override;
    void stroke(const QPainterPath& path, const LineStyle& line) override;
    void text(const QString& text, const QFont& font, const QColor& color, QPointF at,
              TextAnchor anchor) override;
    QSizeF measure(const QString& text, const QFont& font) override;
    QPainterPath rounded(const QRectF& rect, double radius) override;
    QPainterPath circle(QPointF centre, double radius) override;
    void symbol(const std::string& name, const QColor& color, double box, QPointF centre) override;

private:
    // `rect` in the current units, grown by `margin` of them.
    bool reaches(const QRectF& rect, double margin) const;

    struct Transform {
        double dx = 0, dy = 0, scale = 1;
    };
    Painter& m_inner;
    QRegion m_exposed;
    Transform m_transform;
    std::vector<Transform> m_saved;
};

} // namespace tarq::features::workflow
