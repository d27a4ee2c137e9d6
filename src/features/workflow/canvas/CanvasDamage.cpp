#include "features/workflow/canvas/CanvasDamage.h"

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarq::features::workflow {

namespace {

using Graph = tarq::workflow::WorkflowGraph;

// Room around a node's frame for its selection glow, outline and ports; the
// labels of unconnected output ports run further to the right.
constexpr double kNodeMargin = 12;
constexpr double kPortLabelReach = 150;
// Room around a connection's points for its line and arrow head; a label's
// pill is centred on the middle of the curve.
constexpr double kEdgeMargin = 16;
constexpr double kLabelHalfWidth = 112;
constexpr double kLabelHalfHeight = 26;

using Ids = std::unordered_set<std::string_view>;

void addDifference(const std::set<std::string>& a, const std::set<std::string>& b, Ids& into) {
    std::vector<std::string_view> differing;
    std::ranges::set_symmetric_difference(a, b, std::back_inserter(differing));
    into.insert(differing.begin(), differing.end());
}

// Whether the ids both sequences hold come in the same order in each. Edits
// mostly keep the sequence and add or drop a few ids, so the equal start is
// walked side by side before any id is looked up.
template <class Id>
bool sameRelativeOrder(const std::vector<Id>& before, const std::vector<Id>& after) {
    const auto view = [](const Id& id) { return std::string_view(id); };
    std::size_t same = 0;
    while (same < before.size() && same < after.size() && view(before[same]) == view(after[same]))
        ++same;
    if (same == before.size() || same == after.size())
        return true;
    std::unordered_map<std::string_view, std::size_t> place;
    place.reserve(after.size() - same);
    for (std::size_t i = same; i < after.size(); ++i)
        place.emplace(view(after[i]), i);
    std::size_t last = same;
    for (std::size_t i = same; i < before.size(); ++i) {
        const auto found = place.find(view(before[i]));
        if (found == place.end())
            continue;
        if (found->second < last)
            return false;
        last = found->second;
    }
    return true;
}

// Calls `differs(key)` for each key of either map whose value differs, or
// that only one of them holds; both maps are walked once, side by side.
template <class Value, class Differs>
void compareMaps(const std::map<std::string, Value>& before, const std::map<std::string, Value>& after,
                 Differs&& differs) {
    auto old = before.begin();
    auto now = after.begin();
    while (old != before.end() || now != after.end()) {
        if (now == after.end() || (old != before.end() && old->first < now->first)) {
            differs(old->first);
            ++old;
        } else if (old == before.end() || now->first < old->first) {
            differs(now->first);
            ++now;
        } else {
            if (!(old->second == now->second))
                differs(now->first);
            ++old;
            ++now;
        }
    }
}

// Calls `differs(item, other)` for each item of `after` that `before` lacks
// (other is null) or holds otherwise, and `gone(item)` for each item of
// `before` that `after` lacks. Items are matched by id: side by side while
// the ids agree, through a lookup from the first that does not.
template <class Item, class Differs, class Gone>
void compareByID(const std::vector<Item>& before, const std::vector<Item>& after, Differs&& differs,
                 Gone&& gone) {
    std::size_t same = 0;
    for (; same < before.size() && same < after.size() && before[same].id == after[same].id; ++same)
        if (!(before[same] == after[same]))
            differs(after[same], &before[same]);
    std::unordered_map<std::string_view, const Item*> rest;
    rest.reserve(before.size() - same);
    for (std::size_t i = same; i < before.size(); ++i)
        rest.emplace(before[i].id, &before[i]);
    for (std::size_t i = same; i < after.size(); ++i) {
        const auto found = rest.find(after[i].id);
        if (found == rest.end()) {
            differs(after[i], nullptr);
            continue;
        }
        if (!(*found->second == after[i]))
            differs(after[i], found->second);
        rest.erase(found);
    }
    for (const auto& [id, item] : rest)
        gone(*item);
}

std::vector<std::string_view> edgeIDs(const CanvasScene& scene) {
    std::vector<std::string_view> ids;
    ids.reserve(scene.graph.edges.size());
    for (const auto& edge : scene.graph.edges)
        ids.push_back(edge.id);
    return ids;
}

std::optional<CanvasRect> frameOf(const CanvasScene& scene, std::string_view id) {
    return scene.geometry.frame(id, scene.dragging, scene.translation);
}

CanvasRect nodeExtent(const CanvasRect& frame) {
    CanvasRect extent = frame.grownBy(kNodeMargin);
    extent.width += kPortLabelReach;
    return extent;
}

std::optional<CanvasRect> edgeExtent(const CanvasScene& scene, const Graph::Edge& edge) {
    const auto from = frameOf(scene, edge.from);
    const auto to = frameOf(scene, edge.to);
    if (!from || !to)
        return std::nullopt;
    const auto curve = scene.geometry.curve(edge, *from, *to);
    CanvasRect extent = CanvasRect::spanning(curve.start, curve.end)
                            .united(CanvasRect::spanning(curve.control1, curve.control2))
                            .grownBy(kEdgeMargin);
    if (!edge.label.empty()) {
        const CanvasPoint middle = curve.point(0.5);
        extent = extent.united({middle.x - kLabelHalfWidth, middle.y - kLabelHalfHeight,
                                2 * kLabelHalfWidth, 2 * kLabelHalfHeight});
    }
    return extent;
}

} // namespace

std::optional<std::vector<CanvasRect>> CanvasDamage::between(const CanvasScene& before,
                                                             const CanvasScene& after) {
    if (before.viewport != after.viewport || before.connection != after.connection ||
        before.marquee != after.marquee || before.interactive != after.interactive)
        return std::nullopt;
    if (!sameRelativeOrder(before.geometry.order, after.geometry.order) ||
        !sameRelativeOrder(edgeIDs(before), edgeIDs(after)))
        return std::nullopt;

    // Nodes drawn differently: another look, place or state.
    Ids dirty;
    const auto mark = [&dirty](const std::string& id) { dirty.insert(id); };
    compareByID(
        before.graph.nodes, after.graph.nodes, [&](const Graph::Node& node, const Graph::Node*) { mark(node.id); },
        [&](const Graph::Node& node) { mark(node.id); });
    compareMaps(before.geometry.frames, after.geometry.frames, mark);
    if (before.dragging != after.dragging || before.translation != after.translation)
        for (const auto& [id, frame] : after.geometry.frames)
            if (frameOf(before, id) != frameOf(after, id))
                mark(id);
    compareMaps(before.geometry.outputPorts, after.geometry.outputPorts, mark);
    compareMaps(before.stepInfo, after.stepInfo, mark);
    addDifference(before.selection, after.selection, dirty);
    addDifference(before.breakpoints, after.breakpoints, dirty);
    addDifference(before.errorSteps, after.errorSteps, dirty);
    addDifference(before.warningSteps, after.warningSteps, dirty);
    addDifference(before.waiting, after.waiting, dirty);
    addDifference(before.pausedAt, after.pausedAt, dirty);

    // Connections drawn differently, along their old and new course; their
    // sources' port labels show only while a port has no connection.
    std::vector<CanvasRect> damage;
    Ids sources;
    const auto redraw = [&](const CanvasScene& scene, const Graph::Edge& edge) {
        sources.insert(edge.from);
        if (const auto extent = edgeExtent(scene, edge))
            damage.push_back(*extent);
    };
    Ids changedEdges;
    compareByID(
        before.graph.edges, after.graph.edges,
        [&](const Graph::Edge& edge, const Graph::Edge* old) {
            redraw(after, edge);
            if (old)
                redraw(before, *old);
            changedEdges.insert(edge.id);
        },
        [&](const Graph::Edge& edge) { redraw(before, edge); });
    // Connections alike themselves whose ends moved or changed, or whose
    // selection changed.
    if (!dirty.empty() || before.selectedEdge != after.selectedEdge) {
        const auto affected = [&](const Graph::Edge& edge) {
            return !changedEdges.contains(edge.id) &&
                   (dirty.contains(edge.from) || dirty.contains(edge.to) ||
                    (before.selectedEdge == edge.id) != (after.selectedEdge == edge.id));
        };
        for (const auto& edge : before.graph.edges)
            if (affected(edge))
                redraw(before, edge);
        for (const auto& edge : after.graph.edges)
            if (affected(edge))
                redraw(after, edge);
    }
    dirty.insert(sources.begin(), sources.end());

    for (const auto id : dirty) {
        if (const auto frame = frameOf(before, id))
            damage.push_back(nodeExtent(*frame));
        if (const auto frame = frameOf(after, id))
            damage.push_back(nodeExtent(*frame));
    }
    return damage;
}

bool CanvasDamage::minimapAlike(const CanvasScene& before, const CanvasScene& after) {
    const auto& old = before.graph.nodes;
    const auto& now = after.graph.nodes;
    const auto drawnAlike = [](const Graph::Node& a, const Graph::Node& b) {
        return a.id == b.id && a.category == b.category && a.isContainer == b.isContainer;
    };
    // Of a step's run the minimap shows only its status: a loop counting its
    // instances leaves it as it is.
    const auto statusAlike = [](const auto& a, const auto& b) {
        return a.first == b.first && a.second.status == b.second.status;
    };
    return before.viewport == after.viewport && before.selection == after.selection &&
           before.dragging == after.dragging && before.translation == after.translation &&
           std::ranges::equal(before.stepInfo, after.stepInfo, statusAlike) &&
           before.geometry.bounds == after.geometry.bounds &&
           before.geometry.order == after.geometry.order &&
           before.geometry.frames == after.geometry.frames &&
           before.geometry.parents == after.geometry.parents &&
           std::ranges::equal(old, now, drawnAlike);
}

} // namespace tarq::features::workflow
