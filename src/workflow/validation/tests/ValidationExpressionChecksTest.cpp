#include "workflow/validation/Validation.h"

#include "workflow/validation/tests/ValidatorTesting.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarq::workflow {
namespace {

using testing::expectValidation;
using Names = std::set<std::string>;

// A validation of the document after its graph check, as the step checks see it.
Validation graphChecked(const WorkflowDocument& doc) {
    Validation validation(doc, {}, {}, {});
    validation.checkGraph();
    return validation;
}

TEST(ValidationExpressionChecksTest, SyntaxOfFields) {
    expectValidation({
        {"empty expressions, parse errors, plain templates",
         R"y(  steps:
    - {id: a, approval: ok, when: " \t"}
    - {id: b, approval: "plain text ) with no parts", when: "1 +"}
    - {id: c, approval: "x ${{ 1 + }} y"}
    - {id: d, if: ")", then: []}
    - {id: e, if: "1 +                                                                        )", then: []}
)y",
         {"error expression-syntax [a] spec.steps[0].when | empty expression",
          "error expression-syntax [b] spec.steps[1].when | invalid expression: unexpected end of "
          "expression (at character 4 of \"1 +\")",
          "error expression-syntax [c] spec.steps[2].approval | invalid expression: unexpected end "
          "of expression (at character 11 of \"x ${{ 1 + }} y\")",
          "warning empty-branches [d] spec.steps[3] | condition gates no step (both 'then' and "
          "'else' are empty)",
          "error expression-syntax [d] spec.steps[3].if | invalid expression: unexpected ')' (at "
          "character 1 of \")\")",
          "warning empty-branches [e] spec.steps[4] | condition gates no step (both 'then' and "
          "'else' are empty)",
          "error expression-syntax [e] spec.steps[4].if | invalid expression: unexpected ')' (at "
          "character 76 of \"1 +                                                         \")"}},
    });
}

TEST(ValidationExpressionChecksTest, NamesAnExpressionUses) {
    expectValidation({
        {"functions, parameters, variables, environment, free names and secrets, each sorted",
         R"y(  parameters: [{name: b, type: string}]
  variables: {total: 0}
  permissions: {secrets: [token]}
  steps:
    - id: a
      approval: "${{ params.z }} ${{ params.a }} ${{ params.b }} ${{ vars.total }} ${{ vars.later }} ${{ vars.never }} ${{ env.HOME }} ${{ env.PATH }} ${{ item }} ${{ nope(1) }} ${{ map([1], x => x) }} ${{ secret('token') }} ${{ secret('other') }} ${{ secret('other') }}"
      onError: h
    - {id: s, set: {later: 1}}
    - {id: h, approval: "${{ error }}"}
  onError: [{id: z, approval: "${{ error }} ${{ steps.a.output }} ${{ steps.s.output }}"}]
)y",
         {"error unknown-function [a] spec.steps[0].approval | unknown function 'nope'",
          "error missing-parameter [a] spec.steps[0].approval | 'params.a' is used but the "
          "workflow declares no parameter 'a'",
          "error missing-parameter [a] spec.steps[0].approval | 'params.z' is used but the "
          "workflow declares no parameter 'z'",
          "warning unset-variable [a] spec.steps[0].approval | 'vars.never' is never declared in "
          "spec.variables nor assigned by a set/transform step; it will be null",
          "error env-not-allowed [a] spec.steps[0].approval | 'env.PATH' is not available; "
          "allowed names: DATE, DATETIME, HOME, TIME, TIMESTAMP, TMPDIR, USER",
          "error unknown-name [a] spec.steps[0].approval | unknown name 'item' (available here: "
          "params, vars, steps, env)",
          "warning permission-missing [a] spec.steps[0].approval | secret(\"other\") is used but "
          "permissions.secrets does not list 'other'"}},
        {"a secret in two fields warns twice",
         R"y(  steps:
    - {id: a, notify: "${{ secret('k') }}", title: "${{ secret('k') }}"}
  permissions: {notifications: true}
)y",
         {"warning permission-missing [a] spec.steps[0].notify | secret(\"k\") is used but "
          "permissions.secrets does not list 'k'",
          "warning permission-missing [a] spec.steps[0].title | secret(\"k\") is used but "
          "permissions.secrets does not list 'k'"}},
    });
}

