#include "workflow/document/DocumentDecoder.h"

#include "workflow/document/tests/DecoderTesting.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tarq::workflow {
namespace {

using testing::cleanSpec;
using testing::expectDiagnostics;
using Failing = testing::FailingSpec;
using Notes = std::vector<std::string>;

TEST(DocumentDecoderSpecTest, ReadsEveryTriggerType)
{
    const auto spec = cleanSpec(R"(  triggers:
    - manual
    - login
    - {type: schedule, cron: "*/5 * * * *"}
    - {type: schedule, timezone: Europe/Paris, cron: 0 9 * * *}
    - {type: once, at: 2025-01-01T09:00:00Z}
    - {type: interval, seconds: 90}
    - {type: fileChange, path: ~/Inbox}
    - {type: fileChange, path: ~/Inbox, glob: "*.pdf", debounceSeconds: 2.5}
    - {type: appLaunch, bundleID: org.example.Mail}
    - {type: manual}
)");
    const std::vector<WorkflowTrigger> expected = {
        ManualTrigger{},
        LoginTrigger{},
        ScheduleTrigger{"*/5 * * * *", std::nullopt},
        ScheduleTrigger{"0 9 * * *", "Europe/Paris"},
        OnceTrigger{"2025-01-01T09:00:00Z"},
        IntervalTrigger{90.0},
        FileChangeTrigger{"~/Inbox", std::nullopt, std::nullopt},
        FileChangeTrigger{"~/Inbox", "*.pdf", 2.5},
        AppLaunchTrigger{"org.example.Mail"},
        ManualTrigger{},
    };
    EXPECT_EQ(spec.triggers, expected);
}

TEST(DocumentDecoderSpecTest, ReadsTheSingleTriggerFormWithANote)
{
    const Notes note = {"'spec.trigger' is written as the list 'spec.triggers'"};
    EXPECT_EQ(cleanSpec("  trigger: manual", note).triggers,
              std::vector<WorkflowTrigger>{ManualTrigger{}});
    EXPECT_EQ(cleanSpec("  trigger: [login, {type: interval, seconds: 5}]", note).triggers,
              (std::vector<WorkflowTrigger>{LoginTrigger{}, IntervalTrigger{5.0}}));
    EXPECT_EQ(cleanSpec("  triggers:\n  steps:").triggers, std::vector<WorkflowTrigger>{})
        << "an empty value is the empty list";
}

TEST(DocumentDecoderSpecTest, ReportsTriggerProblems)
{
    const Failing cases[] = {
        {"trigger and triggers", "  trigger: manual\n  triggers: [login]",
         {"conflicting-fields 3:12 [-] spec.trigger | use either 'trigger' or 'triggers', not both"}},
        {"a type with settings given as text", "  triggers: [schedule]",
         {"invalid-value 3:14 [-] spec.triggers[0] | trigger 'schedule' needs a mapping with its "
          "settings"}},
        {"an element of the single form", "  trigger: [login, hourly]",
         {"invalid-value 3:20 [-] spec.trigger[1] | trigger 'hourly' needs a mapping with its "
          "settings"}},
        {"neither text nor mapping", "  triggers: [5]",
         {"type-mismatch 3:14 [-] spec.triggers[0] | expected a mapping, found integer"}},
        {"no type, other keys unreported", "  triggers: [{cron: x}]",
         {"missing-field 3:14 [-] spec.triggers[0] | trigger needs a 'type'"}},
        {"type of the wrong kind", "  triggers: [{type: 5, cron: x}]",
         {"type-mismatch 3:21 [-] spec.triggers[0].type | expected a string, found integer (quote "
          "the value)"}},
        {"unknown type, other keys unreported", "  triggers: [{type: hourly, every: 1}]",
         {"invalid-value 3:21 [-] spec.triggers[0].type | unknown trigger type 'hourly'; expected "
          "manual, schedule, once, interval, fileChange, login or appLaunch"}},
        {"type names are case-sensitive", "  triggers: [{type: Manual}]",
         {"invalid-value 3:21 [-] spec.triggers[0].type | unknown trigger type 'Manual'; expected "
          "manual, schedule, once, interval, fileChange, login or appLaunch"}},
        {"required setting missing", "  triggers: [{type: schedule, timezone: UTC}]",
         {"missing-field 3:14 [-] spec.triggers[0] | a 'schedule' trigger needs 'cron'"}},
        {"each type's required setting",
         "  triggers:\n    - {type: once}\n    - {type: interval}\n    - {type: fileChange}\n"
         "    - {type: appLaunch}",
         {"missing-field 4:7 [-] spec.triggers[0] | a 'once' trigger needs 'at'",
          "missing-field 5:7 [-] spec.triggers[1] | a 'interval' trigger needs 'seconds'",
          "missing-field 6:7 [-] spec.triggers[2] | a 'fileChange' trigger needs 'path'",
          "missing-field 7:7 [-] spec.triggers[3] | a 'appLaunch' trigger needs 'bundleID'"}},
        {"required setting of the wrong kind", "  triggers: [{type: schedule, cron: 5}]",
         {"type-mismatch 3:37 [-] spec.triggers[0].cron | expected a string, found integer (quote "
          "the value)"}},
        {"quoted seconds", "  triggers: [{type: interval, seconds: \"90\"}]",
         {"type-mismatch 3:40 [-] spec.triggers[0].seconds | expected a number, found string"}},
        {"a setting of another type", "  triggers: [{type: manual, cron: x}]",
         {"unknown-field 3:29 [-] spec.triggers[0].cron | unknown field 'cron'"}},
        {"unknown key reported even when a setting is missing",
         "  triggers: [{type: once, when: x}]",
         {"missing-field 3:14 [-] spec.triggers[0] | a 'once' trigger needs 'at'",
          "unknown-field 3:27 [-] spec.triggers[0].when | unknown field 'when'"}},
        {"triggers not a list", "  triggers: manual",
         {"type-mismatch 3:13 [-] spec.triggers | expected a list, found string"}},
    };
    for (const auto& row : cases)
        expectDiagnostics(row);
}

TEST(DocumentDecoderSpecTest, ReadsParametersWithTheirDefaults)
{
    const auto spec = cleanSpec(R"(  parameters:
    - name: folder
    - {name: count, type: integer, default: 3, description: how many, required: true}
    - name: tag
      default:
    - {name: items, type: array, default: [1, two]}
)");
    const std::vector<WorkflowParameter> expected = {
        {"folder", WorkflowParameterType::string, std::nullopt, "", false},
        {"count", WorkflowParameterType::integer, JSONValue(3), "how many", true},
        {"tag", WorkflowParameterType::string, JSONValue(), "", false},
        {"items", WorkflowParameterType::array, JSONValue::array({1, "two"}), "", false},
    };
    EXPECT_EQ(spec.parameters, expected);
}

TEST(DocumentDecoderSpecTest, ReportsParameterProblems)
{
    const Failing cases[] = {
        {"no name, other keys unreported", "  parameters: [{type: string, bogus: 1}]",
         {"missing-field 3:16 [-] spec.parameters[0] | parameter needs a 'name'"}},
        {"name of the wrong kind only", "  parameters: [{name: 5, bogus: 1}]",
         {"type-mismatch 3:23 [-] spec.parameters[0].name | expected a string, found integer "
          "(quote the value)"}},
        {"unknown type", "  parameters: [{name: a, type: text}]",
         {"invalid-value 3:32 [-] spec.parameters[0].type | unknown parameter type 'text'; expected "
          "one of string, number, integer, boolean, path, array, object"}},
        {"types are case-sensitive", "  parameters: [{name: a, type: String}]",
         {"invalid-value 3:32 [-] spec.parameters[0].type | unknown parameter type 'String'; "
          "expected one of string, number, integer, boolean, path, array, object"}},
        {"required not a boolean, sibling still read",
         "  parameters:\n    - {name: a, required: yes}\n    - {name: b, unit: s}",
         {"type-mismatch 4:27 [-] spec.parameters[0].required | expected true or false, found string",
          "unknown-field 5:17 [-] spec.parameters[1].unit | unknown field 'unit'"}},
        {"element not a mapping", "  parameters: [folder]",
         {"type-mismatch 3:16 [-] spec.parameters[0] | expected a mapping, found string"}},
    };
    for (const auto& row : cases)
        expectDiagnostics(row);
}

TEST(DocumentDecoderSpecTest, ReadsPermissionsInTheirCanonicalAndAlternativeForms)
{
    WorkflowPermissions full;
    full.filesystem = {{"~/a"}, {"~/b/${{ params.out }}"}, {"~/c"}};
    full.processes = {"git"};
    full.scripts = {"bash", "python"};
    full.apps = {{"com.a"}, {"com.b"}, {"com.c"}};
    full.network = {"api.example.com"};
    full.browser = {"example.com"};
    full.secrets = {"token"};
    full.clipboard = {true, false};
    full.notifications = true;
    full.screen = {"display", "window:com.a"};

    const struct {
        const char* label;
        const char* body;
        WorkflowPermissions expected;
        Notes notes;
    } cases[] = {
        {"canonical", R"(  permissions:
    filesystem: {read: [~/a], write: ["~/b/${{ params.out }}"], delete: [~/c]}
    processes: [git]
    scripts: [bash, python]
    apps: {automation: [com.a], accessibility: [com.b], control: [com.c]}
    network: [api.example.com]
    browser: [example.com]
    secrets: [token]
    clipboard: {read: true, write: false}
    notifications: true
    screen: [display, "window:com.a"]
)",
         full,
         {}},
        {"runtimes for scripts", "  permissions: {runtimes: [python]}",
         {.scripts = {"python"}},
         {"'permissions.runtimes' is written as 'permissions.scripts'"}},
        {"hosts mappings", "  permissions: {network: {hosts: [a.com, b.com]}, browser: {hosts: c.com}}",
         {.network = {"a.com", "b.com"}, .browser = {"c.com"}},
         {"'permissions.network.hosts' is written as the list 'permissions.network'",
          "'permissions.browser.hosts' is written as the list 'permissions.browser'"}},
        {"single strings for lists", "  permissions: {network: a.com, processes: git, secrets:}",
         {.processes = {"git"}, .network = {"a.com"}},
         {}},
        {"clipboard true", "  permissions: {clipboard: true}",
         {.clipboard = {true, true}},
         {"'permissions.clipboard: true' is written as explicit read/write flags"}},
        {"clipboard false", "  permissions: {clipboard: false}",
         {},
         {"'permissions.clipboard: false' is written as explicit read/write flags"}},
        {"clipboard read only", "  permissions: {clipboard: {read: true}}",
         {.clipboard = {true, false}},
         {}},
        {"screen true", "  permissions: {screen: true}",
         {.screen = {"display"}},
         {"'permissions.screen: true' is written as a list of capture scopes"}},
        {"screen false", "  permissions: {screen: false}",
         {},
         {"'permissions.screen: false' is written as a list of capture scopes"}},
    };
    for (const auto& row : cases)
        EXPECT_EQ(cleanSpec(row.body, row.notes).permissions, row.expected) << row.label;
}

