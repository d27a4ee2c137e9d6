#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <string>
#include <vector>

namespace tarq::workflow::testing {

// A document built in code that touches every part of the canonical form: all
// seven triggers, every permission, the sixteen step kinds with every common
// field, the seven assertions, each quoting rule and both literal block forms.
inline WorkflowDocument everyFeatureDocument()
{
    WorkflowDocument document;
    document.metadata = {"every-feature", "Every feature",
                         "Touches each part of the canonical form.\nSecond line.\n",
                         {"demo", "a, b", "true"}};
    auto& spec = document.spec;
    spec.triggers = {
        ManualTrigger{},
        ScheduleTrigger{"0 9 * * 1-5", "Europe/Berlin"},
        ScheduleTrigger{"*/5 * * * *", std::nullopt},
        OnceTrigger{"2030-01-02T03:04:05Z"},
        IntervalTrigger{90.0},
        FileChangeTrigger{"~/Inbox", "*.pdf", 2.5},
        FileChangeTrigger{"~/Drop", std::nullopt, std::nullopt},
        LoginTrigger{},
        AppLaunchTrigger{"org.example.Editor"},
    };
    spec.parameters = {
        {"folder", WorkflowParameterType::path, JSONValue("~/Reports"), "Where to look", true},
        {"limit", WorkflowParameterType::integer, JSONValue(nullptr), "", false},
        {"options", WorkflowParameterType::object,
         JSONValue::object({{"deep", true}, {"names", JSONValue::array({"a", "b"})}}), "", false},
        {"plain", WorkflowParameterType::string, std::nullopt, "", false},
    };
    auto& permissions = spec.permissions;
    permissions.filesystem = {{"~/Reports", "${{ params.folder }}"}, {"~/Out"}, {"/tmp/scratch"}};
    permissions.processes = {"git"};
    permissions.scripts = {"bash", "python"};
    permissions.apps = {{"org.example.Mail"}, {}, {"org.example.Finder"}};
    permissions.network = {"api.example.com"};
    permissions.browser = {"example.org"};
    permissions.secrets = {"api-token"};
    permissions.clipboard = {true, false};
    permissions.notifications = true;
    permissions.screen = {"display", "window:org.example.Editor"};
    spec.budget = {30.0, 2.5, 100, 0};
    spec.variables = {
        {"answer", 42},
        {"ratio", 3.0},
        {"big", 1e15},
        {"huge", 1e300},
        {"none", nullptr},
        {"empty", ""},
        {"flag", "true"},
        {"count", "12"},
        {"infinity", ".inf"},
        {"colon", "key: value"},
        {"hash", "a #b"},
        {"inner", "a:b#c"},
        {"template", "${{ steps.check.output.ok }}"},
        {"bell", "ring\a"},
        {"nbsp", "a\u00A0b"},
        {"emoji", "smile \U0001F600"},
        {"quote", "say \"hi\" \\ bye"},
        {"rows", JSONValue::array({JSONValue::object({{"name", "a"}, {"size", 1}}),
                                   JSONValue::object({{"name", "b"}, {"size", 2}})})},
        {"nested", JSONValue::object({{"list", JSONValue::array({1, 2.5, "x", nullptr})},
                                      {"", "empty key"},
                                      {"true", "key stays plain"},
                                      {"a: b", "quoted key"},
                                      {"<<", "merge spelling"}})},
        {"lines", "first\nsecond\n"},
        {"stripped", "first\n  indented\nlast"},
        {"doubled end", "a\nb\n\n"},
        {"leading break", "\nb"},
        {"leading space", " a\nb"},
        {"trailing space", "a \nb"},
        {"tab", "a\tb\nc"},
        {"return", "a\r\nb"},
    };

    const std::vector<std::string> longNeeds = {
        "first-step-with-a-long-name", "second-step-with-a-long-name",
        "third-step-with-a-long-name"};
    spec.steps = {
        WorkflowStep{
            .id = "list",
            .name = "",
            .when = "${{ params.folder != '' }}",
            .retry = WorkflowRetryPolicy{3, 2.0, 1.5, true},
            .timeoutSeconds = 30.0,
            .continueOnError = true,
            .onError = "recover",
            .kind = ToolStep{"filesystem.list",
                             {{"path", "${{ params.folder }}"}, {"recursive", false}}},
        },
        WorkflowStep{
            .id = "think",
            .name = "Think it over",
            .needs = {"list"},
            .retry = WorkflowRetryPolicy{1, 0, 1, false},
            .kind = AgentStep{InlineAgent{"Summarise.\nBe brief.", "anthropic/claude-test",
                                          {"filesystem.*", "documents.pdfText"}},
                              "Write the summary",
                              {{"entries", "${{ steps.list.output.entries }}"}},
                              {FileExistsAssertion{"~/Out/summary.md"}}},
        },
        WorkflowStep{.id = "profiled",
                     .kind = AgentStep{ProfileAgentReference{"builtin.research-analyst"}, "",
                                       {}, {}}},
        WorkflowStep{.id = "check",
                     .needs = longNeeds,
                     .kind = ConditionStep{"${{ steps.list.output.count > 0 }}",
                                           {"each"}, {"stop", "${{ odd }}"}}},
        WorkflowStep{.id = "route",
                     .kind = SwitchStep{"${{ vars.answer }}",
                                        {{JSONValue(42), {"each"}},
                                         {JSONValue("forty-two"), {}},
                                         {JSONValue(nullptr), {"stop"}}},
                                        {"stop"}}},
        WorkflowStep{
            .id = "each",
            .kind = ForeachStep{JSONValue::array({"a", 2, 3.5}), "entry", 4,
                                {WorkflowStep{.id = "show",
                                              .kind = NotifyStep{"${{ entry }}", "Entry"}}},
                                "show"},
        },
        WorkflowStep{
            .id = "each-expression",
            .kind = ForeachStep{JSONValue("${{ steps.list.output.entries }}"), "item", 1,
                                {WorkflowStep{.id = "noop", .kind = SetStep{}}}, std::nullopt},
        },
        WorkflowStep{
            .id = "fan",
            .kind = ParallelStep{{
                {"left", {WorkflowStep{.id = "l1", .kind = DelayStep{JSONValue(1.5)}}}},
                {"right", {WorkflowStep{.id = "r1", .kind = DelayStep{JSONValue("${{ 2 }}")}}}},
            }},
        },
        WorkflowStep{.id = "poll",
                     .kind = LoopStep{"${{ !vars.done }}", 10,
                                      {WorkflowStep{.id = "wait",
                                                    .kind = DelayStep{JSONValue(5)}}}}},
        WorkflowStep{.id = "ask", .kind = ApprovalStep{"Go on?"}},
        WorkflowStep{.id = "assign",
                     .kind = SetStep{{{"done", true}, {"label", "multi\nline"}}}},
        WorkflowStep{.id = "shape",
                     .kind = TransformStep{"${{ keys(vars) }}", "names"}},
        WorkflowStep{.id = "verify-all",
                     .kind = VerifyStep{{FileExistsAssertion{"~/Out/a"},
                                         FileNonEmptyAssertion{"~/Out/b"},
                                         FileContainsAssertion{"~/Out/c", "needle: here"},
                                         DirNonEmptyAssertion{"~/Out"},
                                         EqualsAssertion{JSONValue(1), JSONValue(1.0)},
                                         TruthyAssertion{JSONValue("${{ vars.done }}")},
                                         StepSucceededAssertion{"ask"}}}},
        WorkflowStep{.id = "child",
                     .kind = SubworkflowStep{"nightly-cleanup", {{"dryRun", true}}}},
        WorkflowStep{.id = "tell", .kind = NotifyStep{"Done", std::nullopt}},
        WorkflowStep{.id = "stop", .kind = FailStep{"Stopped: nothing to do"}},
        WorkflowStep{.id = "result",
                     .kind = OutputStep{{{"count", "${{ steps.list.output.count }}"}},
                                        {"~/Out/summary.md"}}},
    };
    spec.onError = {WorkflowStep{.id = "recover", .kind = NotifyStep{"It failed", "Oops"}}};
    spec.layout = {{"list", {0, -12.5}}, {"check", {240, 80}}};
    return document;
}

} // namespace tarq::workflow::testing
