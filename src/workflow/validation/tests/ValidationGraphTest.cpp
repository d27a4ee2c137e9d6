#include "workflow/validation/Validation.h"

#include "workflow/validation/tests/ValidatorTesting.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tarq::workflow {
namespace {

using testing::expectValidation;
using testing::Lines;

TEST(ValidationGraphTest, IdentifiersAreWellFormedAndUniqueAcrossLists) {
    expectValidation({
        {"malformed, repeated, and both at once; the root list is walked before nested lists",
         R"y(  steps:
    - {id: 1a, approval: ok}
    - {id: each, foreach: [1], steps: [{id: b, approval: ok}, {id: 1a, approval: ok}]}
    - {id: b, approval: ok}
)y",
         {"error invalid-id [1a] spec.steps[0].id | step id '1a' must match "
          "[A-Za-z_][A-Za-z0-9_-]*",
          "error duplicate-id [b] spec.steps[1].steps[0].id | step id 'b' is already used at "
          "spec.steps[2]; ids are unique in the whole document, nested steps included",
          "error invalid-id [1a] spec.steps[1].steps[1].id | step id '1a' must match "
          "[A-Za-z_][A-Za-z0-9_-]*",
          "error duplicate-id [1a] spec.steps[1].steps[1].id | step id '1a' is already used at "
          "spec.steps[0]; ids are unique in the whole document, nested steps included"}},
    });
}

TEST(ValidationGraphTest, NeedsAndBranchEntries) {
    expectValidation({
        {"self, unknown, another list, a repeated need, branch entries",
         R"y(  steps:
    - {id: a, approval: ok, needs: [a, ghost, x, h, b, b]}
    - {id: b, approval: ok}
    - {id: c, if: "1 == 2", then: [c, b, ghost]}
    - {id: each, foreach: [1], steps: [{id: x, approval: ok, needs: [b]}]}
  onError: [{id: h, approval: ok}]
)y",
         {"error self-need [a] spec.steps[0].needs[0] | step 'a' needs itself",
          "error unknown-need [a] spec.steps[0].needs[1] | step 'a' needs unknown step 'ghost'",
          "error unknown-need [a] spec.steps[0].needs[2] | step 'a' needs unknown step 'x' ('x' "
          "exists but in another scope; a step can only need steps of its own list)",
          "error unknown-need [a] spec.steps[0].needs[3] | step 'a' needs unknown step 'h' ('h' "
          "exists but in another scope; a step can only need steps of its own list)",
          "error unknown-branch-step [c] spec.steps[2] | step 'c' lists 'c' in a branch, which is "
          "not another step of the same list",
          "error unknown-branch-step [c] spec.steps[2] | step 'c' lists 'ghost' in a branch, which "
          "is not another step of the same list",
          "error unknown-need [x] spec.steps[3].steps[0].needs[0] | step 'x' needs unknown step "
          "'b' ('b' exists but in another scope; a step can only need steps of its own list)"}},
    });
}

