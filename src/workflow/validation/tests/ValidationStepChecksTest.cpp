#include "workflow/validation/Validation.h"

#include "workflow/validation/tests/ValidatorTesting.h"

#include <gtest/gtest.h>

namespace tarq::workflow {
namespace {

using testing::expectValidation;

TEST(ValidationStepChecksTest, TimeLimitAndRetry) {
    expectValidation({
        {"time limit not positive",
         "  steps: [{id: a, approval: ok, timeoutSeconds: -1}]\n",
         {"error invalid-value [a] spec.steps[0].timeoutSeconds | timeoutSeconds must be "
          "positive"}},
        {"two retry errors and no warning below two attempts",
         R"y(  permissions: {filesystem: {write: [/tmp]}}
  steps:
    - id: a
      tool: filesystem.write
      with: {path: /tmp/x, content: c}
      retry: {maxAttempts: 0, backoffMultiplier: 0.5}
)y",
         {"error invalid-value [a] spec.steps[0].retry.maxAttempts | retry.maxAttempts must be at "
          "least 1",
          "error invalid-value [a] spec.steps[0].retry | retry.backoffSeconds must be ≥ 0 and "
          "retry.backoffMultiplier ≥ 1"}},
        {"reasons a retry is not carried out",
         R"y(  permissions: {filesystem: {read: [/tmp], write: [/tmp]}, notifications: true}
  steps:
    - {id: w, tool: filesystem.write, with: {path: /tmp/x, content: c}, retry: {maxAttempts: 3}}
    - {id: r, tool: filesystem.read, with: {path: /tmp/x}, retry: {maxAttempts: 3}}
    - {id: u, tool: nope.tool, retry: {maxAttempts: 3}}
    - {id: f, foreach: [1], steps: [{id: x, approval: ok}], retry: {maxAttempts: 2}}
    - {id: n, notify: hi, retry: {maxAttempts: 2}}
    - {id: forced, notify: hi, retry: {maxAttempts: 2, force: true}}
    - {id: s, set: {v: 1}, retry: {maxAttempts: 2}}
)y",
         {"warning retry-not-idempotent [w] spec.steps[0].retry | retry will not happen: tool "
          "'filesystem.write' is not idempotent; set retry.force: true to accept repeated side "
          "effects",
          "error unknown-tool [u] spec.steps[2].tool | unknown tool 'nope.tool'",
          "warning retry-not-idempotent [f] spec.steps[3].retry | retry will not happen: "
          "container steps are not retried as a whole; set retry.force: true to accept repeated "
          "side effects",
          "warning retry-not-idempotent [n] spec.steps[4].retry | retry will not happen: "
          "notifications are not idempotent; set retry.force: true to accept repeated side "
          "effects"}},
    });
}

TEST(ValidationStepChecksTest, NotifyRetryNeedsTheNotificationToolInTheCatalogue) {
    const auto doc = testing::validDocument("  permissions: {notifications: true}\n  steps: [{id: "
                                            "n, notify: hi, retry: {maxAttempts: 2}}]\n");
    EXPECT_EQ(testing::validate(doc, {}), testing::Lines{});
}

TEST(ValidationStepChecksTest, ErrorHandlers) {
    expectValidation({
        {"own handler, missing handler, and a handler that breaks all three rules",
         R"y(  steps:
    - {id: a, approval: ok, onError: a}
    - {id: b, approval: ok, onError: nowhere}
    - {id: c, approval: ok, onError: h}
    - {id: g, if: "1 == 1", then: [h]}
    - {id: h, approval: ok, needs: [a], onError: b}
    - {id: d, approval: ok, onError: cleanup}
  onError: [{id: cleanup, approval: ok}]
)y",
         {"error invalid-handler [a] spec.steps[0].onError | a step cannot be its own onError "
          "handler",
          "error invalid-handler [b] spec.steps[1].onError | onError names 'nowhere', which is not "
          "a step of the same list",
          "error invalid-handler [c] spec.steps[2].onError | handler step 'h' must not declare "
          "'needs': it only runs when a step routes an error to it",
          "error invalid-handler [c] spec.steps[2].onError | handler step 'h' is also listed in a "
          "condition/switch branch",
          "warning invalid-handler [c] spec.steps[2].onError | handler step 'h' has its own "
          "onError; handlers are not chained",
          "warning invalid-handler [h] spec.steps[4].onError | handler step 'b' has its own "
          "onError; handlers are not chained",
          "error invalid-handler [d] spec.steps[5].onError | onError names 'cleanup', which is not "
          "a step of the same list"}},
    });
}

