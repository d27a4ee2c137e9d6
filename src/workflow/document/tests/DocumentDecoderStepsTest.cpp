#include "workflow/document/DocumentDecoder.h"

#include "workflow/document/tests/DecoderTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using testing::briefs;
using testing::decodeSpecBody;
using Briefs = std::vector<std::string>;
using Notes = std::vector<std::string>;
using Object = JSONValue::Object;

std::vector<WorkflowStep> decodedSteps(const char* body, const Notes& notes = {})
{
    return testing::cleanSpec(body, notes).steps;
}

WorkflowStep step(std::string id, WorkflowStepKind kind)
{
    return WorkflowStep{.id = std::move(id), .kind = std::move(kind)};
}

TEST(DocumentDecoderStepsTest, ReadsEveryStepKind)
{
    const auto steps = decodedSteps(R"(  steps:
    - id: list
      tool: filesystem.list
      with: {path: ~/Reports, recursive: true}
    - id: write
      agent: writer
      objective: Summarise ${{ steps.list.output }}
      inputs: {n: 3}
      expect:
        - fileExists: ~/out.md
    - id: helper
      agent:
        instructions: Be brief
        model: anthropic/model-x
        tools: [filesystem.*]
    - id: check
      if: ${{ vars.ok }}
      then: [write]
      else: stop
    - id: route
      switch: ${{ params.mode }}
      cases:
        - {value: fast, steps: [list]}
        - value: 2
      default: [check]
    - id: each
      foreach: ${{ steps.list.output.files }}
      as: file
      concurrency: 4
      collect: read
      steps:
        - {id: read, tool: filesystem.read}
    - id: fan
      parallel:
        - steps: [{id: p1, delay: 1}]
        - {name: second, steps: []}
    - id: poll
      while: ${{ vars.pending }}
      maxIterations: 10
      steps:
        - {id: wait, delay: "${{ vars.pause }}"}
    - id: ok
      approval: Send the report?
    - id: pause
      delay: 2.5
    - id: assign
      set: {count: 1}
    - id: shape
      transform: ${{ steps.list.output.count }}
      into: total
    - id: confirm
      verify:
        - fileNonEmpty: ~/out.md
        - {fileContains: ~/out.md, text: Summary}
        - dirNonEmpty: ~/Reports
        - equals: ["${{ vars.count }}", 1]
        - truthy: ${{ vars.ok }}
        - stepSucceeded: write
    - id: nested
      subworkflow: cleanup
      inputs: {dry: true}
    - id: tell
      notify: Done
      title: Report
    - id: stop
      fail: Nothing to do
    - id: out
      output: {path: ~/out.md}
      artifacts: ~/out.md
)");
    const std::vector<WorkflowStep> expected = {
        step("list", ToolStep{"filesystem.list", Object{{"path", "~/Reports"}, {"recursive", true}}}),
        step("write", AgentStep{ProfileAgentReference{"writer"}, "Summarise ${{ steps.list.output }}",
                                Object{{"n", 3}}, {FileExistsAssertion{"~/out.md"}}}),
        step("helper",
             AgentStep{InlineAgent{"Be brief", "anthropic/model-x", {"filesystem.*"}}, "", {}, {}}),
        step("check", ConditionStep{"${{ vars.ok }}", {"write"}, {"stop"}}),
        step("route", SwitchStep{"${{ params.mode }}",
                                 {SwitchCase{"fast", {"list"}}, SwitchCase{2, {}}},
                                 {"check"}}),
        step("each", ForeachStep{"${{ steps.list.output.files }}", "file", 4,
                                 {step("read", ToolStep{"filesystem.read", {}})}, "read"}),
        step("fan", ParallelStep{{ParallelBranch{"branch1", {step("p1", DelayStep{1})}},
                                  ParallelBranch{"second", {}}}}),
        step("poll", LoopStep{"${{ vars.pending }}", 10,
                              {step("wait", DelayStep{"${{ vars.pause }}"})}}),
        step("ok", ApprovalStep{"Send the report?"}),
        step("pause", DelayStep{2.5}),
        step("assign", SetStep{Object{{"count", 1}}}),
        step("shape", TransformStep{"${{ steps.list.output.count }}", "total"}),
        step("confirm", VerifyStep{{FileNonEmptyAssertion{"~/out.md"},
                                    FileContainsAssertion{"~/out.md", "Summary"},
                                    DirNonEmptyAssertion{"~/Reports"},
                                    EqualsAssertion{"${{ vars.count }}", 1},
                                    TruthyAssertion{"${{ vars.ok }}"},
                                    StepSucceededAssertion{"write"}}}),
        step("nested", SubworkflowStep{"cleanup", Object{{"dry", true}}}),
        step("tell", NotifyStep{"Done", "Report"}),
        step("stop", FailStep{"Nothing to do"}),
        step("out", OutputStep{Object{{"path", "~/out.md"}}, {"~/out.md"}}),
    };
    ASSERT_EQ(steps.size(), expected.size());
    for (std::size_t i = 0; i < steps.size(); ++i)
        EXPECT_EQ(steps[i], expected[i]) << expected[i].id;
}