TEST(ValidationGraphTest, DependencyCycles) {
    expectValidation({
        {"three steps, one report",
         R"y(  steps:
    - {id: a, approval: ok, needs: [b]}
    - {id: b, approval: ok, needs: [c]}
    - {id: c, approval: ok, needs: [a]}
)y",
         {"error dependency-cycle [a] spec.steps[0].needs | dependency cycle: c → b → a → c; "
          "'needs' must form a DAG (use 'while' or 'foreach' for repetition)"}},
        {"through a branch gate",
         R"y(  steps:
    - {id: c, if: "1 == 2", then: [x], needs: [x]}
    - {id: x, approval: ok}
)y",
         {"error dependency-cycle [c] spec.steps[0].needs | dependency cycle: x → c → x; 'needs' "
          "must form a DAG (use 'while' or 'foreach' for repetition)"}},
        {"one cycle reached from several steps, then a second cycle",
         R"y(  steps:
    - {id: s, approval: ok, needs: [a]}
    - {id: t, approval: ok, needs: [b]}
    - {id: a, approval: ok, needs: [b]}
    - {id: b, approval: ok, needs: [a]}
    - {id: p, approval: ok, needs: [q]}
    - {id: q, approval: ok, needs: [p]}
)y",
         {"error dependency-cycle [a] spec.steps[2].needs | dependency cycle: b → a → b; 'needs' "
          "must form a DAG (use 'while' or 'foreach' for repetition)",
          "error dependency-cycle [p] spec.steps[4].needs | dependency cycle: q → p → q; 'needs' "
          "must form a DAG (use 'while' or 'foreach' for repetition)"}},
        {"two cycles sharing a step are two cycles",
         R"y(  steps:
    - {id: a, approval: ok, needs: [b, c]}
    - {id: b, approval: ok, needs: [a]}
    - {id: c, approval: ok, needs: [a]}
)y",
         {"error dependency-cycle [a] spec.steps[0].needs | dependency cycle: b → a → b; 'needs' "
          "must form a DAG (use 'while' or 'foreach' for repetition)",
          "error dependency-cycle [a] spec.steps[0].needs | dependency cycle: c → a → c; 'needs' "
          "must form a DAG (use 'while' or 'foreach' for repetition)"}},
        {"needs across lists never close a cycle",
         R"y(  steps:
    - {id: a, approval: ok, needs: [x]}
    - {id: each, foreach: [1], steps: [{id: x, approval: ok, needs: [a]}]}
)y",
         {"error unknown-need [a] spec.steps[0].needs[0] | step 'a' needs unknown step 'x' ('x' "
          "exists but in another scope; a step can only need steps of its own list)",
          "error unknown-need [x] spec.steps[1].steps[0].needs[0] | step 'x' needs unknown step "
          "'a' ('a' exists but in another scope; a step can only need steps of its own list)"}},
    });
}

TEST(ValidationGraphTest, UpstreamOfACycleKeepsThePartialWalk) {
    const auto doc = testing::validDocument(R"y(  steps:
    - {id: a, approval: ok, needs: [b]}
    - {id: b, approval: ok, needs: [a]}
  onError: []
)y");
    Validation validation(doc, {}, {}, {});
    validation.checkGraph();
    EXPECT_EQ(validation.visibleSteps(*doc.locationOf("a")), (std::set<std::string>{"b"}));
    EXPECT_EQ(validation.visibleSteps(*doc.locationOf("b")), std::set<std::string>{});
}

TEST(ValidationGraphTest, Reachability) {
    expectValidation({
        {"a constant condition and what waits for its dead branch",
         R"y(  steps:
    - {id: check, if: "true", then: [notify], else: [cleanup]}
    - {id: notify, approval: ok}
    - {id: cleanup, approval: ok}
    - {id: report, approval: ok, needs: [cleanup]}
)y",
         {"warning unreachable-step [cleanup] spec.steps[2] | step 'cleanup' can never run: the "
          "condition of 'check' is always true",
          "warning unreachable-step [report] spec.steps[3].needs | step 'report' can never run: "
          "it comes after the constant condition of 'check'"}},
        {"constant forms, and texts that are not constant",
         R"y(  steps:
    - {id: f, if: " ${{ false }}\t", then: [x, x, ghost, both], else: [both]}
    - {id: g, if: "TRUE", else: [y]}
    - {id: h, if: "${{true}}", else: [y]}
    - {id: i, if: "true\n", else: [y]}
    - {id: x, approval: ok}
    - {id: y, approval: ok}
    - {id: both, approval: ok}
)y",
         {"error unknown-branch-step [f] spec.steps[0] | step 'f' lists 'ghost' in a branch, "
          "which is not another step of the same list",
          "warning ambiguous-branch [f] spec.steps[0] | step both is in both 'then' and "
          "'else' and will always run",
          "error unknown-name [g] spec.steps[1].if | unknown name 'TRUE' (available here: "
          "params, vars, steps, env)",
          "warning unreachable-step [x] spec.steps[4] | step 'x' can never run: the condition of "
          "'f' is always false",
          "warning unreachable-step [x] spec.steps[4] | step 'x' can never run: the condition of "
          "'f' is always false"}},
        {"unconditional fail steps; the first blocker by id is named",
         R"y(  steps:
    - {id: zstop, fail: no}
    - {id: astop, fail: no}
    - {id: guarded, fail: no, when: "1 == 2"}
    - {id: tolerated, fail: no, continueOnError: true}
    - {id: both, approval: ok, needs: [zstop, astop]}
    - {id: later, approval: ok, needs: [both]}
    - {id: fine, approval: ok, needs: [guarded, tolerated]}
)y",
         {"warning unreachable-step [both] spec.steps[4].needs | step 'both' can never run: it "
          "comes after the unconditional fail step 'astop'",
          "warning unreachable-step [later] spec.steps[5].needs | step 'later' can never run: it "
          "comes after the unconditional fail step 'astop'"}},
        {"a step that needs an error handler",
         R"y(  steps:
    - {id: a, approval: ok, onError: h}
    - {id: h, fail: handled}
    - {id: b, approval: ok, needs: [a, h]}
)y",
         {"error unreachable-step [b] spec.steps[2].needs | step 'b' can never run: it needs 'h', "
          "which only runs as an onError handler"}},
    });
}