TEST(ValidationStepChecksTest, AgentSteps) {
    expectValidation({
        {"inline agent fields, objective and expectations; a profile that does not exist",
         R"y(  budget: {maxProviderCostUSD: 1}
  steps:
    - id: helper
      agent: {instructions: " \n", model: claude, tools: ["*", filesystem.read, git.*, web.*, nothing]}
      objective: "  "
      expect: [{fileExists: /tmp/x}, {stepSucceeded: helper}, {truthy: 1}]
    - {id: named, agent: stranger, objective: go, retry: {maxAttempts: 2}}
    - {id: known, agent: writer, objective: go}
    - id: models
      agent: {instructions: go, model: "a//"}
      objective: go
)y",
         {"error missing-field [helper] spec.steps[0].agent.instructions | inline agent "
          "instructions are empty",
          "error invalid-model [helper] spec.steps[0].agent.model | model 'claude' must be "
          "written provider/model, for example anthropic/claude-sonnet-4-5",
          "warning unknown-tool [helper] spec.steps[0].agent.tools[3] | agent tool pattern "
          "'web.*' matches no known tool",
          "warning unknown-tool [helper] spec.steps[0].agent.tools[4] | agent tool pattern "
          "'nothing' matches no known tool",
          "warning missing-objective [helper] spec.steps[0] | agent step has no objective",
          "error invalid-assertion [helper] spec.steps[0].expect[1] | agent 'expect' only "
          "supports fileExists, fileNonEmpty, fileContains and dirNonEmpty",
          "error invalid-assertion [helper] spec.steps[0].expect[2] | agent 'expect' only "
          "supports fileExists, fileNonEmpty, fileContains and dirNonEmpty",
          "warning retry-not-idempotent [named] spec.steps[1].retry | retry will not happen: "
          "agent steps are not idempotent; set retry.force: true to accept repeated side effects",
          "error unknown-agent [named] spec.steps[1].agent | unknown agent profile 'stranger'",
          "error invalid-model [models] spec.steps[3].agent.model | model 'a//' must be written "
          "provider/model, for example anthropic/claude-sonnet-4-5"}},
    });
}

TEST(ValidationStepChecksTest, ConditionAndSwitch) {
    expectValidation({
        {"empty and ambiguous branches, empty and repeated cases",
         R"y(  steps:
    - {id: c, if: "1 == 1"}
    - {id: d, if: "1 == 1", then: [y, x, x], else: [x, y]}
    - {id: x, approval: ok}
    - {id: y, approval: ok}
    - {id: s, switch: "1", cases: []}
    - id: t
      switch: "1"
      cases: [{value: 1, steps: []}, {value: "1", steps: []}, {value: 1.0, steps: []}, {value: 1, steps: []}]
    - id: u
      switch: "1"
      cases: [{value: a, steps: []}, {value: a, steps: []}, {value: a, steps: []}]
)y",
         {"warning empty-branches [c] spec.steps[0] | condition gates no step (both 'then' and "
          "'else' are empty)",
          "warning ambiguous-branch [d] spec.steps[1] | steps x, y are in both 'then' and "
          "'else' and will always run",
          "warning empty-branches [s] spec.steps[4].cases | switch has no cases",
          "warning duplicate-case [t] spec.steps[5].cases[3] | case value 1 appears twice; only "
          "the first one can match",
          "warning duplicate-case [u] spec.steps[6].cases[1] | case value \"a\" appears twice; "
          "only the first one can match",
          "warning duplicate-case [u] spec.steps[6].cases[2] | case value \"a\" appears twice; "
          "only the first one can match"}},
    });
}

