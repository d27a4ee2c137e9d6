#include "workflow/document/DocumentEncoder.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/document/YAMLWriter.h"

#include "workflow/document/tests/CodecCorpus.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace tarq::workflow {
namespace {

// The canonical text of testing::everyFeatureDocument(): key order, omitted
// defaults, quoting, literal blocks, flow limits and number texts at once.
constexpr const char* kEveryFeatureYAML = R"golden(apiVersion: tarqsys/v1
kind: Automation
metadata:
  id: every-feature
  name: Every feature
  description: |
    Touches each part of the canonical form.
    Second line.
  tags: [demo, "a, b", "true"]
spec:
  triggers:
    - type: manual
    - type: schedule
      cron: 0 9 * * 1-5
      timezone: Europe/Berlin
    - type: schedule
      cron: "*/5 * * * *"
    - type: once
      at: 2030-01-02T03:04:05Z
    - type: interval
      seconds: 90
    - type: fileChange
      path: ~/Inbox
      glob: "*.pdf"
      debounceSeconds: 2.5
    - type: fileChange
      path: ~/Drop
    - type: login
    - type: appLaunch
      bundleID: org.example.Editor
  parameters:
    - name: folder
      type: path
      default: ~/Reports
      description: Where to look
      required: true
    - name: limit
      type: integer
      default: null
    - name: options
      type: object
      default:
        deep: true
        names: [a, b]
    - name: plain
      type: string
  permissions:
    filesystem:
      read: [~/Reports, "${{ params.folder }}"]
      write: [~/Out]
      delete: [/tmp/scratch]
    processes: [git]
    scripts: [bash, python]
    apps:
      automation: [org.example.Mail]
      control: [org.example.Finder]
    network: [api.example.com]
    browser: [example.org]
    secrets: [api-token]
    clipboard: {read: true}
    notifications: true
    screen: [display, "window:org.example.Editor"]
  budget:
    maxDurationSeconds: 30
    maxProviderCostUSD: 2.5
    maxToolCalls: 100
    maxTokens: 0
  variables:
    answer: 42
    bell: "ring\u0007"
    big: 1000000000000000.0
    colon: "key: value"
    count: "12"
    doubled end: "a\nb\n\n"
    emoji: smile 😀
    empty: ""
    flag: "true"
    hash: "a #b"
    huge: 1e+300
    infinity: ".inf"
    inner: a:b#c
    leading break: "\nb"
    leading space: " a\nb"
    lines: |
      first
      second
    nbsp: "a\u00A0b"
    nested:
      "": empty key
      "<<": merge spelling
      "a: b": quoted key
      list: [1, 2.5, x, null]
      true: key stays plain
    none: null
    quote: say "hi" \ bye
    ratio: 3.0
    return: "a\r\nb"
    rows:
      - name: a
        size: 1
      - name: b
        size: 2
    stripped: |-
      first
        indented
      last
    tab: "a\tb\nc"
    template: ${{ steps.check.output.ok }}
    trailing space: "a \nb"
  steps:
    - id: list
      name: ""
      when: ${{ params.folder != '' }}
      tool: filesystem.list
      with:
        path: ${{ params.folder }}
        recursive: false
      retry: {maxAttempts: 3, backoffSeconds: 2, backoffMultiplier: 1.5, force: true}
      timeoutSeconds: 30
      continueOnError: true
      onError: recover
    - id: think
      name: Think it over
      needs: [list]
      agent:
        instructions: |-
          Summarise.
          Be brief.
        model: anthropic/claude-test
        tools: [filesystem.*, documents.pdfText]
      objective: Write the summary
      inputs:
        entries: ${{ steps.list.output.entries }}
      expect:
        - fileExists: ~/Out/summary.md
      retry: {maxAttempts: 1}
    - id: profiled
      agent: builtin.research-analyst
    - id: check
      needs:
        - first-step-with-a-long-name
        - second-step-with-a-long-name
        - third-step-with-a-long-name
      if: ${{ steps.list.output.count > 0 }}
      then: [each]
      else: [stop, "${{ odd }}"]
    - id: route
      switch: ${{ vars.answer }}
      cases:
        - value: 42
          steps: [each]
        - value: forty-two
          steps: []
        - value: null
          steps: [stop]
      default: [stop]
    - id: each
      foreach: [a, 2, 3.5]
      as: entry
      concurrency: 4
      collect: show
      steps:
        - id: show
          notify: ${{ entry }}
          title: Entry
    - id: each-expression
      foreach: ${{ steps.list.output.entries }}
      steps:
        - id: noop
          set: {}
    - id: fan
      parallel:
        - name: left
          steps:
            - id: l1
              delay: 1.5
        - name: right
          steps:
            - id: r1
              delay: ${{ 2 }}
    - id: poll
      while: ${{ !vars.done }}
      maxIterations: 10
      steps:
        - id: wait
          delay: 5
    - id: ask
      approval: Go on?
    - id: assign
      set:
        done: true
        label: |-
          multi
          line
    - id: shape
      transform: ${{ keys(vars) }}
      into: names
    - id: verify-all
      verify:
        - fileExists: ~/Out/a
        - fileNonEmpty: ~/Out/b
        - fileContains: ~/Out/c
          text: "needle: here"
        - dirNonEmpty: ~/Out
        - equals: [1, 1.0]
        - truthy: ${{ vars.done }}
        - stepSucceeded: ask
    - id: child
      subworkflow: nightly-cleanup
      inputs:
        dryRun: true
    - id: tell
      notify: Done
    - id: stop
      fail: "Stopped: nothing to do"
    - id: result
      output:
        count: ${{ steps.list.output.count }}
      artifacts: [~/Out/summary.md]
  onError:
    - id: recover
      notify: It failed
      title: Oops
  layout:
    check: {x: 240, y: 80}
    list: {x: 0, y: -12.5}
)golden";

