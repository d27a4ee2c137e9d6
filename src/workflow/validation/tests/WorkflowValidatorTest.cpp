#include "workflow/validation/WorkflowValidator.h"

#include "workflow/document/WorkflowCodec.h"

#include "workflow/validation/tests/ValidatorTesting.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tarq::workflow {
namespace {

using testing::expectValidation;
using testing::Lines;
using testing::validate;
using testing::validDocument;

constexpr std::string_view kOneStep = "  steps: [{id: a, approval: ok}]\n";

std::string withStep(std::string_view body) {
    return std::string(body) + std::string(kOneStep);
}

TEST(WorkflowValidatorTest, HeaderFindingsComeFirstInTheirOrder) {
    auto doc = validDocument("  steps: []\n");
    doc.apiVersion = "tarqsys/V1";
    doc.kind = "Flow";
    doc.metadata.id = "1abc";
    doc.metadata.name = " \t\u3000";
    EXPECT_EQ(
        validate(doc),
        (Lines{
            "error unsupported-version [-] apiVersion | unsupported apiVersion 'tarqsys/V1'; "
            "expected 'tarqsys/v1'",
            "error unsupported-kind [-] kind | unsupported kind 'Flow'; expected 'Automation'",
            "error invalid-id [-] metadata.id | metadata.id '1abc' must match "
            "[A-Za-z_][A-Za-z0-9_-]*",
            "error missing-field [-] metadata.name | metadata.name is empty",
            "warning empty-workflow [-] spec.steps | the workflow has no steps",
        }));

    // A line break is not blank space for a name; a container counts as a step.
    doc = validDocument("  steps: [{id: each, foreach: [1], steps: [{id: x, approval: ok}]}]\n");
    doc.metadata.name = "\n";
    doc.metadata.id = "my-flow_2";
    EXPECT_EQ(validate(doc), Lines{});
}

TEST(WorkflowValidatorTest, TriggerFindings) {
    expectValidation({
        {"cron refused with the scheduler's reason",
         withStep("  triggers: [{type: schedule, cron: \"60 * * * *\"}]\n"),
         {"error invalid-cron [-] spec.triggers[0].cron | invalid cron expression '60 * * * *': "
          "minute field: value 60 is out of range 0-59"}},
        {"cron and time zone are judged independently",
         withStep("  triggers:\n    - {type: schedule, cron: \"0 0 * *\", timezone: Mars/Base}\n"
                  "    - {type: schedule, cron: \"@daily\", timezone: \"\"}\n"
                  "    - {type: schedule, cron: \"0\\t9 * * 1\", timezone: America/Toronto}\n"),
         {"error invalid-cron [-] spec.triggers[0].cron | invalid cron expression '0 0 * *': "
          "expected 5 fields (minute hour day-of-month month day-of-week), found 4",
          "error invalid-timezone [-] spec.triggers[0].timezone | unknown time zone "
          "'Mars/Base'; use an IANA identifier such as America/Toronto",
          "error invalid-timezone [-] spec.triggers[1].timezone | unknown time zone ''; use an "
          "IANA identifier such as America/Toronto"}},
        {"once needs a date",
         withStep("  triggers: [{type: once, at: next tuesday}, {type: once, at: "
                  "2026-03-01T09:00:00Z}]\n"),
         {"error invalid-trigger [-] spec.triggers[0].at | 'once' needs an ISO 8601 date-time in "
          "'at' (got 'next tuesday')"}},
        {"intervals: 0 and -1 refused, 9.5 warned, 10 accepted",
         withStep("  triggers:\n    - {type: interval, seconds: 0}\n    - {type: interval, "
                  "seconds: -1}\n    - {type: interval, seconds: 9.5}\n    - {type: interval, "
                  "seconds: 10}\n"),
         {"error invalid-trigger [-] spec.triggers[0].seconds | 'interval' needs a positive "
          "number of seconds",
          "error invalid-trigger [-] spec.triggers[1].seconds | 'interval' needs a positive "
          "number of seconds",
          "warning invalid-trigger [-] spec.triggers[2].seconds | an interval under 10 seconds "
          "will run the workflow almost continuously"}},
        {"file change: path form and debounce, parameter defaults judged",
         withStep("  parameters: [{name: dir, type: path, default: /tmp}, {name: other, type: "
                  "path}]\n  triggers:\n    - {type: fileChange, path: Downloads, "
                  "debounceSeconds: -1}\n    - {type: fileChange, path: ~bob/in}\n    - {type: "
                  "fileChange, path: \"${{ params.dir }}/in\"}\n    - {type: fileChange, path: "
                  "\"${{ params.other }}\"}\n"),
         {"error invalid-trigger [-] spec.triggers[0].path | fileChange path 'Downloads' is "
          "relative; use an absolute path or one starting with '~/'",
          "error invalid-trigger [-] spec.triggers[0].debounceSeconds | debounceSeconds cannot "
          "be negative",
          "error invalid-trigger [-] spec.triggers[1].path | fileChange path '~bob/in' uses "
          "'~user', which is not supported; write the absolute path"}},
        {"app launch needs a desktop-file id",
         withStep("  triggers: [{type: appLaunch, bundleID: Safari}, {type: appLaunch, bundleID: "
                  "com apple.x}, {type: appLaunch, bundleID: com.apple.Safari}]\n"),
         {"error invalid-trigger [-] spec.triggers[0].bundleID | 'appLaunch' needs a desktop-file "
          "id such as org.gnome.Nautilus",
          "error invalid-trigger [-] spec.triggers[1].bundleID | 'appLaunch' needs a desktop-file "
          "id such as org.gnome.Nautilus"}},
    });
}

TEST(WorkflowValidatorTest, CronExpressionsAreThoseTheSchedulerAccepts) {
    struct Case {
        const char* cron;
        std::optional<std::string> problem;
    };
    const Case cases[] = {
        {"*/15 9-17 * * MON-FRI", std::nullopt},
        {"0 0 * * 7", std::nullopt},
        {"0 0 * jan-mar *", std::nullopt},
        {"  0  0 * * *  ", std::nullopt},
        {"0\t9\t*\t*\t1", std::nullopt},
        {"@daily", std::nullopt},
        {"@WEEKLY", std::nullopt},
        {"", "expression is empty"},
        {"@fortnightly", "unknown macro '@fortnightly' (supported: @hourly, @daily, @midnight, "
                         "@weekly, @monthly, @yearly, @annually)"},
        {"0 0 * *", "expected 5 fields (minute hour day-of-month month day-of-week), found 4"},
        {"60 * * * *", "minute field: value 60 is out of range 0-59"},
        {"*/0 * * * *", "minute field: step must be greater than 0 in '*/0'"},
        {"0 0 * January *",
         "month field: 'January' is not a valid value (numbers or three-letter names such "
         "as APR, AUG)"},
        {"60 * * 13 *", "minute field: value 60 is out of range 0-59"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WorkflowValidator::cronProblem(c.cron), c.problem) << c.cron;
}

TEST(WorkflowValidatorTest, ParameterFindings) {
    expectValidation({
        {"names, repeats, default types, required defaults",
         withStep(R"y(  parameters:
    - {name: a, type: string}
    - {name: a, type: string}
    - {name: x-y, type: string}
    - {name: n, type: integer, default: 3.5}
    - {name: m, type: integer, default: 3.0}
    - {name: s, type: number, default: "3"}
    - {name: p, type: path, default: /tmp}
    - {name: r, type: boolean, required: true, default: null}
)y"),
         {"error duplicate-parameter [-] spec.parameters[1].name | parameter 'a' is declared twice",
          "error invalid-id [-] spec.parameters[2].name | parameter name 'x-y' must match "
          "[A-Za-z_][A-Za-z0-9_]*",
          "error parameter-default-type [-] spec.parameters[3].default | the default of parameter "
          "'n' is not of type integer",
          "error parameter-default-type [-] spec.parameters[5].default | the default of parameter "
          "'s' is not of type number",
          "info parameter-required-default [-] spec.parameters[7] | parameter 'r' is required and "
          "has a default; the default is only used by previews"}},
    });
}

TEST(WorkflowValidatorTest, PermissionEntryFindings) {
    expectValidation({
        {"paths, hosts, empty entries and runtimes, in pass order",
         withStep(R"y(  permissions:
    filesystem: {read: [/, "~/Documents/..", /Users/shared/..], write: [Documents], delete: [""]}
    network: ["*", "https://example.com", "example.com:80", "*.example.org", "a b", ""]
    browser: [Example.com]
    processes: ["", " "]
    scripts: [Python, "", bash]
)y"),
         {"warning broad-permission [-] spec.permissions.filesystem.read[0] | filesystem.read "
          "covers '/' entirely; declare the folders the workflow really needs",
          "warning broad-permission [-] spec.permissions.filesystem.read[1] | filesystem.read "
          "covers '~/Documents/..' entirely; declare the folders the workflow really needs",
          "error invalid-permission-path [-] spec.permissions.filesystem.write[0] | "
          "filesystem.write path 'Documents' is relative; use an absolute path or one starting "
          "with '~/'",
          "error invalid-permission-path [-] spec.permissions.filesystem.delete[0] | "
          "filesystem.delete path '' is empty",
          "error invalid-permission-host [-] spec.permissions.network[0] | network entry '*' does "
          "not allow every host; list the hosts the workflow really needs or use *.<domain>",
          "error invalid-permission-host [-] spec.permissions.network[1] | network entry "
          "'https://example.com' must be a host name such as example.com or *.example.com (no "
          "scheme, port or path)",
          "error invalid-permission-host [-] spec.permissions.network[2] | network entry "
          "'example.com:80' must be a host name such as example.com or *.example.com (no scheme, "
          "port or path)",
          "error invalid-permission-host [-] spec.permissions.network[4] | network entry 'a b' "
          "must be a host name such as example.com or *.example.com (no scheme, port or path)",
          "error invalid-permission-host [-] spec.permissions.network[5] | network entry '' must "
          "be a host name such as example.com or *.example.com (no scheme, port or path)",
          "error invalid-value [-] spec.permissions.processes[0] | empty entry in "
          "permissions.processes",
          "error invalid-value [-] spec.permissions.scripts[1] | empty entry in "
          "permissions.scripts",
          "error invalid-value [-] spec.permissions.scripts[0] | unknown script runtime 'Python'; "
          "expected one of applescript, bash, javascript, jxa, python, swift",
          "error invalid-value [-] spec.permissions.scripts[1] | unknown script runtime ''; "
          "expected one of applescript, bash, javascript, jxa, python, swift"}},
        {"expressions in entries may use declared parameters only",
         withStep(R"y(  parameters: [{name: root, type: path, default: /}]
  permissions:
    filesystem: {read: ["${{ params.root }}", "${{ params.x"]}
    network: ["${{ steps.fetch.output }}", "${{ params.b }}-${{ params.a }}", "${{ lower(params.root) }}"]
    secrets: ["${{ env.HOME }}"]
)y"),
         {"error expression-syntax [-] spec.permissions.filesystem.read[1] | invalid expression "
          "in permission entry: unterminated '${{' (missing '}}')",
          "error invalid-permission-expression [-] spec.permissions.network[0] | permission "
          "entries may only use ${{ params.<name> }}; permissions cannot depend on run-time values",
          "error missing-parameter [-] spec.permissions.network[1] | permission entry uses "
          "undeclared parameter 'a'",
          "error missing-parameter [-] spec.permissions.network[1] | permission entry uses "
          "undeclared parameter 'b'",
          "error invalid-permission-expression [-] spec.permissions.secrets[0] | permission "
          "entries may only use ${{ params.<name> }}; permissions cannot depend on run-time "
          "values"}},
    });
}

TEST(WorkflowValidatorTest, BudgetFindings) {
    expectValidation({
        {"limits out of range; a timeout still compared with an invalid duration",
         R"y(  budget: {maxDurationSeconds: -5, maxProviderCostUSD: -1, maxToolCalls: 0, maxTokens: 0}
  steps: [{id: a, approval: ok, timeoutSeconds: 30}]
)y",
         {"error invalid-budget [-] spec.budget.maxDurationSeconds | budget.maxDurationSeconds "
          "must be positive",
          "error invalid-budget [-] spec.budget.maxProviderCostUSD | budget.maxProviderCostUSD "
          "cannot be negative",
          "error invalid-budget [-] spec.budget.maxToolCalls | budget.maxToolCalls must be at "
          "least 1",
          "error invalid-budget [-] spec.budget.maxTokens | budget.maxTokens must be at least 1",
          "warning budget-timeout-exceeds-duration [a] spec.steps[0].timeoutSeconds | step "
          "timeout (30 s) is longer than budget.maxDurationSeconds (-5 s)"}},
        {"cost without a model; whole seconds; top-level tool and notify steps counted",
         R"y(  budget: {maxProviderCostUSD: 5, maxToolCalls: 1, maxDurationSeconds: 9.9}
  permissions: {notifications: true, clipboard: {read: true}}
  steps:
    - {id: t, notify: hi, timeoutSeconds: 12.7}
    - {id: u, tool: clipboard.read}
    - {id: f, foreach: [1], steps: [{id: nested, tool: clipboard.read}]}
)y",
         {"info budget-unused [-] spec.budget.maxProviderCostUSD | budget.maxProviderCostUSD is "
          "set but no step uses a model",
          "warning budget-timeout-exceeds-duration [t] spec.steps[0].timeoutSeconds | step "
          "timeout (12 s) is longer than budget.maxDurationSeconds (9 s)",
          "warning budget-too-small [-] spec.budget.maxToolCalls | the workflow has 2 top-level "
          "tool steps but budget.maxToolCalls is 1"}},
        {"a nested agent without a cost limit",
         "  steps: [{id: f, foreach: [1], steps: [{id: w, agent: writer, objective: go}]}]\n",
         {"warning budget-missing-cost-limit [-] spec.budget | the workflow runs agents but "
          "declares no budget.maxProviderCostUSD"}},
        {"a zero cost limit without agents is fine",
         withStep("  budget: {maxProviderCostUSD: 0}\n"),
         {}},
    });
}

