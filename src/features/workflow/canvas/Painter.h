#pragma once

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QHash>
#include <QImage>
#include <QPainterPath>
#include <QPen>
#include <QPixmap>
#include <QPointF>
#include <QRect>
#include <QRectF>
#include <QSizeF>
#include <QStaticText>
#include <QString>

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

class QPainter;

namespace tarq::features::workflow {

// Where a text's anchor point sits on the text's box.
enum class TextAnchor { topLeading, topTrailing, leading, trailing, center };

// A line's look: width in the current units, dashed as {6, 4}, round caps.
struct LineStyle {
    QColor color;
    double width = 1;
    bool dashed = false;
};

// What the graph renderer draws with. Coordinates are in the current units,
// which translate() and scale() change until restore(). Main thread only.
class Painter {
public:
    virtual ~Painter() = default;

    virtual void save() = 0;
    virtual void restore() = 0;
    virtual void translate(double dx, double dy) = 0;
    virtual void scale(double factor) = 0;

    virtual void fill(const QPainterPath& path, const QColor& color) = 0;
    // One rectangle, filled as its path; a painter may fill it a way of its
    // own that colours its edge pixels a level or so apart from the path.
    virtual void fillRect(const QRectF& rect, const QColor& color);
    // The rectangles as one path, filled.
    virtual void fillRects(const std::vector<QRectF>& rects, const QColor& color);
    virtual void stroke(const QPainterPath& path, const LineStyle& line) = 0;
    // One line of text in `font` (pixel-sized), placed by its anchor.
    virtual void text(const QString& text, const QFont& font, const QColor& color, QPointF at,
                      TextAnchor anchor) = 0;
    virtual QSizeF measure(const QString& text, const QFont& font) = 0;
    // The text whole when it is no wider than `width`, else cut between
    // user-perceived characters where `mode` says (Qt::ElideRight or
    // Qt::ElideMiddle), "…" in place of what went; empty when no character fits.
    virtual QString elided(const QString& text, const QFont& font, double width,
                           Qt::TextElideMode mode);
    // The outline of a rectangle with corners rounded by `radius`, and of a
    // circle, to fill or stroke; a painter may keep them between paints.
    virtual QPainterPath rounded(const QRectF& rect, double radius);
    virtual QPainterPath circle(QPointF centre, double radius);
    // A symbol of the kit's icon table tinted in `color`, fitted into a
    // square `box` centred on `centre`.
    virtual void symbol(const std::string& name, const QColor& color, double box,
                        QPointF centre) = 0;
    // What `draw` draws on this painter, all of it within `reach` (current
    // units) and without save, restore, translate or scale. A painter may
    // keep the pixels it made and put them back where the same drawing falls
    // on the same pixels again.
    virtual void drawKept(const QRectF& reach, const std::function<void(Painter&)>& draw);
};

// Paints through a QPainter, antialiased. Texts are laid out once per string
// and font, symbols rendered once per name, colour, pixel size and device
// pixel ratio, and the outlines of solid lines wider than a device pixel
// once per path and width, for the life of the painter's caches (see Caches).
class QtPainter : public Painter {
public:
    // Kept by a widget between paints so repaints reuse layouts and pixmaps.
    struct Caches {
        QHash<QString, QStaticText> texts;
        // Cut texts by font, mode, width and text.
        QHash<QString, QString> elided;
        // Keyed by the name, then the colour's RGBA, pixel size and ratio.
        QHash<QByteArray, QPixmap> symbols;
        // Keyed by the line's path and width; see QtPainter::stroke.
        QHash<QByteArray, QPainterPath> outlines;
        // Rounded rectangles and circles by their geometry, in the units
        // they were asked in.
        struct Shape {
            double x, y, width, height, radius;
            bool circle;
            bool operator==(const Shape&) const = default;
            friend size_t qHash(const Shape& shape, size_t seed) {
                return qHashMulti(seed, shape.x, shape.y, shape.width, shape.height, shape.radius,
                                  shape.circle);
            }
        };
        QHash<Shape, QPainterPath> shapes;
        // What a kept drawing (see QtPainter::drawKept) changed, by what it
        // draws, the zoom and where within a device pixel it falls.
        struct Drawing {
            bool seen = false; // drawn once
            bool measured = false;
            bool usable = false;
            QRect box; // the pixels it may change, from the device pixel of its reach's corner
            std::vector<std::pair<int, int>> rows; // each row's first and end column within the box
            // The pixels of the rows within `part` of the box (what was on
            // the image) before it was drawn there, and the image of them
            // after (clear elsewhere).
            struct Variant {
                QRect part;
                std::vector<QRgb> before;
                QImage after;
            };
            std::vector<Variant> variants;
        };
        std::unordered_map<std::string, Drawing> drawings;
        qsizetype drawingBytes = 0;
        // Bounded: a long session's texts must not grow without end.
        static constexpr int kLimit = 4000;
        // A view's outlines at most; each holds a few hundred points.
        static constexpr int kOutlineLimit = 2000;
        // Several a node; each holds a few dozen points.
        static constexpr int kShapeLimit = 8000;
        // Drawings of a few cards' looks each; their pixels at most this many bytes.
        static constexpr int kDrawingLimit = 2000;
        static constexpr qsizetype kDrawingBytes = 48 << 20;
        // The pixels below a drawing it is kept over: what lies beneath one
        // look of card differs mostly by a connection's end.
        static constexpr std::size_t kVariants = 4;
    };

