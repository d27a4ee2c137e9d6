#include "workflow/graph/WorkflowGraph.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <gtest/gtest.h>

#include <string>

namespace tarq::workflow {
namespace {

using graph_testing::document;
using graph_testing::Lines;
using graph_testing::lines;

TEST(WorkflowGraphTest, ProjectsTriggersStepsAndEdgesInDrawingOrder) {
    const WorkflowGraph graph(document(R"(  triggers: [manual]
  steps:
    - {id: a, tool: shell.run}
    - {id: b, if: x, needs: [a], then: [c]}
    - {id: c, notify: hi}
)"));
    EXPECT_EQ(lines(graph.nodes),
              (Lines{"trigger:0 trigger/trigger 'Manual' '' [] -> [out] @-280,0 200x64",
                     "a tool/tool 'a' 'shell.run' [in] -> [out] @0,0 220x72",
                     "b condition/logic 'b' 'if x' [in] -> [out,then,else] @300,0 220x72",
                     "c notify/output 'c' 'hi' [in] -> [out] @600,0 220x72"}));
    EXPECT_EQ(lines(graph.edges), (Lines{"trigger:trigger:0->a: trigger:0.out -> a.in trigger ''",
                                         "dependency:a->b: a.out -> b.in dependency ''",
                                         "branch:b.then->c: b.then -> c.in branch 'then'"}));
    EXPECT_EQ(WorkflowGraph::project(document("  triggers: [manual]\n  steps: [{id: a, fail: x}]")),
              WorkflowGraph(document("  triggers: [manual]\n  steps: [{id: a, fail: x}]")));
}

TEST(WorkflowGraphTest, TriggersStartEveryRootStepNothingElseStarts) {
    const struct {
        const char* label;
        const char* spec;
        Lines edges;
    } rows[] = {
        {"nothing at all", "  steps: []\n", {}},
        {"steps without triggers", "  steps: [{id: a, fail: x}]\n", {}},
        {"two triggers, two entry steps, the first trigger's edges first",
         "  triggers: [manual, login]\n  steps: [{id: a, fail: x}, {id: b, fail: y}]\n",
         {"trigger:trigger:0->a: trigger:0.out -> a.in trigger ''",
          "trigger:trigger:0->b: trigger:0.out -> b.in trigger ''",
          "trigger:trigger:1->a: trigger:1.out -> a.in trigger ''",
          "trigger:trigger:1->b: trigger:1.out -> b.in trigger ''"}},
        {"needs, a branch target and a handler are not entry steps",
         R"(  triggers: [manual]
  steps:
    - {id: a, fail: x, onError: h}
    - {id: b, fail: x, needs: [a]}
    - {id: c, if: x, then: [d]}
    - {id: d, fail: x}
    - {id: h, fail: x}
)",
         {"trigger:trigger:0->a: trigger:0.out -> a.in trigger ''",
          "trigger:trigger:0->c: trigger:0.out -> c.in trigger ''",
          "error:a->h: a.error -> h.in error 'on error'",
          "dependency:a->b: a.out -> b.in dependency ''",
          "branch:c.then->d: c.then -> d.in branch 'then'"}},
    };
    for (const auto& row : rows) {
        const WorkflowGraph graph(document(row.spec));
        EXPECT_EQ(lines(graph.edges), row.edges) << row.label;
    }
}

TEST(WorkflowGraphTest, DrawsOnlyReferencesWithinOneList) {
    const WorkflowGraph graph(document(R"(  steps:
    - {id: a, fail: x, needs: [a, ghost, inner], onError: h}
    - id: route
      switch: x
      cases: [{value: 1, steps: [a, route]}, {value: x, steps: [ghost]}]
      default: [b]
    - {id: b, if: x, then: [inner], else: [a], onError: a}
    - id: each
      foreach: [1]
      steps: [{id: inner, fail: x, needs: [a]}]
  onError:
    - {id: h, notify: failed}
    - id: cleanup
      foreach: [1]
      steps: [{id: deep, tool: shell.run}]
)"));
    EXPECT_EQ(lines(graph.edges),
              (Lines{"branch:route.case:0->a: route.case:0 -> a.in branch '1'",
                     "branch:route.default->b: route.default -> b.in branch 'default'",
                     "branch:b.else->a: b.else -> a.in branch 'else'",
                     "error:b->a: b.error -> a.in error 'on error'"}));
    const auto* a = graph.node("a");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(graph_testing::ports(a->outputs), "out,error=on error")
        << "a handler in another list still gives the port";
    EXPECT_EQ(a->category, WorkflowGraph::Category::error) << "b names it as handler";
    EXPECT_EQ(graph_testing::ports(graph.node("route")->outputs), "out,case:0=1,case:1=x,default");
    EXPECT_EQ(graph.node("h")->category, WorkflowGraph::Category::error);
    EXPECT_EQ(graph.node("cleanup")->category, WorkflowGraph::Category::error);
    EXPECT_EQ(graph.node("deep")->category, WorkflowGraph::Category::tool)
        << "a body nested in the handler list keeps its kind's category";
    EXPECT_EQ(graph.node("deep")->parentID, "cleanup");
    EXPECT_EQ(graph.node("h")->parentID, std::nullopt);
    EXPECT_EQ(graph.node("ghost"), nullptr);
}

TEST(WorkflowGraphTest, NestedNodesCarryTheirContainerAndStoredPositionsWin) {
    const WorkflowGraph graph(document(R"(  triggers: [manual, login]
  steps:
    - id: fan
      name: Fan out
      parallel:
        - {name: left, steps: [{id: l1, fail: x}]}
        - {name: right, steps: [{id: r1, fail: x}, {id: r2, fail: x}]}
    - id: each
      foreach: [1]
      steps: [{id: body, fail: x}]
  layout:
    r2: {x: 5, y: 6}
    trigger:1: {x: -1, y: -2}
)"));
    EXPECT_EQ(lines(graph.nodes),
              (Lines{"trigger:0 trigger/trigger 'Manual' '' [] -> [out] @-280,0 200x64",
                     "trigger:1 trigger/trigger 'Login' '' [] -> [out] @-1,-2 200x64",
                     "fan parallel/parallelism 'Fan out' '2 branches' [in] -> [out,body] @0,0 "
                     "268x244 container",
                     "each foreach/logic 'each' 'for each item in [1]' [in] -> [out,body] @0,276 "
                     "268x140 container",
                     "l1 fail/control 'l1' 'x' [in] -> [out] @24,44 220x72 <fan/left>",
                     "r1 fail/control 'r1' 'x' [in] -> [out] @24,148 220x72 <fan/right>",
                     "r2 fail/control 'r2' 'x' [in] -> [out] @5,6 220x72 <fan/right>",
                     "body fail/control 'body' 'x' [in] -> [out] @24,44 220x72 <each>"}));
    EXPECT_EQ(lines(graph.children("fan")).size(), 3u);
    EXPECT_TRUE(graph.children("l1").empty());
    EXPECT_TRUE(graph.children("nowhere").empty());
}

TEST(WorkflowGraphTest, SubtitlesSummariseEachKind) {
    const std::string longCondition(100, 'c');
    const auto doc = document(R"(  steps:
    - {id: tool, tool: filesystem.list}
    - {id: profile, agent: writer}
    - {id: inline, agent: {instructions: hi}}
    - {id: route, switch: "${{ params.mode }}"}
    - {id: each, foreach: "${{ params.files }}", as: file, steps: []}
    - {id: one, parallel: [{name: a, steps: []}]}
    - {id: none, parallel: []}
    - {id: poll, while: busy, maxIterations: 3, steps: []}
    - {id: ask, approval: "Send?\nreally"}
    - {id: wait, delay: 2.5}
    - {id: waitx, delay: "${{ vars.pause }}"}
    - {id: assign, set: {b: 1, a: 2}}
    - {id: empty, set: {}}
    - {id: shape, transform: "\n\n  first\nsecond"}
    - {id: check, verify: [{truthy: true}]}
    - {id: checks, verify: [{truthy: true}, {truthy: false}]}
    - {id: sub, subworkflow: cleanup}
    - {id: tell, notify: Done}
    - {id: stop, fail: Nothing}
    - {id: out, output: {z: 1, a: 2}, artifacts: [r.md, a.md]}
)");
    Lines subtitles;
    for (const auto& step : doc.spec.steps)
        subtitles.push_back(step.id + ": " + WorkflowGraph::subtitle(step));
    EXPECT_EQ(subtitles, (Lines{"tool: filesystem.list",
                                "profile: writer",
                                "inline: inline agent",
                                "route: switch ${{ params.mode }}",
                                "each: for each file in ${{ params.files }}",
                                "one: 1 branch",
                                "none: 0 branches",
                                "poll: while busy (max 3)",
                                "ask: Send?",
                                "wait: 2.5 s",
                                "waitx: ${{ vars.pause }} s",
                                "assign: a, b",
                                "empty: ",
                                "shape:   first",
                                "check: 1 assertion",
                                "checks: 2 assertions",
                                "sub: cleanup",
                                "tell: Done",
                                "stop: Nothing",
                                "out: a, z, r.md, a.md"}));

    WorkflowStep condition{.id = "c", .kind = ConditionStep{longCondition, {}, {}}};
    const auto cut = WorkflowGraph::subtitle(condition);
    EXPECT_EQ(cut, "if " + std::string(76, 'c') + "…");
}

TEST(WorkflowGraphTest, ShortKeepsTheFirstLineWithinEightyCharacters) {
    const struct {
        std::string text;
        std::string expected;
    } rows[] = {
        {"", ""},
        {"\n\n", ""},
        {"\nfirst\nsecond", "first"},
        {std::string(80, 'x'), std::string(80, 'x')},
        {std::string(81, 'x'), std::string(79, 'x') + "…"},
        // Characters, not bytes: 81 accented letters (two bytes each) are cut too.
        {[] {
             std::string text;
             for (int i = 0; i < 81; ++i)
                 text += "é";
             return text;
         }(),
         [] {
             std::string text;
             for (int i = 0; i < 79; ++i)
                 text += "é";
             return text + "…";
         }()},
    };
    for (const auto& row : rows)
        EXPECT_EQ(WorkflowGraph::short_(row.text), row.expected) << row.text;
}

TEST(WorkflowGraphTest, TriggerTitlesAndSubtitles) {
    const auto doc = document(R"(  triggers:
    - {type: schedule, cron: "0 9 * * *"}
    - {type: schedule, cron: "0 9 * * *", timezone: Europe/Paris}
    - {type: once, at: 2025-01-01T09:00:00Z}
    - {type: interval, seconds: 30}
    - {type: interval, seconds: 2.5}
    - {type: fileChange, path: ~/Downloads}
    - {type: fileChange, path: ~/Downloads, glob: "*.pdf"}
    - {type: appLaunch, bundleID: org.gnome.Calculator}
    - manual
    - login
)");
    Lines shown;
    for (const auto& node : WorkflowGraph(doc).nodes)
        shown.push_back(node.title + ": " + node.subtitle);
    EXPECT_EQ(shown,
              (Lines{"Schedule: 0 9 * * *", "Schedule: 0 9 * * * (Europe/Paris)",
                     "Once: 2025-01-01T09:00:00Z", "Interval: every 30 s", "Interval: every 2.5 s",
                     "File change: ~/Downloads", "File change: ~/Downloads/*.pdf",
                     "App launch: org.gnome.Calculator", "Manual: ", "Login: "}));
}

TEST(WorkflowGraphTest, CategoriesAndEdgeKindsConvertToTheirValues) {
    for (auto category : allWorkflowGraphCategories)
        EXPECT_EQ(graphCategoryFromRawValue(rawValue(category)), category);
    for (auto kind : allWorkflowGraphEdgeKinds)
        EXPECT_EQ(graphEdgeKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(rawValue(WorkflowGraph::Category::parallelism), "parallelism");
    EXPECT_EQ(graphCategoryFromRawValue("Tool"), std::nullopt);
    EXPECT_EQ(graphEdgeKindFromRawValue("edge"), std::nullopt);

    const auto doc = document(R"(  steps:
    - {id: a, tool: t}
    - {id: b, agent: p}
    - {id: c, if: x}
    - {id: d, parallel: []}
    - {id: e, set: {}}
    - {id: f, verify: []}
    - {id: g, approval: x}
    - {id: h, delay: 1}
    - {id: i, output: {}}
    - {id: j, subworkflow: w}
)");
    std::string categories;
    for (const auto& step : doc.spec.steps)
        categories += std::string(rawValue(WorkflowGraph::category(step.kind))) + " ";
    EXPECT_EQ(categories, "tool agent logic parallelism data data control control output logic ");
}

} // namespace
} // namespace tarq::workflow
