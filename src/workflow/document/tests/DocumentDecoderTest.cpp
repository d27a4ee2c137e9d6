#include "workflow/document/DocumentDecoder.h"

#include "workflow/document/tests/DecoderTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using testing::briefs;
using testing::decodeSpecBody;
using testing::decodeText;
using testing::decodeTree;
using Briefs = std::vector<std::string>;

constexpr const char* kDocument = R"(apiVersion: tarqsys/v1
kind: Automation
metadata:
  id: report
  name: Daily report
  description: Lists the reports folder
  tags: [reports, daily]
spec:
  triggers:
    - {type: schedule, cron: "0 9 * * 1-5", timezone: Europe/Berlin}
  parameters:
    - name: folder
      type: path
      default: ~/Reports
      required: true
  permissions:
    filesystem: {read: [~/Reports]}
  budget: {maxDurationSeconds: 60, maxToolCalls: 10}
  variables: {count: 0, label: "x"}
  steps:
    - id: list
      tool: filesystem.list
      with:
        path: ${{ params.folder }}
      retry: {maxAttempts: 3, backoffSeconds: 2}
  onError:
    - id: tell
      notify: the report failed
  layout:
    list: {x: 10, y: 20.5}
)";

constexpr const char* kDocumentAsJSON = R"({
  "metadata": {"name": "Daily report", "id": "report",
               "description": "Lists the reports folder", "tags": ["reports", "daily"]},
  "spec": {
    "triggers": [{"type": "schedule", "cron": "0 9 * * 1-5", "timezone": "Europe/Berlin"}],
    "parameters": [{"name": "folder", "type": "path", "default": "~/Reports", "required": true}],
    "permissions": {"filesystem": {"read": ["~/Reports"]}},
    "budget": {"maxDurationSeconds": 60, "maxToolCalls": 10},
    "variables": {"count": 0, "label": "x"},
    "steps": [{"id": "list", "tool": "filesystem.list", "with": {"path": "${{ params.folder }}"},
               "retry": {"maxAttempts": 3, "backoffSeconds": 2}}],
    "onError": [{"id": "tell", "notify": "the report failed"}],
    "layout": {"list": {"x": 10, "y": 20.5}}
  },
  "apiVersion": "tarqsys/v1",
  "kind": "Automation"
}
)";

WorkflowDocument expectedDocument()
{
    WorkflowDocument document;
    document.metadata = {"report", "Daily report", "Lists the reports folder", {"reports", "daily"}};
    auto& spec = document.spec;
    spec.triggers = {ScheduleTrigger{"0 9 * * 1-5", "Europe/Berlin"}};
    spec.parameters = {{"folder", WorkflowParameterType::path, JSONValue("~/Reports"), "", true}};
    spec.permissions.filesystem.read = {"~/Reports"};
    spec.budget = {.maxDurationSeconds = 60.0, .maxToolCalls = 10};
    spec.variables = {{"count", 0}, {"label", "x"}};
    spec.steps = {WorkflowStep{
        .id = "list",
        .retry = WorkflowRetryPolicy{3, 2.0, 1.0, false},
        .kind = ToolStep{"filesystem.list", {{"path", "${{ params.folder }}"}}},
    }};
    spec.onError = {WorkflowStep{.id = "tell", .kind = NotifyStep{"the report failed", {}}}};
    spec.layout = {{"list", {10, 20.5}}};
    return document;
}

TEST(DocumentDecoderTest, ReadsACompleteDocumentFromYAMLAndFromJSON)
{
    for (const auto* text : {kDocument, kDocumentAsJSON}) {
        const auto decoded = decodeText(text);
        EXPECT_EQ(briefs(decoded), Briefs{});
        EXPECT_EQ(decoded.notes, std::vector<std::string>{});
        EXPECT_EQ(decoded.document, expectedDocument()) << text;
    }
}

