#pragma once

#include "features/workflow/CanvasScene.h"
#include "features/workflow/canvas/Painter.h"

#include <QColor>
#include <QSizeF>
#include <QString>

#include <string_view>

namespace tarq::features::workflow {

// Draws a canvas scene: the dot grid, container frames, connections, the
// rubber band, node cards with their run state, and the marquee; and the
// minimap of the same scene. Stateless; main thread (it resolves theme
// colours and lays out text).
//
// Levels of detail by zoom: from 0.38 whole cards (icon, title, subtitle,
// status line, breakpoint marker, port labels); below it a card is tinted
// in its category's colour and, from namesZoom, shows its name at a size
// that can be read on screen, cut to the card (in the middle where cutting
// at the end would make two steps look alike), with ports; below namesZoom,
// where no name can be read, each step shows its place in the workflow's
// order ("1", "2", …).
// The grid from 0.5. Only what meets the visible rectangle grown by 40
// canvas points is drawn.
namespace GraphRenderer {

inline constexpr double kTextZoom = CanvasViewport::namesZoom;
inline constexpr double kDetailZoom = 0.38;
// Below kDetailZoom: the names' size on screen, and the least that is drawn.
inline constexpr double kNamePixels = 10;
inline constexpr double kLeastNamePixels = 8;
inline constexpr double kLeastPlacePixels = 5;
inline constexpr double kGridZoom = 0.5;
inline constexpr double kCullMargin = 40;
inline constexpr QSizeF kMinimapSize{168, 112};
inline constexpr double kMinimapMargin = 60;

// `size` in view points. The view below is filled with surfaceSunken.
void draw(Painter& painter, QSizeF size, const CanvasScene& scene);

// `color` laid over the opaque `backdrop`, as one opaque colour. Qt blends a
// translucent colour span by span and hands long runs of spans (a connection,
// a card's outline, the grid) to its thread pool, which costs far more than
// the drawing itself; an opaque colour is written directly.
QColor opaqueOver(const QColor& color, const QColor& backdrop);

// A text of at most `limit` user-perceived characters: whole when it fits,
// else its first limit − 1 and "…".
QString shortened(std::string_view text, int limit);

// Canvas points to minimap points: (p − world.origin) × scale + offset.
struct MinimapMapping {
    double scale = 1;
    QPointF offset;
    CanvasRect world;

    QPointF map(CanvasPoint point) const {
        return {(point.x - world.minX()) * scale + offset.x(),
                (point.y - world.minY()) * scale + offset.y()};
    }
    QRectF map(const CanvasRect& rect) const {
        return {map(CanvasPoint{rect.x, rect.y}), QSizeF(rect.width * scale, rect.height * scale)};
    }
    CanvasPoint canvasPoint(QPointF minimap) const {
        return {world.minX() + (minimap.x() - offset.x()) / scale,
                world.minY() + (minimap.y() - offset.y()) / scale};
    }
    bool operator==(const MinimapMapping&) const = default;
};

// The graph's bounds (0, 0, 400, 300 when empty) grown by 60, centred.
MinimapMapping minimapMapping(QSizeF size, const CanvasScene& scene);
// Nodes and the part in view; `canvasSize` is the canvas view's size. No
// background: the minimap widget draws its own.
void drawMinimap(Painter& painter, QSizeF size, const CanvasScene& scene, QSizeF canvasSize);

} // namespace GraphRenderer

} // namespace tarq::features::workflow
