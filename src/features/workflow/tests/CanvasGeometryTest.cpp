#include "features/workflow/CanvasGeometry.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::features::workflow {
namespace {

using tarq::workflow::WorkflowGraph;
using tarq::workflow::graph_testing::document;
using Lines = std::vector<std::string>;

std::string text(const CanvasRect& rect) {
    return fmt::format("{},{} {}x{}", rect.x, rect.y, rect.width, rect.height);
}

std::string text(CanvasPoint point) {
    return fmt::format("{},{}", point.x, point.y);
}

std::string text(const std::optional<CanvasRect>& rect) {
    return rect ? text(*rect) : "none";
}

struct Canvas {
    WorkflowGraph graph;
    CanvasGeometry geometry;

    explicit Canvas(std::string_view specBody) : graph(document(specBody)), geometry(graph) {}

    const WorkflowGraph::Edge& edge(std::string_view id) const {
        for (const auto& each : graph.edges)
            if (each.id == id)
                return each;
        throw std::out_of_range(std::string(id));
    }
    CanvasGeometry::Curve curve(std::string_view id) const {
        const auto& chosen = edge(id);
        return geometry.curve(chosen, *geometry.frame(chosen.from), *geometry.frame(chosen.to));
    }
};

// The worked example of the graph: a trigger, then a, b (a condition) and c
// in a row at x = 0, 300 and 600.
constexpr const char* chain = R"(  triggers: [manual]
  steps:
    - {id: a, tool: shell.run}
    - {id: b, if: x, needs: [a], then: [c]}
    - {id: c, notify: hi}
)";

// A foreach holding a foreach holding a leaf, after a root step.
constexpr const char* nested = R"(  triggers: [manual]
  steps:
    - {id: a, fail: x}
    - id: outer
      needs: [a]
      foreach: [1]
      steps:
        - id: inner
          foreach: [2]
          steps: [{id: leaf, fail: y}]
    - {id: z, fail: x, needs: [outer]}
)";

TEST(CanvasGeometryTest, EmptyGraphHasNothingToHit) {
    const Canvas canvas("  steps: []\n");
    EXPECT_EQ(canvas.geometry, CanvasGeometry{});
    EXPECT_EQ(canvas.geometry.node({0, 0}), std::nullopt);
    EXPECT_EQ(canvas.geometry.outputPort({0, 0}, 100), std::nullopt);
    EXPECT_EQ(canvas.geometry.edge({0, 0}, canvas.graph, 100), std::nullopt);
    EXPECT_EQ(canvas.geometry.frame("a"), std::nullopt);
}

TEST(CanvasGeometryTest, ChainHasBoundsPortPointsAndCurve) {
    const Canvas canvas(chain);
    const auto& geometry = canvas.geometry;
    EXPECT_EQ(text(geometry.bounds), "-280,0 1100x72");
    EXPECT_EQ(geometry.order, (Lines{"trigger:0", "a", "b", "c"}));
    EXPECT_TRUE(geometry.parents.empty());

    const CanvasRect b = *geometry.frame("b");
    Lines points;
    for (const auto& port : geometry.outputPorts.at("b"))
        points.push_back(port.id + "@" + text(geometry.outputPoint("b", port.id, b)));
    EXPECT_EQ(points, (Lines{"out@520,18", "then@520,36", "else@520,54"}));
    EXPECT_EQ(text(geometry.outputPoint("b", "missing", b)), "520,36");
    EXPECT_EQ(text(geometry.outputPoint("a", "out", *geometry.frame("a"))), "220,36");

    const auto curve = canvas.curve("branch:b.then->c");
    EXPECT_EQ(curve, (CanvasGeometry::Curve{{520, 36}, {560, 36}, {560, 36}, {600, 36}}));
    EXPECT_EQ(curve.point(0), curve.start);
    EXPECT_EQ(curve.point(1), curve.end);
    EXPECT_EQ(curve.distance({560, 46}), 10);
}

TEST(CanvasGeometryTest, PortsSqueezeIntoShortNodes) {
    // Five ports on a 72-point node: 48 points of span, 12 apart.
    const Canvas canvas(R"(  steps:
    - id: s
      switch: x
      cases: [{value: 1, steps: [t]}, {value: 2, steps: [t]}, {value: 3, steps: [t]}]
      default: [t]
    - {id: t, fail: x}
)");
    const CanvasRect frame = *canvas.geometry.frame("s");
    Lines points;
    for (const auto& port : canvas.geometry.outputPorts.at("s"))
        points.push_back(text(canvas.geometry.outputPoint("s", port.id, frame)));
    EXPECT_EQ(points, (Lines{"220,12", "220,24", "220,36", "220,48", "220,60"}));
}