TEST(DocumentDecoderTest, FillsInWhatADocumentLeavesOut)
{
    const auto decoded = decodeText("metadata:\n  name: Daily Report\nspec: {}\n");
    EXPECT_EQ(briefs(decoded), Briefs{});
    WorkflowDocument expected;
    expected.metadata = {"daily-report", "Daily Report", "", {}};
    EXPECT_EQ(decoded.document, expected);
    EXPECT_EQ(decoded.notes,
              std::vector<std::string>{
                  "metadata.id is derived from metadata.name and will be written explicitly"});

    const auto onlyID = decodeText("metadata: {id: nightly}\nspec: {}\n");
    ASSERT_TRUE(onlyID.document);
    EXPECT_EQ(onlyID.document->metadata.name, "nightly");
    EXPECT_EQ(onlyID.notes, std::vector<std::string>{});
}

TEST(DocumentDecoderTest, ARootThatIsNotAMappingGivesOneMismatch)
{
    const struct {
        const char* text;
        const char* brief;
    } cases[] = {
        {"just text", "type-mismatch 1:1 [-]  | expected a mapping, found string"},
        {"- a\n- b", "type-mismatch 1:1 [-]  | expected a mapping, found sequence"},
        {"# nothing but a comment", "type-mismatch 1:1 [-]  | expected a mapping, found null"},
    };
    for (const auto& row : cases) {
        const auto decoded = decodeText(row.text);
        EXPECT_EQ(decoded.document, std::nullopt) << row.text;
        EXPECT_EQ(briefs(decoded), Briefs{row.brief}) << row.text;
    }
}

TEST(DocumentDecoderTest, ReportsEveryTopLevelProblemInReadingOrder)
{
    const struct {
        const char* label;
        const char* text;
        Briefs expected;
    } cases[] = {
        {"apiVersion as a number", "apiVersion: 1\nmetadata: {id: a}\nspec: {}",
         {"type-mismatch 1:13 [-] apiVersion | expected a string, found integer (quote the value)"}},
        {"another version, the rest still read",
         "apiVersion: tarqsys/v2\nmetadata: {id: a}\nspec: {steps: 3}",
         {"unsupported-version 1:13 [-] apiVersion | unsupported apiVersion 'tarqsys/v2'; this "
          "build reads 'tarqsys/v1'",
          "type-mismatch 3:15 [-] spec.steps | expected a list, found integer"}},
        {"another kind", "kind: Workflow\nmetadata: {id: a}\nspec: {}",
         {"unsupported-kind 1:7 [-] kind | unsupported kind 'Workflow'; expected 'Automation'"}},
        {"kind as a null", "kind:\nmetadata: {id: a}\nspec: {}",
         {"type-mismatch 1:1 [-] kind | expected a string, found null (quote the value)"}},
        {"no metadata, no spec", "apiVersion: tarqsys/v1\n",
         {"missing-field 1:1 [-] metadata | missing 'metadata'",
          "missing-field 1:1 [-] spec | missing 'spec'"}},
        {"metadata as a list", "metadata: [a]\nspec: {}",
         {"type-mismatch 1:11 [-] metadata | expected a mapping, found sequence"}},
        {"metadata without name or id", "metadata:\n  description: d\nspec: {}",
         {"missing-field 2:3 [-] metadata | metadata needs a 'name' (and optionally an 'id')"}},
        {"metadata name of the wrong type", "metadata: {name: 5}\nspec: {}",
         {"type-mismatch 1:18 [-] metadata.name | expected a string, found integer (quote the value)",
          "missing-field 1:11 [-] metadata | metadata needs a 'name' (and optionally an 'id')"}},
        {"unknown keys, root ones after spec in source order",
         "zeta: 1\nmetadata: {id: a, owner: me}\nspec: {extra: true}\nalpha: 2",
         {"unknown-field 2:19 [-] metadata.owner | unknown field 'owner'",
          "unknown-field 3:8 [-] spec.extra | unknown field 'extra'",
          "unknown-field 1:1 [-] zeta | unknown field 'zeta'",
          "unknown-field 4:1 [-] alpha | unknown field 'alpha'"}},
        {"spec as a string", "metadata: {id: a}\nspec: none",
         {"type-mismatch 2:7 [-] spec | expected a mapping, found string"}},
    };
    for (const auto& row : cases) {
        const auto decoded = decodeText(row.text);
        EXPECT_EQ(briefs(decoded), row.expected) << row.label;
        EXPECT_EQ(decoded.document, std::nullopt) << row.label;
    }
}