TEST(ValidationGraphTest, LayoutKeys) {
    expectValidation({
        {"stale keys in sorted order; trigger keys and nested steps are fine",
         R"y(  steps: [{id: each, foreach: [1], steps: [{id: x, approval: ok}]}]
  layout:
    zeta: {x: -1, y: -2}
    "trigger:0": {x: 0, y: 0}
    "trigger:nothing": {x: 0, y: 0}
    trigger: {x: 0, y: 0}
    x: {x: 0, y: 0}
    alpha: {x: 0, y: 0}
)y",
         {"warning stale-layout [-] spec.layout.alpha | layout has a position for 'alpha', which "
          "is not a step",
          "warning stale-layout [-] spec.layout.trigger | layout has a position for 'trigger', "
          "which is not a step",
          "warning stale-layout [-] spec.layout.zeta | layout has a position for 'zeta', which is "
          "not a step"}},
    });
}

// Chains far longer than any stack could recurse over: tens of thousands of
// steps, each needing the one before; the last reads the first.
TEST(ValidationGraphTest, LongChainsNeedNoDeepRecursion) {
    constexpr int kSteps = 50'000;
    WorkflowDocument doc = testing::validDocument("  steps: []\n");
    doc.spec.steps.reserve(kSteps);
    for (int i = 0; i < kSteps; ++i) {
        WorkflowStep step{.id = fmt::format("s{}", i), .kind = ApprovalStep{"ok"}};
        if (i > 0)
            step.needs = {fmt::format("s{}", i - 1)};
        doc.spec.steps.push_back(std::move(step));
    }
    doc.spec.steps.back().kind = ApprovalStep{"${{ steps.s0.output }}"};
    EXPECT_EQ(testing::validate(doc), Lines{});

    // Closing the chain makes one cycle; a failing first step blocks the rest.
    doc.spec.steps[0].needs = {fmt::format("s{}", kSteps - 1)};
    const auto structural = WorkflowValidator::structuralErrors(doc);
    ASSERT_EQ(structural.size(), 1u);
    EXPECT_EQ(structural[0].code, "dependency-cycle");
    EXPECT_TRUE(structural[0].message.starts_with("dependency cycle: s1 → s2 → s3 → "));
    EXPECT_TRUE(structural[0].message.ends_with(
        fmt::format("s{} → s0 → s1; 'needs' must form a DAG (use 'while' or 'foreach' for "
                    "repetition)",
                    kSteps - 1)));
    doc.spec.steps[0].needs.clear();
    doc.spec.steps[0].kind = FailStep{"stop"};
    const auto diagnostics = WorkflowValidator::validate(doc, {}, {}, {});
    EXPECT_EQ(diagnostics.size(), static_cast<std::size_t>(kSteps - 1));
    EXPECT_EQ(diagnostics.back().message,
              fmt::format("step 's{}' can never run: it comes after the unconditional fail step "
                          "'s0'",
                          kSteps - 1));
}

} // namespace
} // namespace tarq::workflow
