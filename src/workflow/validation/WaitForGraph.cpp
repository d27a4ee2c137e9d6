#include "workflow/validation/WaitForGraph.h"

#include <algorithm>
#include <cassert>
#include <unordered_set>
#include <utility>

namespace tarq::workflow {
namespace {

// A node being walked and the index of its next edge.
struct Frame {
    WaitForGraph::Node node;
    std::size_t edge = 0;
};

std::size_t at(WaitForGraph::Node node) {
    return static_cast<std::size_t>(node);
}

} // namespace

WaitForGraph::WaitForGraph(std::vector<std::string> ids) {
    // Reserved in full, so the index's views stay put while the ids are added.
    m_ids.reserve(ids.size());
    m_byID.reserve(ids.size());
    for (auto& id : ids) {
        if (m_byID.contains(id))
            continue;
        m_ids.push_back(std::move(id));
        m_byID.tryAdd(m_ids.back(), static_cast<Node>(m_ids.size() - 1));
    }
    m_waitsFor.resize(m_ids.size());
}

std::optional<WaitForGraph::Node> WaitForGraph::node(std::string_view id) const {
    const auto* found = m_byID.find(id);
    if (!found)
        return std::nullopt;
    return *found;
}

void WaitForGraph::addEdge(Node from, Node to) {
    m_waitsFor[at(from)].push_back(to);
}

void WaitForGraph::reserveEdges(Node from, std::size_t count) {
    m_waitsFor[at(from)].reserve(m_waitsFor[at(from)].size() + count);
}

void WaitForGraph::findCycles(
    const std::function<void(std::span<const Node> cycle)>& onCycle) const {
    enum Mark : std::uint8_t { unvisited, onPath, finished };
    std::vector<Mark> marks(m_ids.size(), unvisited);
    std::vector<std::size_t> placeOnPath(m_ids.size(), 0);
    std::vector<Node> path;
    std::vector<Frame> stack;
    const auto enter = [&](Node node) {
        marks[at(node)] = onPath;
        placeOnPath[at(node)] = path.size();
        path.push_back(node);
        stack.push_back({node});
    };
    for (std::size_t start = 0; start < m_ids.size(); ++start) {
        if (marks[start] != unvisited)
            continue;
        enter(static_cast<Node>(start));
        while (!stack.empty()) {
            auto& frame = stack.back();
            const auto& edges = m_waitsFor[at(frame.node)];
            if (frame.edge == edges.size()) {
                marks[at(frame.node)] = finished;
                path.pop_back();
                stack.pop_back();
                continue;
            }
            const Node next = edges[frame.edge++];
            if (marks[at(next)] == onPath)
                onCycle(std::span<const Node>(path).subspan(placeOnPath[at(next)]));
            else if (marks[at(next)] == unvisited)
                enter(next);
        }
    }
}

void WaitForGraph::computeUpstream() {
    const std::size_t count = m_ids.size();
    m_upstreamEdges.assign(count, {});
    for (std::size_t node = 0; node < count; ++node) {
        if (!m_waitsFor[node].empty())
            m_upstreamEdges[node].reserve(m_waitsFor[node].size());
    }
    m_finishOrder.clear();
    m_finish.assign(count, 0);
    std::vector<bool> done(count, false);
    std::vector<bool> walking(count, false);
    std::vector<Frame> stack;
    for (std::size_t start = 0; start < count; ++start) {
        if (done[start])
            continue;
        walking[start] = true;
        stack.push_back({static_cast<Node>(start)});
        while (!stack.empty()) {
            auto& frame = stack.back();
            const auto& edges = m_waitsFor[at(frame.node)];
            if (frame.edge == edges.size()) {
                done[at(frame.node)] = true;
                walking[at(frame.node)] = false;
                m_finish[at(frame.node)] = static_cast<std::int64_t>(m_finishOrder.size());
                m_finishOrder.push_back(frame.node);
                stack.pop_back();
                continue;
            }
            const Node next = edges[frame.edge++];
            // An edge back onto the walk's own path is what the memoised
            // definition skips; everything else belongs to the relation.
            if (walking[at(next)])
                continue;
            m_upstreamEdges[at(frame.node)].push_back(next);
            if (!done[at(next)]) {
                walking[at(next)] = true;
                stack.push_back({next});
            }
        }
    }

    // Every kept edge leads to a node that finished earlier, so one pass in
    // finishing order sees a node's targets before the node.
    m_lowest.assign(count, 0);
    for (const Node node : m_finishOrder) {
        auto lowest = m_finish[at(node)];
        for (const Node next : m_upstreamEdges[at(node)]) {
            assert(m_finish[at(next)] < m_finish[at(node)] && "kept edges point backwards");
            lowest = std::min(lowest, m_lowest[at(next)]);
        }
        m_lowest[at(node)] = lowest;
    }
    labelSpanningForest();
}

// Entry numbers of a depth-first spanning forest of the kept edges, rooted
// at the last steps of the list first, so that a chain of steps is one tree
// and "is upstream" of any two of its steps is answered from the numbers.
void WaitForGraph::labelSpanningForest() {
    const std::size_t count = m_ids.size();
    m_preorder.assign(count, -1);
    m_subtreeEnd.assign(count, -1);
    std::int64_t next = 0;
    std::vector<Frame> stack;
    for (std::size_t root = count; root-- > 0;) {
        if (m_preorder[root] >= 0)
            continue;
        m_preorder[root] = next++;
        stack.push_back({static_cast<Node>(root)});
        while (!stack.empty()) {
            auto& frame = stack.back();
            const auto& edges = m_upstreamEdges[at(frame.node)];
            if (frame.edge == edges.size()) {
                m_subtreeEnd[at(frame.node)] = next - 1;
                stack.pop_back();
                continue;
            }
            const Node child = edges[frame.edge++];
            if (m_preorder[at(child)] >= 0)
                continue;
            m_preorder[at(child)] = next++;
            stack.push_back({child});
        }
    }
}

bool WaitForGraph::isTreeDescendant(Node of, Node candidate) const {
    return m_preorder[at(of)] < m_preorder[at(candidate)] &&
           m_preorder[at(candidate)] <= m_subtreeEnd[at(of)];
}

bool WaitForGraph::reaches(Node from, Node target) const {
    // A node reaches only nodes that finished before it, and none that finished
    // before the lowest finish below it.
    const auto cannotReach = [&](Node node) {
        return m_finish[at(target)] >= m_finish[at(node)] ||
               m_finish[at(target)] < m_lowest[at(node)];
    };
    if (m_finish.empty() || cannotReach(from))
        return false;
    if (isTreeDescendant(from, target))
        return true;
    std::unordered_set<Node> seen{from};
    std::vector<Node> stack{from};
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        for (const Node next : m_upstreamEdges[at(node)]) {
            if (next == target || (!cannotReach(next) && isTreeDescendant(next, target)))
                return true;
            if (!cannotReach(next) && seen.insert(next).second)
                stack.push_back(next);
        }
    }
    return false;
}