TEST(DocumentDecoderTest, TypedReadersRejectOtherKindsWithTheirMessages)
{
    const struct {
        const char* label;
        const char* body;
        const char* brief;
    } cases[] = {
        {"string: a mapping", "  steps: [{id: a, approval: {x: 1}}]",
         "type-mismatch 3:29 [a] spec.steps[0].approval | expected a string, found mapping (quote "
         "the value)"},
        {"expression: a list", "  steps: [{id: a, transform: [1]}]",
         "type-mismatch 3:30 [a] spec.steps[0].transform | expected an expression string, found "
         "sequence"},
        {"expression: a null", "  steps: [{id: a, if: }]",
         "type-mismatch 3:23 [a] spec.steps[0].if | expected an expression string, found null"},
        {"bool: a quoted true", "  permissions: {notifications: \"true\"}",
         "type-mismatch 3:32 [-] spec.permissions.notifications | expected true or false, found "
         "string"},
        {"int: a fraction", "  budget: {maxTokens: 2.5}",
         "type-mismatch 3:23 [-] spec.budget.maxTokens | expected an integer, found number"},
        {"int: beyond 9e15", "  budget: {maxToolCalls: 1e16}",
         "type-mismatch 3:26 [-] spec.budget.maxToolCalls | expected an integer, found number"},
        {"int: a text", "  budget: {maxToolCalls: ten}",
         "type-mismatch 3:26 [-] spec.budget.maxToolCalls | expected an integer, found string"},
        {"number: a quoted number", "  budget: {maxDurationSeconds: \"90\"}",
         "type-mismatch 3:32 [-] spec.budget.maxDurationSeconds | expected a number, found string"},
        {"string list: a number", "  permissions: {processes: 5}",
         "type-mismatch 3:28 [-] spec.permissions.processes | expected a list of strings, found "
         "integer"},
        {"string list: a number inside", "  permissions: {processes: [git, 5, make]}",
         "type-mismatch 3:34 [-] spec.permissions.processes[1] | expected a string, found integer "
         "(quote the value)"},
        {"object: a string", "  variables: none",
         "type-mismatch 3:14 [-] spec.variables | expected a mapping, found string"},
        {"list: a mapping", "  steps: {id: a}",
         "type-mismatch 3:10 [-] spec.steps | expected a list, found mapping"},
        {"frame: a null", "  budget:",
         "type-mismatch 3:3 [-] spec.budget | expected a mapping, found null"},
    };
    for (const auto& row : cases) {
        const auto decoded = decodeSpecBody(row.body);
        EXPECT_EQ(briefs(decoded), Briefs{row.brief}) << row.label;
    }
}

TEST(DocumentDecoderTest, TypedReadersAcceptTheirNeighbouringForms)
{
    DocumentDecoder decoder;
    YAMLParser parser(std::string(testing::kSpecHeader) + R"(  budget: {maxTokens: 1.5e5, maxToolCalls: 3.0, maxDurationSeconds: 90}
  permissions: {processes: git, secrets: }
  variables:
  steps:
    - {id: a, when: 5, transform: 2.0}
    - {id: b, when: true, transform: 1e16}
    - {id: c, when: -0.5, transform: 0.1}
)");
    const auto document = decoder.decode(parser.parseDocument());
    ASSERT_TRUE(document) << ::testing::PrintToString(decoder.diagnostics());
    const auto& spec = document->spec;
    EXPECT_EQ(spec.budget, (WorkflowBudget{90.0, std::nullopt, 3, 150000}));
    EXPECT_EQ(spec.permissions.processes, std::vector<std::string>{"git"});
    EXPECT_TRUE(spec.permissions.secrets.empty());
    EXPECT_TRUE(spec.variables.empty());
    const std::pair<const char*, const char*> expressions[] = {
        {"5", "2.0"}, {"true", "1.0e+16"}, {"-0.5", "0.1"}};
    ASSERT_EQ(spec.steps.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(spec.steps[i].when, expressions[i].first);
        EXPECT_EQ(std::get<TransformStep>(spec.steps[i].kind).expression, expressions[i].second);
    }
}

