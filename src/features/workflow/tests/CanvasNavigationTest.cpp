#include "features/workflow/CanvasNavigation.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarq::features::workflow {
namespace {

using tarq::workflow::WorkflowGraph;
using tarq::workflow::graph_testing::document;
using enum CanvasDirection;

constexpr const char* empty = "  steps: []\n";

// The automatic layout: a trigger at (-280, 0), then a, b and c in a row.
constexpr const char* chain = R"(  triggers: [manual]
  steps:
    - {id: a, fail: x}
    - {id: b, fail: x, needs: [a]}
    - {id: c, fail: x, needs: [b]}
)";

// s (mid-height 180) feeds t (300) and u (100); both feed v.
constexpr const char* fan = R"(  triggers: [manual]
  steps:
    - {id: s, fail: x}
    - {id: t, fail: x, needs: [s]}
    - {id: u, fail: x, needs: [s]}
    - {id: v, fail: x, needs: [t, u]}
  layout: {s: {x: 0, y: 144}, t: {x: 300, y: 264}, u: {x: 300, y: 64}, v: {x: 600, y: 144}}
)";

// s (mid-height 180) feeds t (140) and u (220): equally far.
constexpr const char* tie = R"(  steps:
    - {id: s, fail: x}
    - {id: t, fail: x, needs: [s]}
    - {id: u, fail: x, needs: [s]}
  layout: {s: {x: 0, y: 144}, t: {x: 300, y: 104}, u: {x: 300, y: 184}}
)";

// Below s (middle 110, 36): near scores 3 × 10 + 300, far 3 × 200 + 120;
// level's middle is one point lower than s's.
constexpr const char* grid = R"(  steps:
    - {id: s, fail: x}
    - {id: near, fail: x}
    - {id: far, fail: x}
    - {id: level, fail: x}
  layout: {s: {x: 0, y: 0}, near: {x: 10, y: 300}, far: {x: 200, y: 120}, level: {x: 500, y: 1}}
)";

// Two nodes below s at equal scores.
constexpr const char* mirror = R"(  steps:
    - {id: s, fail: x}
    - {id: zed, fail: x}
    - {id: alpha, fail: x}
  layout: {s: {x: 0, y: 0}, zed: {x: -100, y: 200}, alpha: {x: 100, y: 200}}
)";

constexpr const char* body = R"(  triggers: [manual]
  steps:
    - {id: a, fail: x}
    - id: each
      needs: [a]
      foreach: [1]
      steps: [{id: first, fail: x}, {id: second, fail: x, needs: [first]}]
)";

constexpr const char* bodyThenStep = R"(  steps:
    - {id: each, foreach: [1], steps: [{id: first, fail: x}]}
    - {id: after, fail: x, needs: [each]}
)";

TEST(CanvasNavigationTest, ChoosesTheNextNodeInEachDirection) {
    const struct {
        const char* label;
        const char* spec;
        std::optional<std::string> from;
        CanvasDirection direction;
        std::optional<std::string> expected;
    } rows[] = {
        {"empty graph, nothing selected", empty, std::nullopt, right, std::nullopt},
        {"empty graph, a stale selection", empty, "a", up, std::nullopt},
        {"nothing selected: the first trigger", chain, std::nullopt, down, "trigger:0"},
        {"a selection without a frame acts as none", chain, "ghost", left, "trigger:0"},
        {"right from a trigger: its entry step", chain, "trigger:0", right, "a"},
        {"left from the entry step: its trigger", chain, "a", left, "trigger:0"},
        {"up from the first row: the trigger four points higher", chain, "b", up, "trigger:0"},
        {"right along a dependency", chain, "a", right, "b"},
        {"right from the last step", chain, "c", right, std::nullopt},
        {"down with nothing below", chain, "b", down, std::nullopt},
        {"right: the vertically nearer target, though later", fan, "s", right, "u"},
        {"left: the vertically nearer source", fan, "v", left, "u"},
        {"right: equally near targets, the earlier edge", tie, "s", right, "t"},
        {"down weighs horizontal distance three times", grid, "s", down, "near"},
        {"up back to the start", grid, "near", up, "s"},
        {"a node one point lower is on the same row", grid, "s", up, std::nullopt},
        {"same row both ways", grid, "level", up, std::nullopt},
        {"equal scores: the smaller id", mirror, "s", down, "alpha"},
        {"right into a container without a successor: its leftmost child", body, "each", right,
         "first"},
        {"left from the first child: the container", body, "first", left, "each"},
        {"left inside a body follows the edge", body, "second", left, "first"},
        {"right from the last child", body, "second", right, std::nullopt},
        {"right from a container with a successor skips the body", bodyThenStep, "each", right,
         "after"},
    };
    for (const auto& row : rows) {
        const WorkflowGraph graph(document(row.spec));
        const CanvasGeometry geometry(graph);
        EXPECT_EQ(CanvasNavigation::next(row.from, row.direction, graph, geometry), row.expected)
            << row.label;
    }
}

} // namespace
} // namespace tarq::features::workflow