TEST(DocumentDecoderSpecTest, ReportsPermissionProblems)
{
    const Failing cases[] = {
        {"runtimes next to scripts", "  permissions: {scripts: [shell], runtimes: [python]}",
         {"unknown-field 3:35 [-] spec.permissions.runtimes | unknown field 'runtimes'"}},
        {"clipboard empty", "  permissions: {clipboard: }",
         {"type-mismatch 3:28 [-] spec.permissions.clipboard | expected a mapping, found null"}},
        {"clipboard flag of the wrong kind", "  permissions: {clipboard: {read: 1}}",
         {"type-mismatch 3:35 [-] spec.permissions.clipboard.read | expected true or false, found "
          "integer"}},
        {"filesystem empty", "  permissions:\n    filesystem:",
         {"type-mismatch 4:5 [-] spec.permissions.filesystem | expected a mapping, found null"}},
        {"unknown filesystem key", "  permissions: {filesystem: {read: ~/a, exec: ~/b}}",
         {"unknown-field 3:41 [-] spec.permissions.filesystem.exec | unknown field 'exec'"}},
        {"apps as a list", "  permissions: {apps: [com.a]}",
         {"type-mismatch 3:23 [-] spec.permissions.apps | expected a mapping, found sequence"}},
        {"unknown key beside hosts", "  permissions: {network: {hosts: [a], ports: [1]}}",
         {"unknown-field 3:39 [-] spec.permissions.network.ports | unknown field 'ports'"}},
        {"network as a number", "  permissions: {network: 5}",
         {"type-mismatch 3:26 [-] spec.permissions.network | expected a list of strings, found "
          "integer"}},
        {"screen as a number", "  permissions: {screen: 1}",
         {"type-mismatch 3:25 [-] spec.permissions.screen | expected a list of strings, found "
          "integer"}},
        {"permissions as a list", "  permissions: [files]",
         {"type-mismatch 3:16 [-] spec.permissions | expected a mapping, found sequence"}},
    };
    for (const auto& row : cases)
        expectDiagnostics(row);
}

