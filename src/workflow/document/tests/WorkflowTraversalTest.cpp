#include "workflow/document/WorkflowDocument.h"

#include "workflow/document/tests/DecoderTesting.h"

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace tarq::workflow {

// "expr when = text" or "tmpl with.path = text".
static std::string describe(const WorkflowStepText& text) {
    return fmt::format("{} {} = {}", text.role == WorkflowTextRole::expression ? "expr" : "tmpl",
                       text.path, text.text);
}

static void PrintTo(const WorkflowStepText& text, std::ostream* out) {
    *out << describe(text);
}

namespace {

using Lines = std::vector<std::string>;

WorkflowDocument document(std::string_view specBody) {
    WorkflowDocument doc;
    doc.spec = testing::cleanSpec(specBody);
    return doc;
}

// One step decoded from the body of a one-step list, written at list indentation.
WorkflowStep onlyStep(std::string_view stepYAML) {
    auto steps = testing::cleanSpec(fmt::format("  steps:\n{}", stepYAML)).steps;
    EXPECT_EQ(steps.size(), 1u) << stepYAML;
    return steps.empty() ? WorkflowStep{} : steps.front();
}

Lines ids(const std::vector<WorkflowStep>& steps) {
    Lines out;
    for (const auto& step : steps)
        out.push_back(step.id);
    return out;
}

// "kind id path [steps] ^ancestors"
Lines scopeLines(const WorkflowDocument& doc) {
    Lines out;
    for (const auto& scope : doc.scopes()) {
        out.push_back(fmt::format("{} '{}' {} [{}] ^{}", rawValue(scope.kind), scope.id(),
                                  scope.path, fmt::join(ids(scope.steps), ","),
                                  fmt::join(scope.ancestors, ",")));
    }
    return out;
}

std::string locationLine(const WorkflowStepLocation& at) {
    return fmt::format("{} {} '{}' {} c={} b={} ^{} #{}", at.step.id, at.path, at.scopeID,
                       rawValue(at.scopeKind), at.containerID.value_or("-"),
                       at.branch.value_or("-"), fmt::join(at.ancestors, ","), at.index);
}

Lines textLines(const WorkflowStep& step) {
    Lines out;
    for (const auto& text : step.texts())
        out.push_back(describe(text));
    return out;
}

Lines textsOnly(const WorkflowStep& step) {
    Lines out;
    for (const auto& text : step.texts())
        out.push_back(text.text);
    return out;
}

// Every kind that nests lists, with handlers that nest too.
constexpr std::string_view kNested = R"(  steps:
    - {id: a, tool: t}
    - id: each
      foreach: [1]
      steps: [{id: x, approval: ok}, {id: y, approval: ok}]
    - id: fan
      parallel:
        - {name: left, steps: [{id: p, approval: ok}]}
        - name: right
          steps:
            - id: q
              while: "true"
              maxIterations: 2
              steps: [{id: r, approval: ok}]
    - {id: b, if: "true", then: [a], else: [each]}
  onError:
    - id: h
      foreach: "${{ vars.list }}"
      steps: [{id: hx, approval: ok}]
)";

TEST(WorkflowTraversalTest, ListsScopesDepthFirstWithHandlersLast) {
    const auto doc = document(kNested);
    EXPECT_EQ(scopeLines(doc), (Lines{
                                   "root '' spec.steps [a,each,fan,b] ^",
                                   "foreach 'each' spec.steps[1].steps [x,y] ^each",
                                   "parallel 'fan/left' spec.steps[2].parallel[0].steps [p] ^fan",
                                   "parallel 'fan/right' spec.steps[2].parallel[1].steps [q] ^fan",
                                   "loop 'q' spec.steps[2].parallel[1].steps[0].steps [r] ^fan,q",
                                   "onError '!onError' spec.onError [h] ^",
                                   "foreach 'h' spec.onError[0].steps [hx] ^h",
                               }));
    Lines locations;
    for (const auto& location : doc.allSteps())
        locations.push_back(locationLine(location));
    EXPECT_EQ(locations,
              (Lines{
                  "a spec.steps[0] '' root c=- b=- ^ #0",
                  "each spec.steps[1] '' root c=- b=- ^ #1",
                  "fan spec.steps[2] '' root c=- b=- ^ #2",
                  "b spec.steps[3] '' root c=- b=- ^ #3",
                  "x spec.steps[1].steps[0] 'each' foreach c=each b=- ^each #0",
                  "y spec.steps[1].steps[1] 'each' foreach c=each b=- ^each #1",
                  "p spec.steps[2].parallel[0].steps[0] 'fan/left' parallel c=fan b=left ^fan #0",
                  "q spec.steps[2].parallel[1].steps[0] 'fan/right' parallel c=fan b=right ^fan #0",
                  "r spec.steps[2].parallel[1].steps[0].steps[0] 'q' loop c=q b=- ^fan,q #0",
                  "h spec.onError[0] '!onError' onError c=- b=- ^ #0",
                  "hx spec.onError[0].steps[0] 'h' foreach c=h b=- ^h #0",
              }));
    // A scope carries its steps whole, nested ones included.
    const auto scopes = doc.scopes();
    EXPECT_EQ(scopes[0].steps, doc.spec.steps);
    EXPECT_EQ(doc.allSteps()[2].step, doc.spec.steps[2]);
}

TEST(WorkflowTraversalTest, ScopesAtTheEdges) {
    struct Case {
        const char* label;
        std::string body;
        Lines scopes;
    };
    const Case cases[] = {
        {"no steps", "  steps: []\n", {"root '' spec.steps [] ^"}},
        {"empty handler list adds nothing",
         "  steps: [{id: a, tool: t}]\n  onError: []\n",
         {"root '' spec.steps [a] ^"}},
        {"empty bodies still form scopes; no branches form none",
         R"(  steps:
    - {id: each, foreach: [], steps: []}
    - {id: spin, while: "false", maxIterations: 1, steps: []}
    - {id: fan, parallel: []}
)",
         {"root '' spec.steps [each,spin,fan] ^", "foreach 'each' spec.steps[0].steps [] ^each",
          "loop 'spin' spec.steps[1].steps [] ^spin"}},
        {"branch names are joined without escaping",
         "  steps:\n    - {id: fan, parallel: [{name: a/b, steps: []}, {steps: []}]}\n",
         {"root '' spec.steps [fan] ^",
          "parallel 'fan/a/b' spec.steps[0].parallel[0].steps [] ^fan",
          "parallel 'fan/branch2' spec.steps[0].parallel[1].steps [] ^fan"}},
        {"handlers only",
         "  steps: []\n  onError: [{id: h, tool: t}]\n",
         {"root '' spec.steps [] ^", "onError '!onError' spec.onError [h] ^"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(scopeLines(document(c.body)), c.scopes) << c.label;

    const auto empty = document("  steps: []\n");
    EXPECT_TRUE(empty.allSteps().empty());
    EXPECT_EQ(empty.step("a"), std::nullopt);
    EXPECT_EQ(empty.locationOf(""), std::nullopt);
}

TEST(WorkflowTraversalTest, LookupTakesTheFirstStepInScopeOrder) {
    // "d" stands in a nested body before it stands in the root list; "n" in
    // two nested lists; "h" in a nested list and the handler list.
    const auto doc = document(R"(  steps:
    - id: outer
      foreach: [1]
      steps:
        - {id: d, tool: nested}
        - {id: inner, foreach: [1], steps: [{id: n, tool: deeper}]}
        - {id: n, tool: shallower}
    - {id: d, tool: root}
    - {id: spin, while: "true", maxIterations: 1, steps: [{id: h, tool: body}]}
  onError: [{id: h, tool: handler}]
)");
    struct Case {
        const char* id;
        std::string tool;
        std::string path;
    };
    const Case cases[] = {
        {"d", "root", "spec.steps[1]"},
        {"n", "shallower", "spec.steps[0].steps[2]"},
        {"h", "body", "spec.steps[2].steps[0]"},
    };
    for (const auto& c : cases) {
        const auto step = doc.step(c.id);
        ASSERT_TRUE(step) << c.id;
        EXPECT_EQ(std::get<ToolStep>(step->kind).tool, c.tool) << c.id;
        EXPECT_EQ(doc.locationOf(c.id)->path, c.path) << c.id;
    }
    EXPECT_EQ(doc.step("missing"), std::nullopt);

    const auto deep = document(R"(  steps:
    - id: spin
      while: "true"
      maxIterations: 1
      steps:
        - id: fan
          parallel:
            - {steps: []}
            - {name: two, steps: [{id: t, approval: ok}]}
)");
    EXPECT_EQ(locationLine(*deep.locationOf("t")), "t spec.steps[0].steps[0].parallel[1].steps[0] "
                                                   "'fan/two' parallel c=fan b=two ^spin,fan #0");
}

TEST(WorkflowTraversalTest, ScopeKindsAndIDs) {
    for (const auto kind : allWorkflowScopeKinds)
        EXPECT_EQ(scopeKindFromRawValue(rawValue(kind)), kind);
    EXPECT_EQ(scopeKindFromRawValue("Root"), std::nullopt);
    EXPECT_EQ(scopeKindFromRawValue(""), std::nullopt);

    using Kind = WorkflowScope::Kind;
    EXPECT_EQ((WorkflowScope{Kind::root, {}, {}, "spec.steps", {}, {}}).id(), "");
    EXPECT_EQ((WorkflowScope{Kind::onError, {}, {}, "spec.onError", {}, {}}).id(), "!onError");
    EXPECT_EQ((WorkflowScope{Kind::loop, "spin", {}, "", {}, {}}).id(), "spin");
    EXPECT_EQ((WorkflowScope{Kind::parallel, "fan", "left", "", {}, {}}).id(), "fan/left");
    EXPECT_EQ((WorkflowScope{Kind::parallel, {}, "left", "", {}, {}}).id(), "/left");
}

TEST(WorkflowTraversalTest, ChildListsOfContainers) {
    const auto doc = document(kNested);
    const auto fan = *doc.step("fan");
    EXPECT_TRUE(fan.isContainer());
    const auto children = fan.childScopes();
    ASSERT_EQ(children.size(), 2u);
    EXPECT_EQ(children[1].branch, "right");
    EXPECT_EQ(children[1].suffix, "parallel[1].steps");
    EXPECT_EQ(ids(children[1].steps), Lines{"q"});

    const auto each = *doc.step("each");
    EXPECT_TRUE(each.isContainer());
    ASSERT_EQ(each.childScopes().size(), 1u);
    EXPECT_EQ(each.childScopes()[0].branch, std::nullopt);
    EXPECT_EQ(each.childScopes()[0].suffix, "steps");
    EXPECT_TRUE(doc.step("q")->isContainer());
    // A condition names steps; it holds none.
    EXPECT_FALSE(doc.step("b")->isContainer());
    EXPECT_TRUE(doc.step("b")->childScopes().empty());
}

TEST(WorkflowTraversalTest, GatedAndReferencedStepIDs) {
    struct Case {
        const char* label;
        std::string step;
        Lines gated;
        Lines referenced;
    };
    const Case cases[] = {
        {"common fields first, repeats kept",
         "    - {id: s, needs: [a, b, a], onError: h, if: x, then: [c, d], else: [c]}\n",
         {"c", "d", "c"},
         {"a", "b", "a", "h", "c", "d", "c"}},
        {"switch cases in order, then default",
         "    - {id: s, switch: x, cases: [{value: 1, steps: [c1]}, {value: 2, steps: [c2, c3]}], "
         "default: [d]}\n",
         {"c1", "c2", "c3", "d"},
         {"c1", "c2", "c3", "d"}},
        {"foreach collects; its body is no reference",
         "    - {id: s, needs: [n], foreach: [1], collect: x, steps: [{id: x, needs: [n2], tool: "
         "t}]}\n",
         {},
         {"n", "x"}},
        {"verify names the steps that must succeed",
         "    - {id: s, verify: [{stepSucceeded: a}, {truthy: x}, {stepSucceeded: b}]}\n",
         {},
         {"a", "b"}},
        {"an agent's expectations are no references",
         "    - {id: s, agent: writer, objective: o, expect: [{stepSucceeded: a}]}\n",
         {},
         {}},
        {"other kinds name nothing", "    - {id: s, tool: t}\n", {}, {}},
    };
    for (const auto& c : cases) {
        const auto step = onlyStep(c.step);
        EXPECT_EQ(step.gatedStepIDs(), c.gated) << c.label;
        EXPECT_EQ(step.referencedStepIDs(), c.referenced) << c.label;
    }
}

TEST(WorkflowTraversalTest, TextsOfEveryKindWithRolesAndPaths) {
    struct Case {
        const char* label;
        std::string step;
        Lines texts;
    };
    const Case cases[] = {
        {"tool arguments walked deep",
         "    - {id: s, when: w, tool: t, with: {path: p, files: [f, 3, {deep: d, n: null}], on: "
         "true}}\n",
         {"expr when = w", "tmpl with.files[0] = f", "tmpl with.files[2].deep = d",
          "tmpl with.path = p"}},
        {"profile agent",
         "    - {id: s, agent: writer, objective: o, inputs: {k: v}}\n",
         {"tmpl objective = o", "tmpl inputs.k = v"}},
        {"inline agent and its expectations",
         "    - id: s\n      agent: {instructions: i, model: m/x, tools: [a.*]}\n      objective: "
         "o\n"
         "      expect: [{fileExists: e}, {stepSucceeded: z}, {dirNonEmpty: dir}]\n",
         {"tmpl agent.instructions = i", "tmpl objective = o", "tmpl expect[0].fileExists = e",
          "tmpl expect[2].dirNonEmpty = dir"}},
        {"condition", "    - {id: s, if: c, then: [a]}\n", {"expr if = c"}},
        {"switch",
         "    - {id: s, switch: o, cases: [{value: v, steps: [a]}, {value: 2}, {value: [x]}]}\n",
         {"expr switch = o", "tmpl cases[0].value = v", "tmpl cases[2].value[0] = x"}},
        {"foreach over an expression",
         "    - {id: s, foreach: e, as: it, steps: []}\n",
         {"expr foreach = e"}},
        {"foreach over a literal list",
         "    - {id: s, foreach: [a, 1, b], steps: []}\n",
         {"tmpl foreach[0] = a", "tmpl foreach[2] = b"}},
        {"parallel has none",
         "    - {id: s, when: w, parallel: [{steps: [{id: n, fail: x}]}]}\n",
         {"expr when = w"}},
        {"loop", "    - {id: s, while: c, maxIterations: 1, steps: []}\n", {"expr while = c"}},
        {"approval", "    - {id: s, approval: m}\n", {"tmpl approval = m"}},
        {"delay as an expression", "    - {id: s, delay: e}\n", {"expr delay = e"}},
        {"delay as a number", "    - {id: s, when: w, delay: 3}\n", {"expr when = w"}},
        {"set", "    - {id: s, set: {a: x, b: [y]}}\n", {"tmpl set.a = x", "tmpl set.b[0] = y"}},
        {"transform", "    - {id: s, transform: e, into: v}\n", {"expr transform = e"}},
        {"verify with every assertion",
         "    - id: s\n      verify:\n        - fileExists: a\n        - fileNonEmpty: b\n"
         "        - {fileContains: c, text: t}\n        - dirNonEmpty: d\n"
         "        - equals: [e1, [e2]]\n        - truthy: x\n        - truthy: [y]\n"
         "        - stepSucceeded: z\n",
         {"tmpl verify[0].fileExists = a", "tmpl verify[1].fileNonEmpty = b",
          "tmpl verify[2].fileContains = c", "tmpl verify[2].text = t",
          "tmpl verify[3].dirNonEmpty = d", "tmpl verify[4].equals[0] = e1",
          "tmpl verify[4].equals[1][0] = e2", "expr verify[5].truthy = x",
          "tmpl verify[6].truthy[0] = y"}},
        {"subworkflow", "    - {id: s, subworkflow: w, inputs: {k: v}}\n", {"tmpl inputs.k = v"}},
        {"notify with a title",
         "    - {id: s, notify: m, title: t}\n",
         {"tmpl notify = m", "tmpl title = t"}},
        {"fail", "    - {id: s, fail: m}\n", {"tmpl fail = m"}},
        {"output",
         "    - {id: s, output: {k: v}, artifacts: [a1, a2]}\n",
         {"tmpl output.k = v", "tmpl artifacts[0] = a1", "tmpl artifacts[1] = a2"}},
        {"keys are joined as they stand",
         "    - {id: s, tool: t, with: {\"a.b[0]\": x}}\n",
         {"tmpl with.a.b[0] = x"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(textLines(onlyStep(c.step)), c.texts) << c.label;
}

// Steps of every kind with texts in every place, for the rewriting walks.
constexpr std::string_view kEveryKind = R"(  steps:
    - {id: tool, when: w, tool: t, with: {path: p, list: [f, 3, {deep: d, flag: true, none: null}]}}
    - id: agent
      agent: {instructions: i, model: m/x, tools: [a.*]}
      objective: o
      inputs: {k: v}
      expect: [{fileContains: c, text: t}, {stepSucceeded: tool}]
    - {id: profile, agent: writer, objective: o}
    - {id: cond, if: c, then: [tool], else: [agent]}
    - {id: route, switch: o, cases: [{value: v, steps: [tool]}, {value: [x, 2]}], default: [cond]}
    - {id: each, foreach: [a, 1], collect: inner, steps: [{id: inner, needs: [tool], approval: m}]}
    - {id: overText, foreach: e, steps: []}
    - {id: spin, while: c, maxIterations: 1, steps: []}
    - {id: wait, delay: e}
    - {id: pause, delay: 2}
    - {id: assign, set: {a: x}}
    - {id: shape, transform: e, into: v}
    - id: check
      verify: [{equals: [e1, [e2, 1]]}, {truthy: x}, {truthy: [y]}, {stepSucceeded: tool}, {dirNonEmpty: d}]
    - {id: sub, subworkflow: w, inputs: {k: v}}
    - {id: tell, notify: m, title: t}
    - {id: stop, fail: m}
    - {id: out, output: {k: v}, artifacts: [a1]}
)";

TEST(WorkflowTraversalTest, TransformTextsRewritesExactlyTheTexts) {
    const auto original = document(kEveryKind);
    for (const auto& before : original.spec.steps) {
        auto step = before;
        std::vector<WorkflowStepText> visited;
        step.transformTexts(
            [&](const std::string& text, WorkflowTextRole role, const std::string& path) {
                visited.push_back({text, role, path});
                return text + "~";
            });
        EXPECT_EQ(visited, before.texts()) << before.id;
        auto expected = before.texts();
        for (auto& text : expected)
            text.text += "~";
        // Roles and paths stay: the shape around each text is kept.
        EXPECT_EQ(step.texts(), expected) << before.id;
        // Undoing the edit restores the step, so nothing else changed.
        step.transformTexts([](const std::string& text, WorkflowTextRole, const std::string&) {
            return text.substr(0, text.size() - 1);
        });
        EXPECT_EQ(step, before) << before.id;

        auto unchanged = before;
        unchanged.transformTexts([](const std::string& text, auto, const auto&) { return text; });
        EXPECT_EQ(unchanged, before) << before.id;
    }
}

TEST(WorkflowTraversalTest, TransformTextsKeepsKindsAndNonTextValues) {
    const auto doc = document(kEveryKind);
    const auto marked = [](const std::string& text, WorkflowTextRole, const std::string&) {
        return "X" + text;
    };
    auto tool = *doc.step("tool");
    tool.transformTexts(marked);
    EXPECT_EQ(
        std::get<ToolStep>(tool.kind).arguments.at("list"),
        JSONValue::array(
            {"Xf", 3, JSONValue::object({{"deep", "Xd"}, {"flag", true}, {"none", nullptr}})}));

    auto check = *doc.step("check");
    check.transformTexts(marked);
    EXPECT_EQ(std::get<VerifyStep>(check.kind).assertions,
              (std::vector<WorkflowAssertion>{
                  EqualsAssertion{"Xe1", JSONValue::array({"Xe2", 1})}, TruthyAssertion{"Xx"},
                  TruthyAssertion{JSONValue::array({"Xy"})}, StepSucceededAssertion{"tool"},
                  DirNonEmptyAssertion{"Xd"}}));

    auto agent = *doc.step("agent");
    agent.transformTexts(marked);
    EXPECT_EQ(std::get<AgentStep>(agent.kind).agent,
              AgentReference(InlineAgent{"Xi", "m/x", {"a.*"}}));

    auto pause = *doc.step("pause");
    int calls = 0;
    pause.transformTexts([&](const std::string& text, auto, const auto&) {
        ++calls;
        return text;
    });
    EXPECT_EQ(calls, 0);
}

TEST(WorkflowTraversalTest, TransformStepReferences) {
    const auto doc = document(kEveryKind);
    const auto dropAll = [](const std::string&) -> std::optional<std::string> {
        return std::nullopt;
    };

    // Every reference field empties; nothing else moves.
    for (const auto& before : doc.spec.steps) {
        auto step = before;
        std::vector<std::string> visited;
        step.transformStepReferences([&](const std::string& id) {
            visited.push_back(id);
            return std::optional<std::string>();
        });
        EXPECT_EQ(visited, before.referencedStepIDs()) << before.id;
        EXPECT_EQ(step.referencedStepIDs(), Lines{}) << before.id;
        // Texts stay; paths after a dropped assertion move up by one.
        EXPECT_EQ(textsOnly(step), textsOnly(before)) << before.id;
    }
    auto each = *doc.step("each");
    each.transformStepReferences(dropAll);
    EXPECT_EQ(std::get<ForeachStep>(each.kind).collect, std::nullopt);
    EXPECT_EQ(std::get<ForeachStep>(each.kind).steps,
              std::get<ForeachStep>(doc.step("each")->kind).steps)
        << "the body is not visited";

    auto check = *doc.step("check");
    check.transformStepReferences(dropAll);
    const auto& assertions = std::get<VerifyStep>(check.kind).assertions;
    ASSERT_EQ(assertions.size(), 4u);
    EXPECT_EQ(assertions[3], WorkflowAssertion(DirNonEmptyAssertion{"d"}))
        << "the others keep their order";

    auto agent = *doc.step("agent");
    agent.transformStepReferences(dropAll);
    EXPECT_EQ(agent, *doc.step("agent")) << "expectations are not visited";

    auto needy = onlyStep("    - {id: s, needs: [a, b, a, c], onError: a, approval: m}\n");
    needy.transformStepReferences([](const std::string& id) -> std::optional<std::string> {
        if (id == "a")
            return std::nullopt;
        return id + "2";
    });
    EXPECT_EQ(needy.needs, (Lines{"b2", "c2"}));
    EXPECT_EQ(needy.onError, std::nullopt);

    auto route = *doc.step("route");
    route.transformStepReferences([](const std::string& id) { return "R" + id; });
    EXPECT_EQ(route.referencedStepIDs(), (Lines{"Rtool", "Rcond"}));
    EXPECT_EQ(route.texts(), doc.step("route")->texts()) << "switch values are not references";
}

TEST(WorkflowTraversalTest, TransformEveryStepVisitsChildrenBeforeTheirContainer) {
    auto doc = document(kNested);
    Lines visited;
    doc.transformEveryStep([&](WorkflowStep& step) {
        visited.push_back(step.id);
        step.name = "seen";
    });
    EXPECT_EQ(visited, (Lines{"a", "x", "y", "each", "p", "r", "q", "fan", "b", "hx", "h"}));
    for (const auto& location : doc.allSteps())
        EXPECT_EQ(location.step.name, "seen") << location.step.id;

    // A list the body puts into a container is not walked again.
    auto emptied = document(kNested);
    visited.clear();
    emptied.transformEveryStep([&](WorkflowStep& step) {
        visited.push_back(step.id);
        if (auto* loop = std::get_if<ForeachStep>(&step.kind))
            loop->steps = {WorkflowStep{.id = "added", .kind = FailStep{"m"}}};
    });
    EXPECT_EQ(visited, (Lines{"a", "x", "y", "each", "p", "r", "q", "fan", "b", "hx", "h"}));
    EXPECT_EQ(emptied.locationOf("added")->path, "spec.steps[1].steps[0]");
}

TEST(WorkflowTraversalTest, TransformListContainingFindsTheFirstHoldingList) {
    const auto nested = R"(  steps:
    - id: spin
      while: "true"
      maxIterations: 1
      steps: [{id: d, tool: nested}, {id: only, tool: t}]
    - {id: d, tool: root}
  onError:
    - {id: h, foreach: [1], steps: [{id: hx, tool: t}]}
)";
    struct Case {
        const char* id;
        Lines handed;      // the list the body receives
        const char* scope; // where that list stands
    };
    const Case cases[] = {
        {"d", {"spin", "d"}, ""},
        {"only", {"d", "only"}, "spin"},
        {"h", {"h"}, "!onError"},
        {"hx", {"hx"}, "h"},
    };
    for (const auto& c : cases) {
        auto doc = document(nested);
        Lines handed;
        EXPECT_TRUE(doc.transformListContaining(c.id, [&](std::vector<WorkflowStep>& list) {
            handed = ids(list);
            std::reverse(list.begin(), list.end());
            list.push_back(WorkflowStep{.id = "new", .kind = FailStep{"m"}});
        })) << c.id;
        EXPECT_EQ(handed, c.handed) << c.id;
        Lines after(c.handed.rbegin(), c.handed.rend());
        after.push_back("new");
        for (const auto& scope : doc.scopes()) {
            if (scope.id() == c.scope) {
                EXPECT_EQ(ids(scope.steps), after) << c.id;
            }
        }
        EXPECT_EQ(doc.locationOf("new")->scopeID, c.scope) << c.id;
    }

    auto doc = document(nested);
    const auto before = doc;
    bool called = false;
    EXPECT_FALSE(doc.transformListContaining("missing", [&](auto&) { called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(doc, before);

    // Emptying a loop body keeps the loop.
    EXPECT_TRUE(doc.transformListContaining("only", [](auto& list) { list.clear(); }));
    EXPECT_EQ(std::get<LoopStep>(doc.step("spin")->kind).steps, std::vector<WorkflowStep>{});
    EXPECT_EQ(scopeLines(doc)[1], "loop 'spin' spec.steps[0].steps [] ^spin");
}

TEST(WorkflowTraversalTest, AFailingBodyLeavesTheDocumentAsItWas) {
    auto doc = document(kNested);
    const auto before = doc;
    const auto failing = [](auto& target) {
        target = {};
        throw std::runtime_error("refused");
    };
    try {
        doc.transformListContaining("r", [&](std::vector<WorkflowStep>& list) { failing(list); });
        ADD_FAILURE() << "the body's error was swallowed";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "refused");
    }
    EXPECT_EQ(doc, before);
    EXPECT_THROW(doc.transformStep("r", [&](WorkflowStep& step) { failing(step); }),
                 std::runtime_error);
    EXPECT_EQ(doc, before);
}

TEST(WorkflowTraversalTest, TransformStepChangesTheFirstStepWithTheID) {
    auto doc = document(R"(  steps:
    - {id: other, tool: t}
    - {id: twin, tool: first}
    - {id: twin, tool: second}
    - {id: each, foreach: [1], steps: [{id: inner, tool: t}]}
)");
    EXPECT_TRUE(doc.transformStep("twin", [](WorkflowStep& step) { step.name = "changed"; }));
    EXPECT_EQ(doc.spec.steps[1].name, "changed");
    EXPECT_EQ(doc.spec.steps[2].name, std::nullopt);

    EXPECT_TRUE(doc.transformStep("inner", [](WorkflowStep& step) { step.kind = FailStep{"m"}; }));
    EXPECT_EQ(std::get<ForeachStep>(doc.spec.steps[3].kind).steps[0].kind,
              WorkflowStepKind(FailStep{"m"}));

    const auto before = doc;
    EXPECT_FALSE(doc.transformStep("missing", [](WorkflowStep& step) { step.name = "x"; }));
    EXPECT_EQ(doc, before);
}

TEST(WorkflowTraversalTest, RenameStepRewritesIDsReferencesTextsAndLayout) {
    auto doc = document(R"(  steps:
    - {id: fetch, tool: t, with: {path: "${{ steps.fetch.output.path }}"}}
    - id: use
      needs: [fetch, other]
      onError: fetch
      when: "steps.fetch.ok && steps['fetch'].ok && steps.fetcher.ok"
      if: "${{ steps[\"fetch\"].output }}"
      then: [fetch]
    - id: fetch2
      foreach: "steps.fetch.output.items"
      collect: fetch
      steps:
        - {id: inner, notify: "got ${{ steps.fetch.output }} and fetch"}
    - {id: check, verify: [{stepSucceeded: fetch}, {truthy: "steps.fetch.ok"}]}
    - {id: broken, approval: "${{ steps.fetch. }}"}
    - id: fetch-branches
      parallel: [{name: fetch, steps: []}]
    - {id: other, tool: t}
  onError:
    - {id: h, fail: "failed after ${{ steps.fetch.error }}"}
  layout:
    fetch: {x: 1, y: 2}
    use: {x: 3, y: 4}
)");
    auto expected = doc;
    doc.renameStep("fetch", "load");

    expected.spec.steps[0].id = "load";
    std::get<ToolStep>(expected.spec.steps[0].kind).arguments["path"] =
        "${{ steps.load.output.path }}";
    auto& use = expected.spec.steps[1];
    use.needs = {"load", "other"};
    use.onError = "load";
    use.when = "steps.load.ok && steps['load'].ok && steps.fetcher.ok";
    std::get<ConditionStep>(use.kind) = {"${{ steps[\"load\"].output }}", {"load"}, {}};
    auto& fetch2 = std::get<ForeachStep>(expected.spec.steps[2].kind);
    fetch2.items = "steps.load.output.items";
    fetch2.collect = "load";
    std::get<NotifyStep>(fetch2.steps[0].kind).message = "got ${{ steps.load.output }} and fetch";
    std::get<VerifyStep>(expected.spec.steps[3].kind).assertions = {
        StepSucceededAssertion{"load"}, TruthyAssertion{"steps.load.ok"}};
    std::get<FailStep>(expected.spec.onError[0].kind).message =
        "failed after ${{ steps.load.error }}";
    expected.spec.layout = {{"load", {1, 2}}, {"use", {3, 4}}};
    EXPECT_EQ(doc, expected);

    const auto before = doc;
    doc.renameStep("load", "load");
    EXPECT_EQ(doc, before);
    doc.renameStep("absent", "x");
    EXPECT_EQ(doc, before);
}

} // namespace
} // namespace tarq::workflow
