#pragma once

#include "workflow/graph/WorkflowGraph.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::workflow {

// Canvas points: x grows to the right, y downwards.
struct CanvasPoint {
    double x = 0;
    double y = 0;

    friend bool operator==(const CanvasPoint&, const CanvasPoint&) = default;
};

// A translation, or the view offset of a canvas point.
struct CanvasVector {
    double dx = 0;
    double dy = 0;

    friend bool operator==(const CanvasVector&, const CanvasVector&) = default;
};

struct CanvasSize {
    double width = 0;
    double height = 0;

    friend bool operator==(const CanvasSize&, const CanvasSize&) = default;
};

// A rectangle holds the points of its left and top edges, not those of its
// right and bottom edges, so two frames side by side never share a point.
struct CanvasRect {
    double x = 0;
    double y = 0;
    double width = 0;
    double height = 0;

    double minX() const noexcept { return x; }
    double minY() const noexcept { return y; }
    double maxX() const noexcept { return x + width; }
    double maxY() const noexcept { return y + height; }
    double midX() const noexcept { return x + width / 2; }
    double midY() const noexcept { return y + height / 2; }

    bool contains(CanvasPoint point) const noexcept {
        return minX() <= point.x && point.x < maxX() && minY() <= point.y && point.y < maxY();
    }
    // Each edge moved outwards by `distance`.
    CanvasRect grownBy(double distance) const noexcept {
        return {x - distance, y - distance, width + 2 * distance, height + 2 * distance};
    }
    CanvasRect movedBy(CanvasVector by) const noexcept {
        return {x + by.dx, y + by.dy, width, height};
    }
    // The smallest rectangle holding both.
    CanvasRect united(const CanvasRect& other) const noexcept;
    // The rectangle with these two points as opposite corners.
    static CanvasRect spanning(CanvasPoint a, CanvasPoint b) noexcept;

    friend bool operator==(const CanvasRect&, const CanvasRect&) = default;
};

// A connection being dragged out of an output port, in canvas points.
struct CanvasConnection {
    CanvasPoint from;
    CanvasPoint to;

    friend bool operator==(const CanvasConnection&, const CanvasConnection&) = default;
};

// The derived geometry of a workflow graph that the canvas draws with and the
// studio hit-tests and navigates by: absolute node frames, containment,
// drawing order, output port points and edge curves. A plain value rebuilt
// with the graph; every member is pure and callable from any thread.
struct CanvasGeometry {
    // The cubic Bézier curve of an edge, as the canvas draws it.
    struct Curve {
        CanvasPoint start;
        CanvasPoint control1;
        CanvasPoint control2;
        CanvasPoint end;

        // t in 0…1.
        CanvasPoint point(double t) const noexcept;
        // The smallest distance to the curve's points at t = 0, 1/24, …, 1.
        double distance(CanvasPoint to) const noexcept;

        friend bool operator==(const Curve&, const Curve&) = default;
    };

    struct PortHit {
        std::string node;
        std::string port;

        friend bool operator==(const PortHit&, const PortHit&) = default;
    };

    // Containers deeper than this are not followed; it keeps a malformed
    // graph from recursing without end.
    static constexpr int maxNesting = 32;

    std::map<std::string, CanvasRect> frames;   // absolute, by node id
    std::map<std::string, std::string> parents; // node id → its container's id
    // Drawing order: fewer enclosing containers first, graph order among
    // equals. Hit tests walk it backwards, topmost first.
    std::vector<std::string> order;
    // Each node's output ports without the container's "body" port.
    std::map<std::string, std::vector<tarq::workflow::WorkflowGraph::Port>> outputPorts;
    CanvasRect bounds; // union of all frames; zero without nodes

    CanvasGeometry() = default;
    // Node positions inside containers are relative to the container; the
    // frames here add up the containers' origins. Of two nodes with one id
    // the later one's frame counts.
    explicit CanvasGeometry(const tarq::workflow::WorkflowGraph& graph);