bool WaitForGraph::isUpstream(std::string_view of, std::string_view candidate) const {
    const auto from = node(of);
    const auto target = node(candidate);
    return from && target && reaches(*from, *target);
}

std::vector<std::string> WaitForGraph::upstream(std::string_view of) const {
    const auto from = node(of);
    if (!from || m_upstreamEdges.empty())
        return {};
    std::vector<std::string> ids;
    std::unordered_set<Node> seen;
    std::vector<Node> stack{*from};
    while (!stack.empty()) {
        const Node node = stack.back();
        stack.pop_back();
        for (const Node next : m_upstreamEdges[at(node)]) {
            if (seen.insert(next).second) {
                ids.push_back(id(next));
                stack.push_back(next);
            }
        }
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<std::optional<WaitForGraph::Node>>
WaitForGraph::firstMarkedUpstream(const std::vector<bool>& marked) const {
    std::vector<std::optional<Node>> first(m_ids.size());
    const auto better = [&](std::optional<Node> current, Node candidate) {
        return !current || id(candidate) < id(*current);
    };
    for (const Node node : m_finishOrder) {
        auto& best = first[at(node)];
        for (const Node next : m_upstreamEdges[at(node)]) {
            if (marked[at(next)] && better(best, next))
                best = next;
            if (const auto below = first[at(next)]; below && better(best, *below))
                best = below;
        }
    }
    return first;
}

} // namespace tarq::workflow
