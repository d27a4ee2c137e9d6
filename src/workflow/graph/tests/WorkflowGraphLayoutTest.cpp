#include "workflow/graph/WorkflowGraph.h"

#include "workflow/graph/tests/GraphTesting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>
#include <map>
#include <string>

namespace tarq::workflow {
namespace {

using graph_testing::document;
using graph_testing::position;

// "id@x,y" for the listed ids, from the positions the layout computed.
std::string placed(const WorkflowGraph::Layout& layout, const std::vector<std::string>& ids) {
    std::vector<std::string> parts;
    for (const auto& id : ids) {
        auto found = layout.positions.find(id);
        parts.push_back(found == layout.positions.end() ? id + "@-"
                                                        : id + "@" + position(found->second));
    }
    return fmt::format("{}", fmt::join(parts, " "));
}

std::string sized(const WorkflowGraph::Layout& layout, const std::string& id) {
    const auto& size = layout.sizes.at(id);
    return fmt::format("{}x{}", size.w, size.h);
}

TEST(WorkflowGraphLayoutTest, PlacesStepsInColumnsByTheirLongestChain) {
    const struct {
        const char* label;
        const char* spec;
        std::vector<std::string> ids;
        std::string expected;
    } rows[] = {
        {"independent steps share column 0",
         "  steps: [{id: a, fail: x}, {id: b, fail: x}, {id: c, fail: x}]\n",
         {"a", "b", "c"},
         "a@0,0 b@0,104 c@0,208"},
        {"a chain",
         "  steps: [{id: a, fail: x}, {id: b, fail: x, needs: [a]}, {id: c, fail: x, needs: "
         "[b]}]\n",
         {"a", "b", "c"},
         "a@0,0 b@300,0 c@600,0"},
        {"the deepest predecessor decides",
         R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x, needs: [a]}
    - {id: c, fail: x, needs: [b]}
    - {id: d, fail: x, needs: [a, c]}
)",
         {"d"},
         "d@900,0"},
        {"branch targets and handlers sit right of the step that routes to them",
         R"(  steps:
    - {id: check, if: x, then: [yes], else: [no], onError: h}
    - {id: yes, fail: x}
    - {id: no, fail: x}
    - {id: h, fail: x}
    - {id: route, switch: x, cases: [{value: 1, steps: [one]}], default: [other]}
    - {id: one, fail: x}
    - {id: other, fail: x}
)",
         {"check", "yes", "no", "h", "route", "one", "other"},
         "check@0,0 yes@300,0 no@300,104 h@300,208 route@0,104 one@300,312 other@300,416"},
        {"a cycle is cut where the walk comes back: b left of a",
         "  steps: [{id: a, fail: x, needs: [b]}, {id: b, fail: x, needs: [a]}]\n",
         {"a", "b"},
         "a@300,0 b@0,0"},
        {"references outside the list and to the step itself are ignored",
         R"(  steps:
    - {id: a, fail: x, needs: [a, inner, ghost]}
    - {id: each, foreach: [1], steps: [{id: inner, fail: x, needs: [a]}]}
)",
         {"a", "each", "inner"},
         "a@0,0 each@0,104 inner@24,44"},
        {"a column is as wide as its widest step",
         R"(  steps:
    - {id: each, foreach: [1], steps: []}
    - {id: leaf, fail: x}
    - {id: next, fail: x, needs: [leaf]}
)",
         {"each", "leaf", "next"},
         "each@0,0 leaf@0,172 next@348,0"},
    };
    for (const auto& row : rows) {
        const auto layout = WorkflowGraph::compute(document(row.spec), {});
        EXPECT_EQ(placed(layout, row.ids), row.expected) << row.label;
    }
}

// Runs `body` on a thread with a 256 KiB stack, as a worker with a small
// stack would, and waits for it.
void onSmallStack(const std::function<void()>& body) {
    pthread_attr_t attributes;
    ASSERT_EQ(pthread_attr_init(&attributes), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attributes, 256 * 1024), 0);
    pthread_t thread;
    auto run = [](void* argument) -> void* {
        (*static_cast<const std::function<void()>*>(argument))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attributes, run, const_cast<std::function<void()>*>(&body)),
              0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
}