TEST(ValidationExpressionChecksTest, StepReferences) {
    expectValidation({
        {"own result, unknown steps, steps not upstream, loop conditions, verify assertions",
         R"y(  steps:
    - {id: a, approval: "${{ steps.a.output }}"}
    - {id: b, approval: "${{ steps.c.output }} ${{ steps.x.output }} ${{ steps.ghost }}", needs: [a]}
    - {id: c, approval: ok}
    - id: f
      foreach: [1]
      needs: [a]
      steps: [{id: x, approval: "${{ item }} ${{ index }} ${{ steps.a.output }} ${{ steps.c.output }}"}]
    - id: l
      when: "${{ steps.p.output }} ${{ loop }}"
      while: "${{ steps.p.output }} ${{ loop.index }} ${{ steps.l.output }}"
      maxIterations: 2
      steps: [{id: p, approval: "${{ loop }}"}]
    - id: v
      verify: [{stepSucceeded: ghost}, {stepSucceeded: c}, {stepSucceeded: a}]
      needs: [a]
)y",
         {"error step-not-upstream [a] spec.steps[0].approval | step 'a' reads its own result",
          "error step-not-upstream [b] spec.steps[1].approval | 'steps.c' is not upstream of 'b': "
          "add it to 'needs' (directly or through another step)",
          "error unknown-step-reference [b] spec.steps[1].approval | expression refers to unknown "
          "step 'ghost'",
          "error step-not-upstream [b] spec.steps[1].approval | 'steps.x' is not upstream of 'b': "
          "it lives in another scope; read the container's output instead",
          "error unknown-name [l] spec.steps[4].when | unknown name 'loop' (available here: "
          "params, vars, steps, env)",
          "error step-not-upstream [l] spec.steps[4].when | 'steps.p' is not upstream of 'l': it "
          "lives in another scope; read the container's output instead",
          "error step-not-upstream [l] spec.steps[4].while | 'steps.l' is not upstream of 'l': "
          "add it to 'needs' (directly or through another step)",
          "error unknown-step-reference [v] spec.steps[5].verify[0].stepSucceeded | "
          "stepSucceeded names unknown step 'ghost'",
          "error step-not-upstream [v] spec.steps[5].verify[1].stepSucceeded | stepSucceeded: "
          "'c' is not upstream of 'v'; add it to 'needs'",
          "error step-not-upstream [x] spec.steps[3].steps[0].approval | 'steps.c' is not "
          "upstream of 'x': it lives in another scope; read the container's output instead"}},
    });
}

// Root steps a; b needing a; f, a foreach needing b, with body x, y (y needs
// x); l, a loop needing a, with body p, q (q needs p); h handling b's errors.
TEST(ValidationExpressionChecksTest, VisibleStepsFollowNeedsContainersLoopsAndHandlers) {
    const auto doc = testing::validDocument(R"y(  steps:
    - {id: a, approval: ok}
    - {id: b, approval: ok, needs: [a], onError: h}
    - id: f
      foreach: [1]
      as: file
      needs: [b]
      steps: [{id: x, approval: ok}, {id: y, approval: ok, needs: [x]}]
    - id: l
      while: "true"
      maxIterations: 5
      needs: [a]
      steps:
        - {id: p, approval: ok}
        - {id: q, approval: ok, needs: [p]}
        - {id: inner, foreach: [1], steps: [{id: deep, approval: ok}]}
    - {id: h, approval: ok}
  onError: [{id: last, approval: ok}]
)y");
    const auto validation = graphChecked(doc);
    const auto seenBy = [&](const char* id) {
        return validation.visibleSteps(*doc.locationOf(id));
    };
    EXPECT_EQ(seenBy("a"), Names{});
    EXPECT_EQ(seenBy("b"), (Names{"a"}));
    EXPECT_EQ(seenBy("f"), (Names{"a", "b"}));
    EXPECT_EQ(seenBy("x"), (Names{"a", "b"}));
    EXPECT_EQ(seenBy("y"), (Names{"a", "b", "x"}));
    EXPECT_EQ(seenBy("l"), (Names{"a"}));
    EXPECT_EQ(seenBy("p"), (Names{"a", "inner", "q"}));
    EXPECT_EQ(seenBy("q"), (Names{"a", "inner", "p"}));
    EXPECT_EQ(seenBy("deep"), (Names{"a", "p", "q"}));
    EXPECT_EQ(seenBy("h"), (Names{"a", "b"}));
    EXPECT_EQ(seenBy("last"), (Names{"a", "b", "f", "h", "l"}));

    const auto namesAt = [&](const char* id) { return validation.localNames(*doc.locationOf(id)); };
    EXPECT_EQ(namesAt("a"), Names{});
    EXPECT_EQ(namesAt("x"), (Names{"file", "index"}));
    EXPECT_EQ(namesAt("p"), (Names{"loop"}));
    EXPECT_EQ(namesAt("deep"), (Names{"index", "item", "loop"}));
    EXPECT_EQ(namesAt("h"), (Names{"error"}));
    EXPECT_EQ(namesAt("last"), (Names{"error"}));
}

TEST(ValidationExpressionChecksTest, HandlerContainersLendErrorToTheirBodies) {
    const auto doc = testing::validDocument(R"y(  steps:
    - {id: a, approval: ok, onError: h}
    - {id: h, foreach: [1], steps: [{id: hx, approval: "${{ error }}"}]}
  onError:
    - {id: z, foreach: [1], steps: [{id: zx, approval: "${{ error }} ${{ steps.a.output }}"}]}
)y");
    EXPECT_EQ(testing::validate(doc), testing::Lines{});
}

} // namespace
} // namespace tarq::workflow