TEST(CanvasGeometryTest, NestedFramesAreAbsoluteAndDrawnAfterTheirContainers) {
    const Canvas canvas(nested);
    const auto& geometry = canvas.geometry;
    const CanvasRect outer = *geometry.frame("outer");
    const CanvasRect inner = *geometry.frame("inner");
    const auto& innerNode = *canvas.graph.node("inner");
    const auto& leafNode = *canvas.graph.node("leaf");
    EXPECT_EQ(outer.x, 300);
    EXPECT_EQ(text(inner), text(CanvasRect{outer.x + innerNode.x, outer.y + innerNode.y,
                                           innerNode.width, innerNode.height}));
    EXPECT_EQ(text(geometry.frame("leaf")),
              text(CanvasRect{inner.x + leafNode.x, inner.y + leafNode.y, 220, 72}));
    EXPECT_EQ(geometry.ancestors("leaf"), (Lines{"inner", "outer"}));
    EXPECT_EQ(geometry.ancestors("a"), Lines{});
    EXPECT_EQ(geometry.order, (Lines{"trigger:0", "a", "outer", "z", "inner", "leaf"}));
    for (const char* container : {"outer", "inner"})
        EXPECT_EQ(geometry.outputPorts.at(container).size(), 1u) << container << " keeps only out";

    // The automatic layout places a body's first step at (24, 44).
    EXPECT_EQ(text(CanvasPoint{innerNode.x, innerNode.y}), "24,44");
}

TEST(CanvasGeometryTest, StoredPositionsInsideContainersAreRelative) {
    const Canvas canvas(R"(  steps:
    - {id: each, foreach: [1], steps: [{id: body, fail: x}]}
  layout:
    each: {x: 300, y: 0}
    body: {x: 24, y: 44}
)");
    EXPECT_EQ(text(canvas.geometry.frame("body")), "324,44 220x72");
    EXPECT_EQ(canvas.geometry.ancestors("body"), Lines{"each"});
}

TEST(CanvasGeometryTest, DraggingMovesNodesAndEverythingInsideDraggedContainers) {
    const Canvas canvas(nested);
    const auto& geometry = canvas.geometry;
    const CanvasVector by{10, -5};
    const auto moved = [&](const char* id, const std::set<std::string>& dragging,
                           CanvasVector translation) {
        return geometry.frame(id, dragging, translation) != geometry.frame(id);
    };
    EXPECT_TRUE(moved("leaf", {"outer"}, by));
    EXPECT_TRUE(moved("inner", {"inner"}, by));
    EXPECT_FALSE(moved("outer", {"inner"}, by)) << "a child does not drag its container";
    EXPECT_FALSE(moved("a", {"outer"}, by));
    EXPECT_FALSE(moved("leaf", {}, by));
    EXPECT_FALSE(moved("leaf", {"outer"}, {}));
    EXPECT_EQ(geometry.frame("leaf", {"outer"}, by), geometry.frame("leaf")->movedBy(by));
    EXPECT_EQ(geometry.frame("ghost", {"ghost"}, by), std::nullopt);
}