TEST(DocumentEncoderTest, WritesEveryPartInCanonicalForm)
{
    const auto document = testing::everyFeatureDocument();
    EXPECT_EQ(WorkflowCodec::emit(document, WorkflowFormat::yaml), kEveryFeatureYAML);
    // The text written while walking the document is the tree's text.
    EXPECT_EQ(YAMLWriter::write(DocumentEncoder::encode(document)), kEveryFeatureYAML);
}

TEST(DocumentEncoderTest, WritesTheSameKeysAsIndentedJSON)
{
    WorkflowDocument document;
    document.metadata = {"small", "Small", "", {"x"}};
    document.spec.variables = {{"ratio", 3.0},
                               {"list", JSONValue::array()},
                               {"map", JSONValue::Object{}},
                               {"nan", std::numeric_limits<double>::quiet_NaN()},
                               {"text", "a\tb\u2028"}};
    document.spec.steps = {WorkflowStep{.id = "set", .kind = SetStep{}},
                           WorkflowStep{.id = "wait",
                                        .retry = WorkflowRetryPolicy{2, 0.5, 1, false},
                                        .kind = DelayStep{JSONValue(30.0)}}};
    EXPECT_EQ(WorkflowCodec::emit(document, WorkflowFormat::json), R"({
  "apiVersion": "tarqsys/v1",
  "kind": "Automation",
  "metadata": {
    "id": "small",
    "name": "Small",
    "tags": [
      "x"
    ]
  },
  "spec": {
    "variables": {
      "list": [],
      "map": {},
      "nan": null,
      "ratio": 3.0,
      "text": "a\tb\u2028"
    },
    "steps": [
      {
        "id": "set",
        "set": {}
      },
      {
        "id": "wait",
        "delay": 30.0,
        "retry": {
          "maxAttempts": 2,
          "backoffSeconds": 0.5
        }
      }
    ]
  }
}
)");
}

TEST(DocumentEncoderTest, AnEmptyDocumentStillWritesItsSteps)
{
    WorkflowDocument document;
    document.metadata = {"empty", "Empty", "", {}};
    EXPECT_EQ(WorkflowCodec::emit(document, WorkflowFormat::yaml),
              "apiVersion: tarqsys/v1\nkind: Automation\nmetadata:\n  id: empty\n  name: Empty\n"
              "spec:\n  steps: []\n");
    EXPECT_EQ(WorkflowCodec::emit(document, WorkflowFormat::json),
              "{\n  \"apiVersion\": \"tarqsys/v1\",\n  \"kind\": \"Automation\",\n"
              "  \"metadata\": {\n    \"id\": \"empty\",\n    \"name\": \"Empty\"\n  },\n"
              "  \"spec\": {\n    \"steps\": []\n  }\n}\n");
}

TEST(DocumentEncoderTest, TypedNumbersBecomeIntegersWhenWhole)
{
    const struct {
        double value;
        JSONValue scalar;
    } cases[] = {
        {30.0, JSONValue(30)},
        {-0.0, JSONValue(0)},
        {2.5, JSONValue(2.5)},
        {999999999999999.0, JSONValue(999999999999999)},
        {1e15, JSONValue(1e15)},
        {-1e15, JSONValue(-1e15)},
    };
    for (const auto& row : cases)
        EXPECT_EQ(ENode::number(row.value), ENode{row.scalar}) << row.value;
    const double infinity = std::numeric_limits<double>::infinity();
    EXPECT_EQ(ENode::number(infinity), ENode{JSONValue(infinity)});
    EXPECT_TRUE(std::isnan(*ENode::number(std::nan("")).asScalar()->doubleValue()));
}

TEST(DocumentEncoderTest, JSONValuesKeepTheirCasesAndSortTheirKeys)
{
    const auto value = JSONValue::object(
        {{"b", JSONValue::array({1, 2.0})}, {"a", JSONValue::object({{"z", nullptr}})}});
    const ENode expected{ENode::Map{{
        {"a", ENode{ENode::Map{{{"z", ENode{JSONValue(nullptr)}}}}}},
        {"b", ENode{ENode::Seq{{ENode{JSONValue(1)}, ENode{JSONValue(2.0)}}, true}}},
    }}};
    EXPECT_EQ(ENode::json(value), expected);
    EXPECT_EQ(expected.jsonValue(), value);

    const auto document = testing::everyFeatureDocument();
    const auto tree = DocumentEncoder::encode(document);
    EXPECT_EQ(tree.jsonValue(), document.jsonValue());
    EXPECT_EQ(tree.asMap()->entries.size(), 4u);
}

} // namespace
} // namespace tarq::workflow