TEST(DocumentDecoderStepsTest, ReadsCommonFieldsAndBothRetryForms)
{
    const auto steps = decodedSteps(R"(  steps:
    - id: a
      name: ""
      needs: b
      when: true
      retry: 3
      timeoutSeconds: 30
      continueOnError: true
      onError: handler
      approval: ok
    - id: b
      retry: {maxAttempts: 2, backoffSeconds: 1.5, backoffMultiplier: 2, force: true}
      approval: ok
    - id: c
      retry: {maxAttempts: 0}
      approval: ok
)");
    const std::vector<WorkflowStep> expected = {
        {"a", "", {"b"}, "true", WorkflowRetryPolicy{3, 0, 1.0, false}, 30.0, true, "handler",
         ApprovalStep{"ok"}},
        {"b", {}, {}, {}, WorkflowRetryPolicy{2, 1.5, 2.0, true}, {}, false, {}, ApprovalStep{"ok"}},
        {"c", {}, {}, {}, WorkflowRetryPolicy{0, 0, 1.0, false}, {}, false, {}, ApprovalStep{"ok"}},
    };
    EXPECT_EQ(steps, expected);
}

TEST(DocumentDecoderStepsTest, FillsKindDefaults)
{
    const auto steps = decodedSteps(R"(  steps:
    - {id: each, foreach: [1, two]}
    - {id: fan, parallel: [{}, {steps: [{id: x, set: }]}]}
    - {id: check, if: 1}
    - {id: empty, verify: }
    - {id: out, output: }
    - {id: audit, verifier: review}
    - {id: later, tool: t}
    - {id: both, needs: [audit, later], verifier: review}
)",
                                    {"step 'audit': the 'verifier: review' shorthand is written as a "
                                     "'verify' step asserting that each needed step succeeded",
                                     "step 'both': the 'verifier: review' shorthand is written as a "
                                     "'verify' step asserting that each needed step succeeded"});
    const std::vector<WorkflowStep> expected = {
        step("each", ForeachStep{JSONValue::array({1, "two"}), "item", 1, {}, std::nullopt}),
        step("fan", ParallelStep{{ParallelBranch{"branch1", {}},
                                  ParallelBranch{"branch2", {step("x", SetStep{})}}}}),
        step("check", ConditionStep{"1", {}, {}}),
        step("empty", VerifyStep{}),
        step("out", OutputStep{}),
        step("audit", VerifyStep{}),
        step("later", ToolStep{"t", {}}),
        WorkflowStep{.id = "both",
                     .needs = {"audit", "later"},
                     .kind = VerifyStep{{StepSucceededAssertion{"audit"},
                                         StepSucceededAssertion{"later"}}}},
    };
    EXPECT_EQ(steps, expected);
}

constexpr const char* kAllKindKeys =
    "tool, agent, if, switch, foreach, parallel, while, approval, delay, set, transform, verify, "
    "subworkflow, notify, fail, output";

