#include "features/workflow/CanvasNavigation.h"

#include <cmath>
#include <limits>
#include <utility>

namespace tarq::features::workflow {

using tarq::workflow::WorkflowGraph;

namespace {

// Nodes whose middles differ by no more than this stand on the same row.
constexpr double rowTolerance = 1;
constexpr double horizontalWeight = 3;

CanvasRect frameOrZero(const CanvasGeometry& geometry, const std::string& id) {
    const auto found = geometry.frames.find(id);
    return found == geometry.frames.end() ? CanvasRect{} : found->second;
}

std::optional<std::string> topLeft(const CanvasGeometry& geometry) {
    std::optional<std::string> best;
    CanvasRect bestFrame;
    for (const auto& id : geometry.order) {
        const CanvasRect rect = frameOrZero(geometry, id);
        if (!best || rect.minX() < bestFrame.minX() ||
            (rect.minX() == bestFrame.minX() && rect.minY() < bestFrame.minY())) {
            best = id;
            bestFrame = rect;
        }
    }
    return best;
}

std::optional<std::string> vertical(const std::string& from, const CanvasRect& origin, bool down,
                                    const CanvasGeometry& geometry) {
    std::optional<std::string> best;
    double bestScore = std::numeric_limits<double>::infinity();
    // The map walks ids in string order, so a strictly lower score is needed
    // to replace an earlier (smaller) id.
    for (const auto& [id, rect] : geometry.frames) {
        if (id == from)
            continue;
        const bool beyond = down ? rect.midY() > origin.midY() + rowTolerance
                                 : rect.midY() < origin.midY() - rowTolerance;
        if (!beyond)
            continue;
        const double score = horizontalWeight * std::abs(rect.midX() - origin.midX()) +
                             std::abs(rect.midY() - origin.midY());
        if (score < bestScore) {
            best = id;
            bestScore = score;
        }
    }
    return best;
}

// The node at the other end of the edges leaving (or entering) `id` whose
// middle is vertically nearest the origin's, the earlier edge on a tie; none
// without such edges.
std::optional<std::string> nearestAcrossEdges(const std::string& id, bool outgoing,
                                              const CanvasRect& origin, const WorkflowGraph& graph,
                                              const CanvasGeometry& geometry) {
    std::optional<std::string> best;
    double bestDistance = 0;
    for (const auto& edge : graph.edges) {
        if ((outgoing ? edge.from : edge.to) != id)
            continue;
        const std::string& other = outgoing ? edge.to : edge.from;
        const double distance = std::abs(frameOrZero(geometry, other).midY() - origin.midY());
        if (!best || distance < bestDistance) {
            best = other;
            bestDistance = distance;
        }
    }
    return best;
}

// Along the outgoing edges, else into the body at its leftmost child.
std::optional<std::string> forward(const std::string& from, const CanvasRect& origin,
                                   const WorkflowGraph& graph, const CanvasGeometry& geometry) {
    if (auto target = nearestAcrossEdges(from, true, origin, graph, geometry))
        return target;
    const WorkflowGraph::Node* leftmost = nullptr;
    CanvasRect leftmostFrame;
    for (const auto& node : graph.nodes) {
        if (node.parentID != from)
            continue;
        const CanvasRect rect = frameOrZero(geometry, node.id);
        if (!leftmost || rect.minX() < leftmostFrame.minX()) {
            leftmost = &node;
            leftmostFrame = rect;
        }
    }
    if (!leftmost)
        return std::nullopt;
    return leftmost->id;
}

// Back along the incoming edges, else out to the container.
std::optional<std::string> backward(const std::string& from, const CanvasRect& origin,
                                    const WorkflowGraph& graph, const CanvasGeometry& geometry) {
    if (auto source = nearestAcrossEdges(from, false, origin, graph, geometry))
        return source;
    const auto container = geometry.parents.find(from);
    if (container == geometry.parents.end())
        return std::nullopt;
    return container->second;
}

} // namespace

std::optional<std::string> CanvasNavigation::next(const std::optional<std::string>& from,
                                                  CanvasDirection direction,
                                                  const WorkflowGraph& graph,
                                                  const CanvasGeometry& geometry) {
    const auto origin = from ? geometry.frames.find(*from) : geometry.frames.end();
    if (origin == geometry.frames.end())
        return topLeft(geometry);
    const CanvasRect& frame = origin->second;
    switch (direction) {
    case CanvasDirection::up:
        return vertical(*from, frame, false, geometry);
    case CanvasDirection::down:
        return vertical(*from, frame, true, geometry);
    case CanvasDirection::right:
        return forward(*from, frame, graph, geometry);
    case CanvasDirection::left:
        return backward(*from, frame, graph, geometry);
    }
    std::unreachable();
}

} // namespace tarq::features::workflow