TEST(CanvasGeometryTest, NodeHitsPreferTheTopmostAndExcludeRightAndBottomEdges) {
    const Canvas canvas(R"(  steps:
    - {id: under, fail: x}
    - {id: over, fail: x}
    - {id: each, foreach: [1], steps: [{id: body, fail: x}]}
  layout:
    under: {x: 0, y: 0}
    over: {x: 100, y: 0}
    each: {x: 0, y: 200}
    body: {x: 0, y: 0}
)");
    const struct {
        const char* label;
        CanvasPoint at;
        std::optional<std::string> expected;
    } rows[] = {
        {"the left-top corner is inside", {0, 0}, "under"},
        {"just above the bottom edge", {50, 71.5}, "under"},
        {"the bottom edge is outside", {50, 72}, std::nullopt},
        {"overlap: the later node", {100, 10}, "over"},
        {"just left of the right edge", {319.9, 10}, "over"},
        {"the right edge is outside", {320, 10}, std::nullopt},
        {"a child is drawn over its container", {10, 210}, "body"},
        {"the container around its child", {250, 210}, "each"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(canvas.geometry.node(row.at), row.expected) << row.label;
}

TEST(CanvasGeometryTest, OutputPortHitsWithinTolerance) {
    const Canvas canvas(chain);
    const auto hit = [&](CanvasPoint at, double tolerance) {
        const auto found = canvas.geometry.outputPort(at, tolerance);
        return found ? found->node + "." + found->port : "none";
    };
    EXPECT_EQ(hit({520, 36}, 6), "b.then");
    EXPECT_EQ(hit({525, 20}, 6), "b.out");
    EXPECT_EQ(hit({520, 58}, 4), "b.else") << "at the tolerance counts";
    EXPECT_EQ(hit({520, 58.5}, 4), "none");
    EXPECT_EQ(hit({520, 45}, 6), "none") << "between two ports";
    EXPECT_EQ(hit({-80, 32}, 6), "trigger:0.out");
}

TEST(CanvasGeometryTest, EdgeHitsTakeTheNearestCurveAndTheEarlierOnTies) {
    // Two edges from s: to t above and u below, symmetric about y = 36 + 150.
    const Canvas canvas(R"(  steps:
    - {id: s, fail: x}
    - {id: t, fail: x, needs: [s]}
    - {id: u, fail: x, needs: [s]}
  layout:
    s: {x: 0, y: 150}
    t: {x: 400, y: 0}
    u: {x: 400, y: 300}
)");
    const auto hit = [&](CanvasPoint at, double tolerance) {
        const auto found = canvas.geometry.edge(at, canvas.graph, tolerance);
        return found ? found->id : "none";
    };
    EXPECT_EQ(hit({220, 186}, 8), "dependency:s->t") << "on both curves' start: the earlier";
    EXPECT_EQ(hit({400, 36}, 8), "dependency:s->t");
    EXPECT_EQ(hit({400, 336}, 8), "dependency:s->u");
    EXPECT_EQ(hit({310, 186}, 8), "none");
    EXPECT_EQ(hit({1000, 1000}, 8), "none");
}

TEST(CanvasGeometryTest, ControlOffsetsAreHalfTheDistanceButAtLeast36) {
    const struct {
        double gap;
        double offset;
    } rows[] = {{40, 36}, {200, 100}, {-300, 150}};
    for (const auto& row : rows) {
        const Canvas canvas(fmt::format(R"(  steps:
    - {{id: s, fail: x}}
    - {{id: t, fail: x, needs: [s]}}
  layout:
    s: {{x: 0, y: 0}}
    t: {{x: {}, y: 0}}
)",
                                        220 + row.gap));
        const auto curve = canvas.curve("dependency:s->t");
        EXPECT_EQ(curve.control1.x - curve.start.x, row.offset) << row.gap;
        EXPECT_EQ(curve.end.x - curve.control2.x, row.offset) << row.gap;
    }
}

TEST(CanvasViewportTest, FitCentresWithoutEnlarging) {
    const struct {
        const char* label;
        CanvasRect rect;
        CanvasSize view;
        CanvasViewport expected;
    } rows[] = {
        {"small rectangle stays at 100 %", {0, 0, 100, 50}, {1000, 800}, {1.0, {450, 375}}},
        {"large rectangle shrinks to the tighter side",
         {-280, 0, 1840, 360},
         {1000, 800},
         {0.5, {180, 310}}},
        {"never below 10 %", {0, 0, 100000, 100}, {1000, 800}, {0.1, {-4500, 395}}},
        {"zero width changes nothing", {0, 0, 0, 50}, {1000, 800}, {2, {7, 7}}},
        {"view no larger than the margins changes nothing", {0, 0, 100, 50}, {80, 80}, {2, {7, 7}}},
    };
    for (const auto& row : rows) {
        CanvasViewport viewport{2, {7, 7}};
        viewport.fit(row.rect, row.view, 40);
        EXPECT_EQ(viewport, row.expected) << row.label;
    }
}

TEST(CanvasViewportTest, ReadableFitNeverGoesBelowTheZoomThatShowsNames) {
    const double z = CanvasViewport::namesZoom;
    const struct {
        const char* label;
        CanvasRect rect;
        CanvasViewport expected;
    } rows[] = {
        {"fits readably: as fit", {-280, 0, 1840, 360}, {0.5, {180, 310}}},
        {"too wide: left edge at the margin, middle at the middle",
         {100, 0, 10000, 100},
         {z, {40 - 100 * z, (800 - 100 * z) / 2}}},
        {"too tall too: top at the margin",
         {-100, -50, 10000, 10000},
         {z, {40 + 100 * z, 40 + 50 * z}}},
        {"zero width changes nothing", {0, 0, 0, 50}, {2, {7, 7}}},
    };
    for (const auto& row : rows) {
        CanvasViewport viewport{2, {7, 7}};
        viewport.fitReadable(row.rect, {1000, 800}, 40);
        EXPECT_NEAR(viewport.zoom, row.expected.zoom, 1e-9) << row.label;
        EXPECT_NEAR(viewport.offset.dx, row.expected.offset.dx, 1e-9) << row.label;
        EXPECT_NEAR(viewport.offset.dy, row.expected.offset.dy, 1e-9) << row.label;
    }
}

TEST(CanvasViewportTest, LiftAboveKeepsTheTopInset) {
    // A 600-point view; the band ends the free part at 548.
    const struct {
        const char* label;
        double height;
        double dy;
        double expected;
    } rows[] = {
        {"above the band already", 200, 100, 100},
        {"into the band: up to its edge", 200, 400, 348},
        {"little room above: up to the inset", 520, 60, 32},
        {"at the inset already: stays", 520, 32, 32},
        {"above the inset: stays", 580, 10, 10},
    };
    for (const auto& row : rows) {
        CanvasViewport viewport{1, {10, row.dy}};
        viewport.liftAbove(52, {0, 0, 200, row.height}, {800, 600}, 32);
        EXPECT_EQ(viewport.offset, (CanvasVector{10, row.expected})) << row.label;
    }
}

TEST(CanvasViewportTest, RevealPansJustEnough) {
    const struct {
        const char* label;
        CanvasRect rect;
        CanvasVector expected;
    } rows[] = {
        {"already inside", {100, 100, 50, 50}, {10, 20}},
        {"off the left and top", {-100, -300, 50, 50}, {10 + 114, 20 + 304}},
        {"off the right and bottom", {900, 700, 100, 100}, {10 - 234, 20 - 244}},
        {"too wide: left margin", {-500, 100, 2000, 50}, {10 + 514, 20}},
        {"too wide from inside: left margin", {100, 100, 2000, 50}, {10 - 86, 20}},
    };
    for (const auto& row : rows) {
        CanvasViewport viewport{1, {10, 20}};
        viewport.reveal(row.rect, {800, 600}, 24);
        EXPECT_EQ(viewport.offset, row.expected) << row.label;
        EXPECT_EQ(viewport.zoom, 1) << row.label;
    }

    CanvasViewport zoomed{0.5, {0, 0}};
    zoomed.reveal({2000, 0, 100, 100}, {800, 600}, 24);
    EXPECT_EQ(zoomed.viewPoint({2100, 0}).x, 800 - 24) << "right edge at the margin";
}

// The drawer takes 300 points of a 600-point canvas; the zoom bar keeps 52.
TEST(CanvasViewportTest, KeepShownLiftsAWholeGraphClearOfTheZoomBar) {
    const CanvasSize before{800, 600};
    const CanvasSize after{800, 300};
    const struct {
        const char* label;
        CanvasRect rect;
        CanvasViewport start;
        CanvasViewport expected;
    } rows[] = {
        {"clear already", {0, 0, 200, 100}, {1, {10, 20}}, {1, {10, 20}}},
        {"into the band: panned up", {0, 0, 200, 100}, {1, {10, 200}}, {1, {10, 148}}},
        {"below the view: panned up", {0, 0, 200, 100}, {1, {10, 400}}, {1, {10, 148}}},
        {"too tall at this zoom: fitted", {0, 0, 200, 400}, {1, {10, 100}}, {0.5, {350, 24}}},
        {"not whole before: left", {0, 0, 200, 900}, {1, {10, 0}}, {1, {10, 0}}},
        {"wider than the view: panned up", {0, 0, 2000, 100}, {1, {10, 400}}, {1, {10, 148}}},
        {"wider and too tall: smaller until its rows fit above the band",
         {0, 0, 2000, 260},
         {1, {10, 300}},
         {200.0 / 260, {10, 24}}},
        {"wider, its left edge off the view: smaller about the view's left edge",
         {0, 0, 2000, 260},
         {1, {-500, 300}},
         {200.0 / 260, {-500 * 200.0 / 260, 24}}},
        {"too tall even where the steps are named: named, its top at the margin",
         {0, 0, 4000, 2000},
         {0.25, {10, 50}},
         {CanvasViewport::namesZoom, {10, 24}}},
    };
    for (const auto& row : rows) {
        CanvasViewport viewport = row.start;
        viewport.keepShown(row.rect, before, after, 52, 24);
        EXPECT_NEAR(viewport.zoom, row.expected.zoom, 1e-9) << row.label;
        EXPECT_NEAR(viewport.offset.dx, row.expected.offset.dx, 1e-9) << row.label;
        EXPECT_NEAR(viewport.offset.dy, row.expected.offset.dy, 1e-9) << row.label;
        if (row.label == std::string("into the band: panned up")) {
            EXPECT_EQ(viewport.viewPoint({0, 100}).y, after.height - 52);
        }
    }
    CanvasViewport taller{1, {10, 200}};
    taller.keepShown({0, 0, 200, 100}, after, before, 52, 24);
    EXPECT_EQ(taller, (CanvasViewport{1, {10, 200}})) << "a view that grew is left alone";
}

} // namespace
} // namespace tarq::features::workflow