// Every check runs, in its fixed order, whatever the others found: a trigger
// problem follows the graph errors of steps written after it.
TEST(WorkflowValidatorTest, ReportsEveryFaultInCheckOrder) {
    const auto doc = validDocument(R"y(  triggers: [{type: interval, seconds: 0}]
  parameters: [{name: bad-name, type: string}]
  budget: {maxToolCalls: 0}
  steps:
    - {id: a, approval: ok, needs: [b], timeoutSeconds: 0}
    - {id: b, approval: "${{ steps.zz.output }}", needs: [a]}
    - {id: stop, fail: no}
    - {id: late, approval: ok, needs: [stop]}
    - {id: a, approval: again}
  layout: {ghost: {x: 0, y: 0}}
)y");
    EXPECT_EQ(validate(doc),
              (Lines{
                  "error duplicate-id [a] spec.steps[4].id | step id 'a' is already used at "
                  "spec.steps[0]; ids are unique in the whole document, nested steps included",
                  "error dependency-cycle [a] spec.steps[0].needs | dependency cycle: b → a → b; "
                  "'needs' must form a DAG (use 'while' or 'foreach' for repetition)",
                  "error invalid-trigger [-] spec.triggers[0].seconds | 'interval' needs a "
                  "positive number of seconds",
                  "error invalid-id [-] spec.parameters[0].name | parameter name 'bad-name' must "
                  "match [A-Za-z_][A-Za-z0-9_]*",
                  "error invalid-budget [-] spec.budget.maxToolCalls | budget.maxToolCalls must "
                  "be at least 1",
                  "error invalid-value [a] spec.steps[0].timeoutSeconds | timeoutSeconds must be "
                  "positive",
                  "error unknown-step-reference [b] spec.steps[1].approval | expression refers to "
                  "unknown step 'zz'",
                  "warning unreachable-step [late] spec.steps[3].needs | step 'late' can never "
                  "run: it comes after the unconditional fail step 'stop'",
                  "warning stale-layout [-] spec.layout.ghost | layout has a position for "
                  "'ghost', which is not a step",
              }));
}