    // The containers around a node, innermost first; at most maxNesting.
    std::vector<std::string> ancestors(std::string_view id) const;

    // The node's frame, moved by `translation` while it or one of its
    // containers is among `dragging`; none for an id without a frame.
    std::optional<CanvasRect> frame(std::string_view id, const std::set<std::string>& dragging,
                                    CanvasVector translation) const;
    std::optional<CanvasRect> frame(std::string_view id) const;

    // Where the port sits on the node's right edge: ports 18 points apart
    // around the mid-height, squeezed to keep 12 points clear of the top and
    // bottom. A single port, or a port the node lacks, sits at mid-height.
    CanvasPoint outputPoint(std::string_view node, std::string_view port,
                            const CanvasRect& frame) const;

    // The curve from the edge's port on `from` to the middle of the left
    // side of `to`.
    Curve curve(const tarq::workflow::WorkflowGraph::Edge& edge, const CanvasRect& from,
                const CanvasRect& to) const;

    // The topmost node whose frame contains the point.
    std::optional<std::string> node(CanvasPoint at) const;
    // The first output port within `tolerance` of the point, topmost node
    // first.
    std::optional<PortHit> outputPort(CanvasPoint at, double tolerance) const;
    // The edge whose curve passes nearest the point, within `tolerance`; on
    // equal distance the earlier edge of the graph.
    std::optional<tarq::workflow::WorkflowGraph::Edge>
    edge(CanvasPoint at, const tarq::workflow::WorkflowGraph& graph, double tolerance) const;

    friend bool operator==(const CanvasGeometry&, const CanvasGeometry&) = default;
};

// The canvas's view transform: a canvas point p shows at p × zoom + offset.
struct CanvasViewport {
    static constexpr double minimumFitZoom = 0.1;
    static constexpr double maximumFitZoom = 1.0;
    // The least zoom at which the canvas's cards show their names: a card
    // 72 points high holds a line of 8 px and its padding.
    static constexpr double namesZoom = 0.16;

    double zoom = 1.0;
    CanvasVector offset;

    CanvasPoint viewPoint(CanvasPoint canvas) const noexcept {
        return {canvas.x * zoom + offset.dx, canvas.y * zoom + offset.dy};
    }

    // Zooms (0.1 to 1.0, never enlarging past 100 %) and pans so that the
    // rectangle sits centred within the view less the margin. Nothing changes
    // for an empty rectangle or a view no wider or taller than twice the
    // margin.
    void fit(const CanvasRect& rect, CanvasSize view, double margin) noexcept;
    // As fit, but never below namesZoom: a rectangle too large at that zoom
    // keeps its left edge at the margin and its middle at the view's (its top
    // at the margin when it is too tall too), the rest reached by scrolling.
    void fitReadable(const CanvasRect& rect, CanvasSize view, double margin) noexcept;
    // Pans up just enough for the rectangle to end above the bottom `band`,
    // its top going no higher than `inset` below the view's top edge (nor
    // higher than it is). Zoom stays.
    void liftAbove(double band, const CanvasRect& rect, CanvasSize view, double inset) noexcept;
    // Pans just enough to show the rectangle within the margin; one too large
    // for the view is aligned to the left and top margins. Zoom stays.
    void reveal(const CanvasRect& rect, CanvasSize view, double margin) noexcept;
    // After the view got shorter (`before` to `after`, the run drawer opening):
    // a rectangle that showed from top to bottom before stays above the
    // bottom `band` kept for the zoom bar, panned up when it fits at this
    // zoom; else one that showed whole is fitted readably into the view above
    // the band, and one wider than the view is made smaller, about the left
    // edge of what showed, until its rows fit there (not below namesZoom),
    // its top at the margin.
    // Nothing changes for a view that did not get shorter or a rectangle
    // whose top or bottom did not show.
    void keepShown(const CanvasRect& rect, CanvasSize before, CanvasSize after, double band,
                   double margin) noexcept;

    friend bool operator==(const CanvasViewport&, const CanvasViewport&) = default;
};

} // namespace tarq::features::workflow
