#pragma once

#include "workflow/validation/TextIndex.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The wait-for graph of one step list, as the validator builds it: a node per
// distinct step id (in list order), an edge from a step to each step of the
// same list it must wait for (its needs, and the condition or switch steps
// that gate it). Answers the validator's questions about it without ever
// materialising the transitive sets, whose total size grows with the square
// of a long chain's length: every walk uses an explicit stack, so a list of
// tens of thousands of chained steps needs no deep recursion.
//
// The upstream relation follows the memoised walk that defines it: on an
// acyclic list it is exactly "waits for, directly or through others"; on a
// list with a cycle (already an error) an edge back onto the walk's current
// path is left out, so the sets are the partial ones that walk produces.
//
// Build it, add edges, call `computeUpstream` once, then query. A value with
// no shared state; const queries may run on any thread.
class WaitForGraph {
public:
    using Node = std::int32_t;

    WaitForGraph() = default;
    // One node per distinct id, the first occurrence giving its place.
    explicit WaitForGraph(std::vector<std::string> ids);
    // Moves only: the id index views the ids' own storage.
    WaitForGraph(WaitForGraph&&) noexcept = default;
    WaitForGraph& operator=(WaitForGraph&&) noexcept = default;
    WaitForGraph(const WaitForGraph&) = delete;
    WaitForGraph& operator=(const WaitForGraph&) = delete;

    std::optional<Node> node(std::string_view id) const;
    const std::string& id(Node node) const { return m_ids[static_cast<std::size_t>(node)]; }
    std::size_t size() const noexcept { return m_ids.size(); }

    // `from` waits for `to`. Repeats are kept, as the lists were written.
    void addEdge(Node from, Node to);
    // Room for `count` more edges from `from`; changes nothing else.
    void reserveEdges(Node from, std::size_t count);

    // The depth-first cycle search: nodes visited in list order, edges in the
    // order added. For each edge onto the current path, `onCycle` receives the
    // path from that node to the top (in path order).
    void findCycles(const std::function<void(std::span<const Node> cycle)>& onCycle) const;

    // Fixes the upstream relation; call after the last edge.
    void computeUpstream();

    // Whether `candidate` is upstream of `of`; false when either is no node.
    bool isUpstream(std::string_view of, std::string_view candidate) const;
    // The ids upstream of `of`, ascending; empty when it is no node.
    std::vector<std::string> upstream(std::string_view of) const;
    // For every node, the upstream node with the smallest id among those
    // `marked` holds for, or nothing.
    std::vector<std::optional<Node>> firstMarkedUpstream(const std::vector<bool>& marked) const;

private:
    bool reaches(Node from, Node target) const;
    bool isTreeDescendant(Node of, Node candidate) const;
    void labelSpanningForest();

    std::vector<std::string> m_ids;
    validation::TextIndex<Node> m_byID; // views into m_ids, fixed at construction
    std::vector<std::vector<Node>> m_waitsFor;

    // Filled by computeUpstream.
    std::vector<std::vector<Node>> m_upstreamEdges; // the edges the memoised walk keeps
    std::vector<Node> m_finishOrder;                // nodes in the order the walk finished them
    std::vector<std::int64_t> m_finish;             // a node's place in m_finishOrder
    std::vector<std::int64_t> m_lowest;   // smallest finish reachable from a node, itself included
    std::vector<std::int64_t> m_preorder; // spanning forest entry number
    std::vector<std::int64_t> m_subtreeEnd; // largest entry number in the node's tree below it
};

} // namespace tarq::workflow