TEST(WorkflowGraphLayoutTest, ALongChainListedBackwardsFitsASmallStack) {
    // s0 needs s1, s1 needs s2, ...: the first step's depth is the whole chain.
    constexpr int count = 5'000;
    WorkflowDocument doc;
    for (int i = 0; i < count; ++i) {
        WorkflowStep step{.id = fmt::format("s{}", i), .kind = FailStep{"x"}};
        if (i + 1 < count)
            step.needs = {fmt::format("s{}", i + 1)};
        doc.spec.steps.push_back(std::move(step));
    }
    std::string placedEnds;
    onSmallStack([&] {
        placedEnds = placed(WorkflowGraph::compute(doc, {}), {"s0", fmt::format("s{}", count - 1)});
    });
    EXPECT_EQ(placedEnds, fmt::format("s0@{},0 s{}@0,0", 300.0 * (count - 1), count - 1));
}

TEST(WorkflowGraphLayoutTest, ContainersEncloseTheirLanes) {
    const auto layout = WorkflowGraph::compute(document(R"(  steps:
    - {id: each, foreach: [1], steps: [{id: body, fail: x}]}
    - id: fan
      parallel:
        - {name: left, steps: [{id: l1, fail: x}]}
        - {name: right, steps: [{id: r1, fail: x}]}
    - {id: bare, parallel: []}
    - {id: hollow, foreach: [1], steps: []}
    - {id: poll, while: x, maxIterations: 2, steps: [{id: p1, fail: x}, {id: p2, fail: x, needs: [p1]}]}
)"),
                                               {});
    EXPECT_EQ(sized(layout, "each"), "268x140");
    EXPECT_EQ(placed(layout, {"body", "l1", "r1", "p1", "p2"}),
              "body@24,44 l1@24,44 r1@24,148 p1@24,44 p2@324,44");
    EXPECT_EQ(sized(layout, "fan"), "268x244");
    EXPECT_EQ(sized(layout, "bare"), "268x140");
    EXPECT_EQ(sized(layout, "hollow"), "268x140");
    EXPECT_EQ(sized(layout, "poll"), "568x140");
    EXPECT_EQ(sized(layout, "body"), "220x72");
}

TEST(WorkflowGraphLayoutTest, StoredPositionsWidenExtentsWithoutMovingComputedOnes) {
    const auto doc = document(R"(  triggers: [manual, login]
  steps:
    - {id: each, foreach: [1], steps: [{id: body, fail: x}]}
    - {id: b, fail: x}
  onError: [{id: h, fail: x}]
  layout:
    body: {x: 400, y: 300}
    b: {x: 0, y: 900}
    trigger:0: {x: 7, y: 7}
)");
    const auto layout = WorkflowGraph::compute(doc, doc.spec.layout);
    EXPECT_EQ(sized(layout, "each"), "644x396");
    EXPECT_EQ(placed(layout, {"body", "b", "h", "trigger:0", "trigger:1"}),
              "body@24,44 b@0,428 h@0,1052 trigger:0@-280,0 trigger:1@-280,96")
        << "b's stored bottom 972 pushes the handlers to 1052; triggers keep their column";

    const auto plain = WorkflowGraph::compute(doc, {});
    EXPECT_EQ(placed(plain, {"b", "h"}), "b@0,172 h@0,324") << "main flow bottom 244";
    EXPECT_EQ(WorkflowGraph::autoLayout(doc), plain.positions);
}

TEST(WorkflowGraphLayoutTest, HandlerListSitsBelowTheMainFlowOrAtTheOrigin) {
    const auto below = WorkflowGraph::compute(document(R"(  steps:
    - {id: a, fail: x}
    - {id: b, fail: x}
  onError: [{id: h, fail: x}]
)"),
                                              {});
    EXPECT_EQ(placed(below, {"h"}), "h@0,256") << "root bottom 176";
    const auto alone =
        WorkflowGraph::compute(document("  steps: []\n  onError: [{id: h, fail: x}]\n"), {});
    EXPECT_EQ(placed(alone, {"h"}), "h@0,0");
}

TEST(WorkflowGraphLayoutTest, ApplyingAutoLayoutStoresEveryStepAndNoTrigger) {
    const auto doc = document(R"(  triggers: [manual]
  steps:
    - {id: a, fail: x}
    - {id: each, foreach: [1], needs: [a], steps: [{id: inner, fail: x}]}
  layout:
    a: {x: 50, y: 50}
    trigger:0: {x: 1, y: 1}
    gone: {x: 3, y: 3}
)");
    const auto laid = applyingAutoLayout(doc);
    std::map<std::string, std::string> stored;
    for (const auto& [id, at] : laid.spec.layout)
        stored[id] = position(at);
    EXPECT_EQ(stored, (std::map<std::string, std::string>{
                          {"a", "0,0"}, {"each", "300,0"}, {"inner", "24,44"}}));
    auto rest = laid;
    rest.spec.layout = doc.spec.layout;
    EXPECT_EQ(rest, doc) << "nothing but the layout changes";
}

} // namespace
} // namespace tarq::workflow