TEST(DocumentDecoderTest, ReadsTheFirstOfARepeatedKeyAndReportsNeither)
{
    // The reader refuses repeated keys, so only a tree built by hand has them.
    YNode spec{YNode::Map{{"steps", 1, 1, YNode{YNode::Seq{}}},
                          {"steps", 2, 1, YNode{std::string("x")}}}};
    YNode root{YNode::Map{{"metadata", 1, 1, YNode{YNode::Map{{"id", 1, 1, YNode{std::string("a")}}}}},
                          {"spec", 2, 1, spec}}};
    const auto decoded = decodeTree(root);
    EXPECT_EQ(briefs(decoded), Briefs{});
    EXPECT_TRUE(decoded.document);
}

TEST(DocumentDecoderTest, ATreeMadeFromAJSONValueHasNoPositions)
{
    const auto json = JSONValue::object({
        {"metadata", JSONValue::object({{"name", "From JSON"}})},
        {"spec", JSONValue::object({{"steps", JSONValue::array({JSONValue::object({{"id", "s"}})})}})},
    });
    const auto decoded = decodeTree(YNode::from(json));
    EXPECT_EQ(briefs(decoded),
              Briefs{"invalid-step-kind 0:0 [s] spec.steps[0] | step has no kind; add exactly one of: "
                     "tool, agent, if, switch, foreach, parallel, while, approval, delay, set, "
                     "transform, verify, subworkflow, notify, fail, output"});
}

// The stored JSON form of a document could not hold .inf or .nan, so a
// number that would reach the model is refused where it stands; an
// expression keeps the spelling as its text.
TEST(DocumentDecoderTest, RefusesNonFiniteNumbersWhereTheyStand)
{
    const auto inf = [](const char* at, const char* path, const char* spelling) {
        return fmt::format("non-finite-number {} {} | '{}' is not a finite number; write a finite "
                           "number, or quote it to keep it as text",
                           at, path, spelling);
    };
    const testing::FailingSpec cases[] = {
        {"a budget limit", "  budget: {maxDurationSeconds: .inf}",
         {inf("3:32 [-]", "spec.budget.maxDurationSeconds", ".inf")}},
        {"deep in the variables", "  variables:\n    a: {b: [1, -.inf]}",
         {inf("4:16 [-]", "spec.variables.a.b[1]", "-.inf")}},
        {"a parameter default", "  parameters: [{name: p, default: .nan}]",
         {inf("3:35 [-]", "spec.parameters[0].default", ".nan")}},
        {"a layout position", "  layout: {s: {x: .inf, y: 1}}",
         {inf("3:19 [-]", "spec.layout.s.x", ".inf"),
          "missing-field 3:15 [-] spec.layout.s | a layout entry needs numeric 'x' and 'y'"}},
        {"step values",
         "  steps:\n"
         "    - {id: a, delay: .inf, timeoutSeconds: .nan}\n"
         "    - {id: b, switch: x, cases: [{value: .inf, steps: []}]}\n"
         "    - {id: c, verify: [{equals: [1, .nan]}, {truthy: .inf}]}\n"
         "    - {id: d, tool: t, with: {n: [.inf]}}",
         {inf("4:44 [a]", "spec.steps[0].timeoutSeconds", ".nan"),
          inf("4:22 [a]", "spec.steps[0].delay", ".inf"),
          inf("5:42 [b]", "spec.steps[1].cases[0].value", ".inf"),
          inf("6:37 [c]", "spec.steps[2].verify[0].equals[1]", ".nan"),
          inf("6:54 [c]", "spec.steps[2].verify[1].truthy", ".inf"),
          inf("7:35 [d]", "spec.steps[3].with.n[0]", ".inf")}},
    };
    for (const auto& row : cases)
        testing::expectDiagnostics(row);

    const auto expression =
        testing::decodeSpecBody("  steps: [{id: a, when: .inf, transform: .nan}]");
    ASSERT_TRUE(expression.document) << briefs(expression).front();
    const auto& step = expression.document->spec.steps.front();
    EXPECT_EQ(step.when, ".inf");
    EXPECT_EQ(std::get<TransformStep>(step.kind).expression, ".nan");
}

} // namespace
} // namespace tarq::workflow