    QtPainter(QPainter& painter, Caches& caches);

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double factor) override;
    void fill(const QPainterPath& path, const QColor& color) override;
    // Through QPainter::fillRect, which Qt rasterises as a thick line: a
    // fraction of the cost of filling the rectangle's path.
    void fillRect(const QRectF& rect, const QColor& color) override;
    // Rectangles on whole device pixels are filled one by one: the same
    // pixels as the path, without rasterising its outline.
    void fillRects(const std::vector<QRectF>& rects, const QColor& color) override;
    void stroke(const QPainterPath& path, const LineStyle& line) override;
    void text(const QString& text, const QFont& font, const QColor& color, QPointF at,
              TextAnchor anchor) override;
    QSizeF measure(const QString& text, const QFont& font) override;
    QString elided(const QString& text, const QFont& font, double width,
                   Qt::TextElideMode mode) override;
    QPainterPath rounded(const QRectF& rect, double radius) override;
    QPainterPath circle(QPointF centre, double radius) override;
    void symbol(const std::string& name, const QColor& color, double box, QPointF centre) override;
    // Into a raster image, under a zoom without rotation or shear, whole
    // opacity, the normal composition and no clip of the painter's own: the
    // pixels the drawing changes are found once for its look, zoom and
    // place within a device pixel (drawing it on black and on white), and
    // from its second use on, what it made over the pixels found below it
    // is kept and copied in place of drawing it where the same pixels lie
    // below; of a drawing partly off the image, only the part on it. Else
    // drawn.
    void drawKept(const QRectF& reach, const std::function<void(Painter&)>& draw) override;

private:
    friend class DrawingKey;
    // The image drawKept may copy into and the whole device pixels from the
    // world to it, when it may.
    QImage* keptTarget(QPoint& shift) const;
    void measureKept(Caches::Drawing& kept, const QTransform& device, QPoint cell,
                     const QRectF& reach, const std::function<void(Painter&)>& draw);
    QStaticText& staticText(const QString& text, const QFont& font);
    // The font's key and a separator, made once a painter for each font.
    const QString& fontKey(const QFont& font);
    // One pen for each line style and one brush for each colour a paint:
    // Qt sets up its drawing again only for a pen or brush other than the
    // one it was handed last.
    const QPen& penFor(const LineStyle& line);
    const QBrush& brushFor(const QColor& color);
    bool fillRows(const std::vector<QRectF>& rects, const QColor& color, const QTransform& transform);

    QPainter& m_painter;
    Caches& m_caches;
    double m_scale = 1; // the product of scale() calls since the last restore
    std::vector<double> m_savedScales;
    std::vector<std::pair<QFont, QString>> m_fontKeys;
    std::vector<std::pair<LineStyle, QPen>> m_pens;
    std::vector<QBrush> m_brushes;
    // The font and colour texts were last drawn in, while the painter
    // still has them.
    std::optional<std::pair<QFont, QColor>> m_textState;
};

// Records what is drawn, in order, for tests: shapes with their colours and
// line styles, texts with their font sizes, and symbols.
class RecordingPainter : public Painter {
public:
    struct Operation {
        enum class Kind { fill, stroke, text, symbol } kind;
        QColor color;
        QRectF bounds; // in the units of the first save level (view points)
        QString text;  // the text, or the symbol's name
        double width = 0;   // line width, or the symbol's box
        bool dashed = false;
        double fontPixels = 0;
    };

    void save() override;
    void restore() override;
    void translate(double dx, double dy) override;
    void scale(double factor) override;
    void fill(const QPainterPath& path, const QColor& color) override;
    void stroke(const QPainterPath& path, const LineStyle& line) override;
    void text(const QString& text, const QFont& font, const QColor& color, QPointF at,
              TextAnchor anchor) override;
    QSizeF measure(const QString& text, const QFont& font) override;
    void symbol(const std::string& name, const QColor& color, double box, QPointF centre) override;

    std::vector<Operation> operations;

    std::vector<QString> texts() const;
    std::vector<QString> symbols() const;
    bool hasText(const QString& text) const;
    std::size_t count(Operation::Kind kind) const;

private:
    QRectF mapped(const QRectF& rect) const;
    struct Transform {
        double dx = 0, dy = 0, scale = 1;
    };
    Transform m_transform;
    std::vector<Transform> m_saved;
};

} // namespace tarq::features::workflow
