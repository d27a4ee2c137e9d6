#include "workflow/validation/WaitForGraph.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using Node = WaitForGraph::Node;

// The relations as their definitions read: a recursive depth-first cycle
// search, and the memoised recursive walk whose sets are the upstream sets.
struct Reference {
    std::vector<std::vector<Node>> waitsFor;

    std::vector<std::vector<Node>> cycles() const {
        std::vector<int> marks(waitsFor.size(), 0);
        std::vector<Node> path;
        std::vector<std::vector<Node>> found;
        std::function<void(Node)> visit = [&](Node v) {
            marks[v] = 1;
            path.push_back(v);
            for (const Node w : waitsFor[v]) {
                if (marks[w] == 1)
                    found.emplace_back(std::find(path.begin(), path.end(), w), path.end());
                else if (marks[w] == 0)
                    visit(w);
            }
            path.pop_back();
            marks[v] = 2;
        };
        for (Node v = 0; v < static_cast<Node>(waitsFor.size()); ++v) {
            if (marks[v] == 0)
                visit(v);
        }
        return found;
    }

    std::vector<std::set<Node>> upstream() const {
        std::map<Node, std::set<Node>> memo;
        std::function<std::set<Node>(Node, std::set<Node>)> up = [&](Node v,
                                                                     std::set<Node> visiting) {
            if (const auto known = memo.find(v); known != memo.end())
                return known->second;
            std::set<Node> result;
            auto inner = visiting;
            inner.insert(v);
            for (const Node w : waitsFor[v]) {
                if (visiting.contains(w))
                    continue;
                result.insert(w);
                const auto below = up(w, inner);
                result.insert(below.begin(), below.end());
            }
            memo[v] = result;
            return result;
        };
        std::vector<std::set<Node>> sets;
        for (Node v = 0; v < static_cast<Node>(waitsFor.size()); ++v)
            sets.push_back(up(v, {}));
        return sets;
    }
};

std::string name(Node node) {
    return fmt::format("n{:02}", node);
}

TEST(WaitForGraphTest, AgreesWithTheRecursiveDefinitionsOnRandomGraphs) {
    std::mt19937 random(20240517);
    for (int round = 0; round < 400; ++round) {
        const int size = 1 + static_cast<int>(random() % 12);
        const bool acyclic = round % 2 == 0;
        std::vector<std::string> ids;
        for (Node v = 0; v < size; ++v)
            ids.push_back(name(v));
        // Ids listed twice keep their first place.
        if (size > 1)
            ids.push_back(name(0));
        std::shuffle(ids.begin(), ids.end() - (size > 1 ? 1 : 0), random);

        WaitForGraph graph(ids);
        ASSERT_EQ(graph.size(), static_cast<std::size_t>(size));
        Reference reference{std::vector<std::vector<Node>>(static_cast<std::size_t>(size))};
        for (int edge = 0; edge < size * 2; ++edge) {
            const Node from = static_cast<Node>(random() % size);
            const Node to = static_cast<Node>(random() % size);
            // Graph nodes follow the first places of the ids, not their names.
            const Node fromNode = *graph.node(name(from));
            const Node toNode = *graph.node(name(to));
            if (fromNode == toNode || (acyclic && from <= to))
                continue;
            graph.addEdge(fromNode, toNode);
            reference.waitsFor[static_cast<std::size_t>(fromNode)].push_back(toNode);
        }

        std::vector<std::vector<Node>> cycles;
        graph.findCycles(
            [&](std::span<const Node> cycle) { cycles.emplace_back(cycle.begin(), cycle.end()); });
        EXPECT_EQ(cycles, reference.cycles()) << "round " << round;
        if (acyclic) {
            EXPECT_TRUE(cycles.empty());
        }

        graph.computeUpstream();
        const auto sets = reference.upstream();
        std::vector<bool> marked(static_cast<std::size_t>(size));
        for (auto&& mark : marked)
            mark = random() % 3 == 0;
        const auto first = graph.firstMarkedUpstream(marked);
        for (Node v = 0; v < size; ++v) {
            std::vector<std::string> expected;
            std::optional<Node> expectedFirst;
            for (const Node w : sets[static_cast<std::size_t>(v)]) {
                expected.push_back(graph.id(w));
                if (marked[static_cast<std::size_t>(w)] &&
                    (!expectedFirst || graph.id(w) < graph.id(*expectedFirst)))
                    expectedFirst = w;
            }
            std::sort(expected.begin(), expected.end());
            EXPECT_EQ(graph.upstream(graph.id(v)), expected) << "round " << round << " node " << v;
            EXPECT_EQ(first[static_cast<std::size_t>(v)], expectedFirst) << "round " << round;
            for (Node w = 0; w < size; ++w)
                EXPECT_EQ(graph.isUpstream(graph.id(v), graph.id(w)),
                          sets[static_cast<std::size_t>(v)].contains(w))
                    << "round " << round << ": " << v << " -> " << w;
        }
    }
}

TEST(WaitForGraphTest, UnknownIdsAreNeverUpstream) {
    WaitForGraph graph({"a", "b"});
    graph.addEdge(*graph.node("b"), *graph.node("a"));
    EXPECT_FALSE(graph.isUpstream("b", "a")) << "nothing is known before computeUpstream";
    graph.computeUpstream();
    EXPECT_TRUE(graph.isUpstream("b", "a"));
    EXPECT_FALSE(graph.isUpstream("a", "b"));
    EXPECT_FALSE(graph.isUpstream("ghost", "a"));
    EXPECT_FALSE(graph.isUpstream("b", "ghost"));
    EXPECT_EQ(graph.upstream("ghost"), std::vector<std::string>{});
    EXPECT_EQ(graph.node("ghost"), std::nullopt);
}

} // namespace
} // namespace tarq::workflow