TEST(WorkflowValidatorTest, StructuralErrorsAreTheGraphErrorsOnly) {
    EXPECT_EQ(testing::lines(WorkflowValidator::structuralErrors(validDocument("  steps: []\n"))),
              Lines{});
    const auto doc = validDocument(R"y(  steps:
    - {id: a, tool: no.such.tool, needs: [b]}
    - {id: b, agent: stranger, needs: [a]}
    - {id: c, subworkflow: ghost, needs: [nowhere]}
    - {id: 1c, fail: x}
    - {id: d, while: "true", maxIterations: 99999, steps: []}
)y");
    EXPECT_EQ(testing::lines(WorkflowValidator::structuralErrors(doc)),
              (Lines{
                  "error invalid-id [1c] spec.steps[3].id | step id '1c' must match "
                  "[A-Za-z_][A-Za-z0-9_-]*",
                  "error unknown-need [c] spec.steps[2].needs[0] | step 'c' needs unknown step "
                  "'nowhere'",
                  "error dependency-cycle [a] spec.steps[0].needs | dependency cycle: b → a → b; "
                  "'needs' must form a DAG (use 'while' or 'foreach' for repetition)",
              }));
}

TEST(WorkflowValidatorTest, IdentifierPattern) {
    for (const char* good : {"_", "a", "fetch-data", "step_2", "A9-_z"})
        EXPECT_TRUE(WorkflowValidator::isValidIdentifier(good)) << good;
    for (const char* bad : {"", "1abc", "a.b", "a b", "fetch\n", "é", "-a"})
        EXPECT_FALSE(WorkflowValidator::isValidIdentifier(bad)) << bad;
}