TEST(DocumentDecoderStepsTest, ReportsStepProblems)
{
    const testing::FailingSpec cases[] = {
        {"no id, other keys unreported", "  steps:\n    - {tool: t, bogus: 1}",
         {"missing-field 4:7 [-] spec.steps[0] | step needs an 'id'"}},
        {"id of the wrong kind only", "  steps:\n    - {id: 7, tool: 5, bogus: 1}",
         {"type-mismatch 4:12 [-] spec.steps[0].id | expected a string, found integer (quote the "
          "value)"}},
        {"several kinds in table order, a key no step reads named",
         "  steps:\n    - {id: a, agent: x, tool: t, bogus: 1}",
         {"invalid-step-kind 4:7 [a] spec.steps[0] | step declares several kinds (tool, agent); "
          "keep exactly one",
          "unknown-field 4:34 [a] spec.steps[0].bogus | unknown field 'bogus' (not a step kind)"}},
        {"no kind: the unknown key named where it stands, a key of some kind not",
         "  steps:\n    - id: c\n      teleport: moon\n      with: {x: 1}",
         {std::string("invalid-step-kind 4:7 [c] spec.steps[0] | step has no kind; add exactly one "
                      "of: ") + kAllKindKeys,
          "unknown-field 5:7 [c] spec.steps[0].teleport | unknown field 'teleport' (not a step "
          "kind)"}},
        {"verifier beside verify", "  steps:\n    - {id: a, verify: [], verifier: x}",
         {"invalid-step-kind 4:7 [a] spec.steps[0] | step declares several kinds (verifier, "
          "verify); keep exactly one"}},
        {"no kind, common fields still read", "  steps:\n    - {id: a, needs: 5}",
         {"type-mismatch 4:22 [a] spec.steps[0].needs | expected a list of strings, found integer",
          std::string("invalid-step-kind 4:7 [a] spec.steps[0] | step has no kind; add exactly one "
                      "of: ") + kAllKindKeys}},
        {"a key of another kind", "  steps:\n    - {id: a, approval: ok, with: {x: 1}}",
         {"unknown-field 4:29 [a] spec.steps[0].with | unknown field 'with' (not valid on a "
          "'approval' step)"}},
        {"a key beside the verifier shorthand", "  steps:\n    - {id: a, verifier: x, title: t}",
         {"unknown-field 4:28 [a] spec.steps[0].title | unknown field 'title' (not valid on a "
          "'verifier' step)"}},
        {"when as a list", "  steps:\n    - {id: a, when: [x], fail: f}",
         {"type-mismatch 4:21 [a] spec.steps[0].when | expected an expression string, found "
          "sequence"}},
        {"retry without maxAttempts", "  steps:\n    - {id: a, retry: {backoffSeconds: 1}, fail: f}",
         {"missing-field 4:22 [a] spec.steps[0].retry | retry needs 'maxAttempts'"}},
        {"retry as a whole number written 2.0", "  steps:\n    - {id: a, retry: 2.0, fail: f}",
         {"type-mismatch 4:22 [a] spec.steps[0].retry | expected a mapping, found number"}},
        {"retry with an unknown key",
         "  steps:\n    - {id: a, retry: {maxAttempts: 2, jitter: 1}, fail: f}",
         {"unknown-field 4:39 [a] spec.steps[0].retry.jitter | unknown field 'jitter'"}},
        {"tool of the wrong kind, with still read", "  steps:\n    - {id: a, tool: 5, with: 6}",
         {"type-mismatch 4:21 [a] spec.steps[0].tool | expected a string, found integer (quote the "
          "value)",
          "type-mismatch 4:30 [a] spec.steps[0].with | expected a mapping, found integer"}},
        {"inline agent without instructions",
         "  steps:\n    - {id: a, agent: {model: m/x, skills: []}}",
         {"missing-field 4:22 [a] spec.steps[0].agent | an inline agent needs 'instructions'",
          "unknown-field 4:35 [a] spec.steps[0].agent.skills | unknown field 'skills'"}},
        {"agent of the wrong kind, step keys still read",
         "  steps:\n    - {id: a, agent: 5, objective: 6}",
         {"type-mismatch 4:22 [a] spec.steps[0].agent | expected a mapping, found integer",
          "type-mismatch 4:36 [a] spec.steps[0].objective | expected a string, found integer "
          "(quote the value)"}},
        {"switch case without value, others kept",
         "  steps:\n    - id: a\n      switch: x\n      cases: [{value: 1}, {steps: [b]}, 3]",
         {"missing-field 6:27 [a] spec.steps[0].cases[1] | a switch case needs a 'value'",
          "type-mismatch 6:41 [a] spec.steps[0].cases[2] | expected a mapping, found integer"}},
        {"switch value read last", "  steps:\n    - {id: a, switch: [x], default: 5}",
         {"type-mismatch 4:37 [a] spec.steps[0].default | expected a list of strings, found integer",
          "type-mismatch 4:23 [a] spec.steps[0].switch | expected an expression string, found "
          "sequence"}},
        {"foreach over a number after its body",
         "  steps:\n    - id: outer\n      foreach: 5\n      steps:\n        - {id: inner, fail: f, x: 1}",
         {"unknown-field 7:32 [inner] spec.steps[0].steps[0].x | unknown field 'x' (not valid on a "
          "'fail' step)",
          "type-mismatch 5:16 [outer] spec.steps[0].foreach | 'foreach' expects an expression "
          "string or a list, found integer"}},
        {"delay as a boolean, a list and a mapping",
         "  steps:\n    - {id: a, delay: true}\n    - {id: b, delay: [1]}\n    - {id: c, delay: {s: 1}}",
         {"type-mismatch 4:22 [a] spec.steps[0].delay | 'delay' expects a number of seconds or an "
          "expression string, found boolean",
          "type-mismatch 5:22 [b] spec.steps[1].delay | 'delay' expects a number of seconds or an "
          "expression string, found sequence",
          "type-mismatch 6:22 [c] spec.steps[2].delay | 'delay' expects a number of seconds or an "
          "expression string, found mapping"}},
        {"while without maxIterations", "  steps:\n    - {id: a, while: x, steps: [{id: b, fail: f}]}",
         {"unbounded-loop 4:7 [a] spec.steps[0] | a 'while' loop needs 'maxIterations'"}},
        {"while with maxIterations of the wrong kind",
         "  steps:\n    - {id: a, while: x, maxIterations: ten}",
         {"type-mismatch 4:40 [a] spec.steps[0].maxIterations | expected an integer, found string"}},
        {"nested step not a mapping, then a nested id of the wrong kind",
         "  steps:\n    - id: a\n      while: x\n      maxIterations: 3\n      steps: [b, {id: 1, fail: f}]",
         {"type-mismatch 7:15 [a] spec.steps[0].steps[0] | expected a mapping, found string",
          "type-mismatch 7:23 [a] spec.steps[0].steps[1].id | expected a string, found integer "
          "(quote the value)"}},
        {"parallel branches", "  steps:\n    - {id: a, parallel: [x, {name: 5, steps: [{fail: f}]}]}",
         {"type-mismatch 4:26 [a] spec.steps[0].parallel[0] | expected a mapping, found string",
          "type-mismatch 4:36 [a] spec.steps[0].parallel[1].name | expected a string, found "
          "integer (quote the value)",
          "missing-field 4:47 [a] spec.steps[0].parallel[1].steps[0] | step needs an 'id'"}},
        {"parallel not a list", "  steps:\n    - {id: a, parallel: x}",
         {"type-mismatch 4:25 [a] spec.steps[0].parallel | expected a list, found string"}},
        {"step list element not a mapping", "  onError: [5]",
         {"type-mismatch 3:13 [-] spec.onError[0] | expected a mapping, found integer"}},
    };
    for (const auto& row : cases)
        testing::expectDiagnostics(row);
}

