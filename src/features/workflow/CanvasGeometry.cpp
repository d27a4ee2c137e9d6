#include "features/workflow/CanvasGeometry.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ranges>

namespace tarq::features::workflow {

using tarq::workflow::WorkflowGraph;

namespace {

// Ports sit this far apart, and keep this far from the node's top and bottom.
constexpr double portSpacing = 18;
constexpr double portClearance = 12;
// Edges leave and enter horizontally at least this far before bending.
constexpr double minimumControlOffset = 36;
// Points farther than this (plus the tolerance) outside the box of an edge's
// ends cannot be on its curve, which bulges out by less.
constexpr double curveSlack = 40;
constexpr int curveSamples = 24;

double distanceBetween(CanvasPoint a, CanvasPoint b) noexcept {
    return std::hypot(a.x - b.x, a.y - b.y);
}

} // namespace

CanvasRect CanvasRect::united(const CanvasRect& other) const noexcept {
    const double left = std::min(minX(), other.minX());
    const double top = std::min(minY(), other.minY());
    return {left, top, std::max(maxX(), other.maxX()) - left, std::max(maxY(), other.maxY()) - top};
}

CanvasRect CanvasRect::spanning(CanvasPoint a, CanvasPoint b) noexcept {
    const double left = std::min(a.x, b.x);
    const double top = std::min(a.y, b.y);
    return {left, top, std::max(a.x, b.x) - left, std::max(a.y, b.y) - top};
}

CanvasPoint CanvasGeometry::Curve::point(double t) const noexcept {
    const double u = 1 - t;
    const double a = u * u * u;
    const double b = 3 * u * u * t;
    const double c = 3 * u * t * t;
    const double d = t * t * t;
    return {a * start.x + b * control1.x + c * control2.x + d * end.x,
            a * start.y + b * control1.y + c * control2.y + d * end.y};
}

double CanvasGeometry::Curve::distance(CanvasPoint to) const noexcept {
    double best = std::numeric_limits<double>::infinity();
    for (int i = 0; i <= curveSamples; ++i)
        best = std::min(best, distanceBetween(point(double(i) / curveSamples), to));
    return best;
}

CanvasGeometry::CanvasGeometry(const WorkflowGraph& graph) {
    std::map<std::string_view, const WorkflowGraph::Node*> byID;
    for (const auto& node : graph.nodes)
        byID[node.id] = &node;

    // Each container's frame is computed once and reused by its children.
    const std::function<CanvasRect(const std::string&, int)> absoluteFrame =
        [&](const std::string& id, int depth) -> CanvasRect {
        if (const auto known = frames.find(id); known != frames.end())
            return known->second;
        const auto found = byID.find(id);
        if (found == byID.end())
            return {};
        const WorkflowGraph::Node& node = *found->second;
        CanvasRect rect{node.x, node.y, node.width, node.height};
        if (node.parentID && depth < maxNesting) {
            const CanvasRect container = absoluteFrame(*node.parentID, depth + 1);
            rect.x += container.x;
            rect.y += container.y;
        }
        frames[id] = rect;
        return rect;
    };

    for (const auto& node : graph.nodes) {
        absoluteFrame(node.id, 0);
        if (node.parentID)
            parents[node.id] = *node.parentID;
        auto& ports = outputPorts[node.id];
        ports.clear();
        for (const auto& port : node.outputs)
            if (port.id != "body")
                ports.push_back(port);
    }

    std::vector<std::pair<std::size_t, std::string>> byDepth;
    byDepth.reserve(graph.nodes.size());
    for (const auto& node : graph.nodes)
        byDepth.emplace_back(ancestors(node.id).size(), node.id);
    std::ranges::stable_sort(byDepth, {}, &std::pair<std::size_t, std::string>::first);
    for (auto& [depth, id] : byDepth)
        order.push_back(std::move(id));

    for (auto it = frames.begin(); it != frames.end(); ++it)
        bounds = it == frames.begin() ? it->second : bounds.united(it->second);
}

std::vector<std::string> CanvasGeometry::ancestors(std::string_view id) const {
    std::vector<std::string> chain;
    auto parent = parents.find(std::string(id));
    while (parent != parents.end() && chain.size() < std::size_t(maxNesting)) {
        chain.push_back(parent->second);
        parent = parents.find(parent->second);
    }
    return chain;
}

std::optional<CanvasRect> CanvasGeometry::frame(std::string_view id,
                                                const std::set<std::string>& dragging,
                                                CanvasVector translation) const {
    const auto found = frames.find(std::string(id));
    if (found == frames.end())
        return std::nullopt;
    if (dragging.empty() || translation == CanvasVector{})
        return found->second;
    const auto isDragged = [&](const std::string& each) { return dragging.contains(each); };
    if (dragging.contains(found->first) || std::ranges::any_of(ancestors(id), isDragged))
        return found->second.movedBy(translation);
    return found->second;
}

std::optional<CanvasRect> CanvasGeometry::frame(std::string_view id) const {
    return frame(id, {}, {});
}

CanvasPoint CanvasGeometry::outputPoint(std::string_view node, std::string_view port,
                                        const CanvasRect& frame) const {
    const CanvasPoint middle{frame.maxX(), frame.midY()};
    const auto found = outputPorts.find(std::string(node));
    if (found == outputPorts.end())
        return middle;
    const auto& ports = found->second;
    const auto index = std::ranges::find(ports, port, &WorkflowGraph::Port::id);
    if (index == ports.end() || ports.size() == 1)
        return middle;
    const double last = double(ports.size() - 1);
    const double span = std::min(frame.height - 2 * portClearance, portSpacing * last);
    const double i = double(index - ports.begin());
    return {frame.maxX(), frame.midY() - span / 2 + span * i / last};
}

CanvasGeometry::Curve CanvasGeometry::curve(const WorkflowGraph::Edge& edge, const CanvasRect& from,
                                            const CanvasRect& to) const {
    const CanvasPoint start = outputPoint(edge.from, edge.fromPort, from);
    const CanvasPoint end{to.minX(), to.midY()};
    const double offset = std::max(std::abs(end.x - start.x) * 0.5, minimumControlOffset);
    return {start, {start.x + offset, start.y}, {end.x - offset, end.y}, end};
}

std::optional<std::string> CanvasGeometry::node(CanvasPoint at) const {
    for (const auto& id : std::views::reverse(order))
        if (const auto rect = frame(id); rect && rect->contains(at))
            return id;
    return std::nullopt;
}

std::optional<CanvasGeometry::PortHit> CanvasGeometry::outputPort(CanvasPoint at,
                                                                  double tolerance) const {
    for (const auto& id : std::views::reverse(order)) {
        const auto rect = frame(id);
        if (!rect || !rect->grownBy(tolerance).contains(at))
            continue;
        const auto ports = outputPorts.find(id);
        if (ports == outputPorts.end())
            continue;
        for (const auto& port : ports->second)
            if (distanceBetween(outputPoint(id, port.id, *rect), at) <= tolerance)
                return PortHit{id, port.id};
    }
    return std::nullopt;
}

std::optional<WorkflowGraph::Edge> CanvasGeometry::edge(CanvasPoint at, const WorkflowGraph& graph,
                                                        double tolerance) const {
    const WorkflowGraph::Edge* best = nullptr;
    double bestDistance = std::numeric_limits<double>::infinity();
    for (const auto& candidate : graph.edges) {
        const auto from = frame(candidate.from);
        const auto to = frame(candidate.to);
        if (!from || !to)
            continue;
        const Curve path = curve(candidate, *from, *to);
        if (!CanvasRect::spanning(path.start, path.end)
                 .grownBy(curveSlack + tolerance)
                 .contains(at))
            continue;
        const double d = path.distance(at);
        if (d <= tolerance && d < bestDistance) {
            best = &candidate;
            bestDistance = d;
        }
    }
    if (!best)
        return std::nullopt;
    return *best;
}

void CanvasViewport::fit(const CanvasRect& rect, CanvasSize view, double margin) noexcept {
    if (!(rect.width > 0 && rect.height > 0 && view.width > 2 * margin && view.height > 2 * margin))
        return;
    const double scale =
        std::min((view.width - 2 * margin) / rect.width, (view.height - 2 * margin) / rect.height);
    zoom = std::clamp(scale, minimumFitZoom, maximumFitZoom);
    offset = {(view.width - rect.width * zoom) / 2 - rect.minX() * zoom,
              (view.height - rect.height * zoom) / 2 - rect.minY() * zoom};
}

void CanvasViewport::fitReadable(const CanvasRect& rect, CanvasSize view, double margin) noexcept {
    fit(rect, view, margin);
    if (!(zoom < namesZoom && rect.width > 0 && rect.height > 0))
        return;
    zoom = namesZoom;
    offset.dx = margin - rect.minX() * zoom;
    offset.dy = rect.height * zoom <= view.height - 2 * margin
                    ? (view.height - rect.height * zoom) / 2 - rect.minY() * zoom
                    : margin - rect.minY() * zoom;
}

void CanvasViewport::liftAbove(double band, const CanvasRect& rect, CanvasSize view,
                               double inset) noexcept {
    const double top = viewPoint({rect.minX(), rect.minY()}).y;
    const double over = viewPoint({rect.maxX(), rect.maxY()}).y - (view.height - band);
    if (over > 0)
        offset.dy -= std::min(over, std::max(0.0, top - inset));
}

void CanvasViewport::keepShown(const CanvasRect& rect, CanvasSize before, CanvasSize after, double band,
                               double margin) noexcept {
    if (!(after.height < before.height) || !(rect.width > 0 && rect.height > 0))
        return;
    const CanvasPoint top = viewPoint({rect.minX(), rect.minY()});
    const CanvasPoint bottom = viewPoint({rect.maxX(), rect.maxY()});
    // A graph wider than the view still showed every row of its steps.
    const bool showedRows = top.y >= 0 && bottom.y <= before.height;
    const double free = after.height - band;
    if (!showedRows || bottom.y <= free)
        return;
    // Up by what reaches into the band, keeping the top on screen.
    if (bottom.y - top.y <= free - std::min(top.y, margin)) {
        offset.dy -= bottom.y - free;
        return;
    }
    if (top.x >= 0 && bottom.x <= before.width) {
        fitReadable(rect, {after.width, free}, margin);
        return;
    }
    // Wider than the view too: smaller until its rows fit above the band (never below the zoom
    // that still names the steps), about the left edge of what shows, its top at the margin.
    const double smaller = std::min(zoom, std::max(namesZoom, (free - 2 * margin) / rect.height));
    const double anchorX = std::max(top.x, 0.0);
    offset.dx = anchorX - (anchorX - offset.dx) * smaller / zoom;
    zoom = smaller;
    offset.dy = margin - rect.minY() * zoom;
}

namespace {

// The pan along one axis that brings [low, high) within [margin, extent -
// margin); when it cannot fit, the low end goes to the margin.
double revealShift(double low, double high, double extent, double margin) noexcept {
    if (low < margin)
        return margin - low;
    if (high > extent - margin)
        return -std::min(high - (extent - margin), low - margin);
    return 0;
}

} // namespace

void CanvasViewport::reveal(const CanvasRect& rect, CanvasSize view, double margin) noexcept {
    const CanvasPoint origin = viewPoint({rect.x, rect.y});
    const double width = rect.width * zoom;
    const double height = rect.height * zoom;
    offset.dx += revealShift(origin.x, origin.x + width, view.width, margin);
    offset.dy += revealShift(origin.y, origin.y + height, view.height, margin);
}

} // namespace tarq::features::workflow