TEST(ValidationStepChecksTest, ContainerSteps) {
    expectValidation({
        {"foreach, parallel and loop fields",
         R"y(  variables: {go: true}
  steps:
    - {id: f, foreach: [1], as: index, concurrency: 0, collect: elsewhere, steps: []}
    - {id: g, foreach: [1], as: my-item, collect: gx, steps: [{id: gx, approval: ok}]}
    - {id: h, foreach: [1], as: item_2, steps: [{id: hx, approval: ok}]}
    - id: p
      parallel: [{name: a, steps: []}, {name: a, steps: [{id: px, approval: ok}]}]
    - {id: q, parallel: []}
    - {id: l, while: " ${{ true }}\t", maxIterations: 0, steps: []}
    - {id: m, while: "${{ vars.go }}", maxIterations: 10001, steps: [{id: mx, approval: ok}]}
    - {id: n, while: "${{true}}", maxIterations: 10000, steps: [{id: nx, approval: ok}]}
    - {id: o, while: "true\n", maxIterations: 1, steps: [{id: ox, approval: ok}]}
)y",
         {"error invalid-value [f] spec.steps[0].concurrency | foreach concurrency must be at "
          "least 1",
          "error invalid-value [f] spec.steps[0].as | 'as: index' is not a usable variable name",
          "error unknown-step-reference [f] spec.steps[0].collect | 'collect' names 'elsewhere', "
          "which is not a step of this foreach body",
          "warning empty-body [f] spec.steps[0].steps | foreach has no body steps",
          "error invalid-value [g] spec.steps[1].as | 'as: my-item' is not a usable variable name",
          "warning empty-body [p] spec.steps[3].parallel[0].steps | parallel branch 'a' has no "
          "steps",
          "error duplicate-branch [p] spec.steps[3].parallel[1].name | parallel branch name 'a' "
          "is used twice",
          "warning empty-body [q] spec.steps[4].parallel | parallel has no branches",
          "error unbounded-loop [l] spec.steps[5].maxIterations | 'while' needs maxIterations ≥ 1 "
          "(got 0); loops are always bounded",
          "warning empty-body [l] spec.steps[5].steps | loop has no body steps",
          "warning unbounded-loop [l] spec.steps[5].while | the loop condition is constant; the "
          "loop will always run maxIterations times and then fail",
          "warning unbounded-loop [m] spec.steps[6].maxIterations | maxIterations of 10001 is "
          "effectively unbounded",
          "warning unbounded-loop [n] spec.steps[7].while | the loop condition is constant; the "
          "loop will always run maxIterations times and then fail"}},
    });
}

TEST(ValidationStepChecksTest, SimpleKinds) {
    expectValidation({
        {"delay, set, transform, verify, sub-workflow and notify",
         R"y(  steps:
    - {id: d1, delay: -0.5}
    - {id: d2, delay: "${{ 1 }}"}
    - {id: d3, delay: -1}
    - {id: s1, set: {b: 1, a-b: 2, _x: 3, 1x: 4}}
    - {id: s2, set: {}}
    - {id: t1, transform: "1", into: my-var}
    - {id: v1, verify: []}
    - {id: w1, subworkflow: Flow}
    - {id: w2, subworkflow: flow}
    - {id: w3, subworkflow: "Clean Up"}
    - {id: w4, subworkflow: ghost}
    - {id: n1, notify: hi}
)y",
         {"error invalid-value [d1] spec.steps[0].delay | delay cannot be negative",
          "error invalid-value [d3] spec.steps[2].delay | delay cannot be negative",
          "error invalid-id [s1] spec.steps[3].set.1x | variable name '1x' must match "
          "[A-Za-z_][A-Za-z0-9_]*",
          "error invalid-id [s1] spec.steps[3].set.a-b | variable name 'a-b' must match "
          "[A-Za-z_][A-Za-z0-9_]*",
          "warning empty-body [s2] spec.steps[4].set | set assigns nothing",
          "error invalid-id [t1] spec.steps[5].into | variable name 'my-var' must match "
          "[A-Za-z_][A-Za-z0-9_]*",
          "warning empty-verify [v1] spec.steps[6].verify | verify has no assertion and proves "
          "nothing",
          "error recursive-subworkflow [w1] spec.steps[7].subworkflow | the workflow calls "
          "itself; direct recursion is not allowed",
          "error recursive-subworkflow [w2] spec.steps[8].subworkflow | the workflow calls "
          "itself; direct recursion is not allowed",
          "error unknown-workflow [w4] spec.steps[10].subworkflow | unknown workflow 'ghost'",
          "warning permission-missing [n1] spec.steps[11].notify | the step posts a notification "
          "but permissions.notifications is not declared"}},
    });
}

} // namespace
} // namespace tarq::workflow