constexpr const char* kAllAssertionKeys =
    "fileExists, fileNonEmpty, fileContains, dirNonEmpty, equals, truthy, stepSucceeded";

TEST(DocumentDecoderStepsTest, ReportsAssertionProblems)
{
    const struct {
        const char* label;
        const char* assertions; // the verify list of step "v", on line 4
        Briefs expected;
    } cases[] = {
        {"fileContains without text", "[{fileContains: ~/a}]",
         {"missing-field 4:24 [v] spec.steps[0].verify[0] | 'fileContains' needs 'text'"}},
        {"text beside another kind", "[{fileExists: ~/a, text: t}]",
         {"unknown-field 4:42 [v] spec.steps[0].verify[0].text | unknown field 'text'"}},
        {"equals with three values", "[{equals: [1, 2, 3]}]",
         {"invalid-assertion 4:33 [v] spec.steps[0].verify[0].equals | 'equals' expects a list of "
          "exactly two values"}},
        {"equals with a string", "[{equals: x}]",
         {"invalid-assertion 4:33 [v] spec.steps[0].verify[0].equals | 'equals' expects a list of "
          "exactly two values"}},
        {"two kinds, other keys unreported", "[{truthy: x, equals: [1, 1], bogus: 1}]",
         {std::string("invalid-assertion 4:24 [v] spec.steps[0].verify[0] | an assertion needs "
                      "exactly one of: ") + kAllAssertionKeys}},
        {"no kind", "[{path: x}]",
         {std::string("invalid-assertion 4:24 [v] spec.steps[0].verify[0] | an assertion needs "
                      "exactly one of: ") + kAllAssertionKeys}},
        {"not a mapping, sibling still read", "[fileExists, {stepSucceeded: 5}]",
         {"type-mismatch 4:24 [v] spec.steps[0].verify[0] | expected a mapping, found string",
          "type-mismatch 4:52 [v] spec.steps[0].verify[1].stepSucceeded | expected a string, found "
          "integer (quote the value)"}},
        {"verify not a list", "{fileExists: x}",
         {"type-mismatch 4:23 [v] spec.steps[0].verify | expected a list, found mapping"}},
    };
    for (const auto& row : cases) {
        const auto decoded =
            decodeSpecBody(std::string("  steps:\n    - {id: v, verify: ") + row.assertions + "}");
        EXPECT_EQ(briefs(decoded), row.expected) << row.label;
    }

    const auto expect =
        decodeSpecBody("  steps:\n    - {id: w, agent: x, expect: [{truthy: 1, dirNonEmpty: 2}]}");
    EXPECT_EQ(briefs(expect), Briefs{std::string("invalid-assertion 4:34 [w] spec.steps[0].expect[0] | "
                                                 "an assertion needs exactly one of: ") +
                                     kAllAssertionKeys});
}

TEST(DocumentDecoderStepsTest, DiagnosticsAfterANestedListNameTheOuterStepAgain)
{
    const auto decoded = decodeSpecBody(R"(  steps:
    - id: outer
      foreach: [1]
      steps:
        - id: inner
          parallel:
            - steps: [{id: deep, fail: 1}]
          bogus: 1
      extra: 1
    - {id: next, fail: 2}
)");
    EXPECT_EQ(briefs(decoded),
              (Briefs{"type-mismatch 9:40 [deep] spec.steps[0].steps[0].parallel[0].steps[0].fail | "
                      "expected a string, found integer (quote the value)",
                      "unknown-field 10:11 [inner] spec.steps[0].steps[0].bogus | unknown field "
                      "'bogus' (not valid on a 'parallel' step)",
                      "unknown-field 11:7 [outer] spec.steps[0].extra | unknown field 'extra' "
                      "(not valid on a 'foreach' step)",
                      "type-mismatch 12:24 [next] spec.steps[1].fail | expected a string, found "
                      "integer (quote the value)"}));
}

} // namespace
} // namespace tarq::workflow