TEST(WorkflowValidatorTest, CatalogueAndNameListsTakeTheFirstOfRepeats) {
    const auto doc = validDocument(R"y(  permissions: {clipboard: {write: true}}
  steps:
    - {id: w, tool: clipboard.write, retry: {maxAttempts: 3}}
    - {id: sub, subworkflow: cleanup}
)y");
    const auto notIdempotent = testing::tool("clipboard.write", {}, {}, true, false);
    const auto idempotent = testing::tool("clipboard.write", {}, {}, true, true);
    const auto lines = testing::lines(WorkflowValidator::validate(
        doc, {notIdempotent, idempotent}, {"writer", "writer"}, {"cleanup", "cleanup"}));
    EXPECT_EQ(lines, (Lines{"warning retry-not-idempotent [w] spec.steps[0].retry | retry will "
                            "not happen: tool 'clipboard.write' is not idempotent; set "
                            "retry.force: true to accept repeated side effects"}));
    EXPECT_EQ(testing::lines(
                  WorkflowValidator::validate(doc, {idempotent, notIdempotent}, {}, {"cleanup"})),
              Lines{});
}

// The codec's road: the validator's findings get the source position of their
// model path; a sub-workflow named by its name resolves like one named by id.
TEST(WorkflowValidatorTest, TheCodecPlacesFindingsOnTheSourceText) {
    const std::string source = R"y(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: flow, name: Flow}
spec:
  steps:
    - id: a
      approval: ok
      needs: [ghost]
    - {id: b, subworkflow: Clean Up}
    - {id: c, subworkflow: cleanup}
)y";
    const auto diagnosis = WorkflowCodec::diagnose(
        source, WorkflowFormat::yaml, testing::catalogue(), testing::kAgents, testing::kWorkflows);
    ASSERT_TRUE(diagnosis.document);
    ASSERT_EQ(diagnosis.diagnostics.size(), 1u);
    const auto& found = diagnosis.diagnostics[0];
    EXPECT_EQ(found.code, "unknown-need");
    EXPECT_EQ(found.path, "spec.steps[0].needs[0]");
    EXPECT_EQ(std::pair(found.line, found.column), std::pair(8, 15));
}

} // namespace
} // namespace tarq::workflow