TEST(DocumentDecoderSpecTest, ReadsBudgetVariablesAndLayout)
{
    const auto spec = cleanSpec(R"(  budget: {maxDurationSeconds: 600, maxProviderCostUSD: 0.5, maxToolCalls: 0, maxTokens: 1000}
  variables:
    count: 1
    items: [a, {b: 2.0}]
  layout:
    s1: {x: 1, y: 2.5}
    "odd key": {x: -3, y: 0}
)");
    EXPECT_EQ(spec.budget, (WorkflowBudget{600.0, 0.5, 0, 1000}));
    EXPECT_EQ(JSONValue(spec.variables),
              JSONValue::object({{"count", 1},
                                 {"items", JSONValue::array({"a", JSONValue::object({{"b", 2.0}})})}}));
    EXPECT_EQ(spec.layout, (std::map<std::string, WorkflowNodePosition>{{"s1", {1, 2.5}},
                                                                        {"odd key", {-3, 0}}}));
}

TEST(DocumentDecoderSpecTest, ReportsBudgetAndLayoutProblems)
{
    const Failing cases[] = {
        {"unknown budget key", "  budget: {maxTokens: 5, limit: 3}",
         {"unknown-field 3:26 [-] spec.budget.limit | unknown field 'limit'"}},
        {"budget as a number", "  budget: 5",
         {"type-mismatch 3:11 [-] spec.budget | expected a mapping, found integer"}},
        {"layout entry with an extra key", "  layout:\n    s1: {x: 1, y: 2, z: 3}",
         {"unknown-field 4:22 [-] spec.layout.s1.z | unknown field 'z'"}},
        {"layout entry without y, extra key reported", "  layout:\n    s1: {x: 1, z: 2}",
         {"unknown-field 4:16 [-] spec.layout.s1.z | unknown field 'z'",
          "missing-field 4:9 [-] spec.layout.s1 | a layout entry needs numeric 'x' and 'y'"}},
        {"layout coordinate of the wrong kind", "  layout: {s1: {x: \"1\", y: 2}}",
         {"type-mismatch 3:20 [-] spec.layout.s1.x | expected a number, found string",
          "missing-field 3:16 [-] spec.layout.s1 | a layout entry needs numeric 'x' and 'y'"}},
        {"layout entry not a mapping", "  layout: {s1: [1, 2]}",
         {"type-mismatch 3:16 [-] spec.layout.s1 | expected a mapping, found sequence"}},
        {"layout empty", "  layout:",
         {"type-mismatch 3:3 [-] spec.layout | expected a mapping, found null"}},
    };
    for (const auto& row : cases)
        expectDiagnostics(row);
}

} // namespace
} // namespace tarq::workflow
