#include "workflow/document/WorkflowSchema.h"

#include "workflow/document/WorkflowDocument.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tarq::workflow {
namespace {

using Object = JSONValue::Object;
using Description = std::optional<std::string_view>;

constexpr std::string_view kIdentifierPattern = "^[A-Za-z_][A-Za-z0-9_-]*$";

JSONValue withDescription(Object schema, Description description)
{
    if (description)
        schema.emplace("description", JSONValue(*description));
    return JSONValue(std::move(schema));
}

JSONValue typed(std::string_view type, Description description = std::nullopt)
{
    return withDescription(Object{{"type", JSONValue(type)}}, description);
}

JSONValue str(Description description = std::nullopt)
{
    return typed("string", description);
}

JSONValue boolean(Description description = std::nullopt)
{
    return typed("boolean", description);
}

JSONValue array(JSONValue items, Description description = std::nullopt)
{
    return withDescription(Object{{"type", "array"}, {"items", std::move(items)}}, description);
}

JSONValue strings(Description description = std::nullopt)
{
    return array(str(), description);
}

// A closed object: no keys beyond its properties.
JSONValue object(Object properties, std::vector<std::string> required = {},
                 Description description = std::nullopt)
{
    Object schema{{"type", "object"},
                  {"properties", JSONValue(std::move(properties))},
                  {"additionalProperties", false}};
    if (!required.empty()) {
        std::ranges::sort(required);
        JSONValue::Array names(required.begin(), required.end());
        schema.emplace("required", JSONValue(std::move(names)));
    }
    return withDescription(std::move(schema), description);
}

// A schema with extra keywords next to its type.
JSONValue typedWith(std::string_view type, Object keywords, Description description = std::nullopt)
{
    keywords.emplace("type", JSONValue(type));
    return withDescription(std::move(keywords), description);
}

JSONValue textList(std::initializer_list<std::string_view> texts)
{
    JSONValue::Array list;
    for (const auto text : texts)
        list.emplace_back(text);
    return JSONValue(std::move(list));
}

JSONValue assertion()
{
    return object(
        {
            {"fileExists", str("Path that must exist.")},
            {"fileNonEmpty", str("Path of a file that must exist and be larger than zero bytes.")},
            {"fileContains", str("Path of a file that must contain `text`.")},
            {"text", str("Text searched by fileContains.")},
            {"dirNonEmpty", str("Path of a directory that must contain at least one entry.")},
            {"equals", typedWith("array", {{"minItems", 2}, {"maxItems", 2}},
                                 "Two values that must be equal after interpolation.")},
            {"truthy", withDescription({}, "Expression (or value) that must be truthy.")},
            {"stepSucceeded", str("Id of an upstream step that must have succeeded.")},
        },
        {},
        "One assertion: exactly one of fileExists, fileNonEmpty, fileContains (+ text), "
        "dirNonEmpty, equals, truthy, stepSucceeded.");
}

JSONValue step(int depth)
{
    const JSONValue nested =
        depth < 1 ? array(JSONValue(Object{{"type", "object"}}),
                          "Nested steps. At this depth the schema accepts any object; the TARQ "
                          "validator still checks them.")
                  : array(step(depth - 1), "Nested steps (their own `needs` namespace).");
    const JSONValue agent = withDescription(
        Object{{"type", textList({"string", "object"})},
               {"properties", JSONValue(Object{
                                  {"instructions", str()},
                                  {"model", str("provider/model")},
                                  {"tools", strings("Tool ids or family.* patterns.")},
                              })},
               {"required", textList({"instructions"})},
               {"additionalProperties", false}},
        "agent step: profile name, or inline {instructions, model?, tools?}.");
    const JSONValue switchCase = object(
        {
            {"value", withDescription({}, "Value compared with the switch expression.")},
            {"steps", strings()},
        },
        {"steps", "value"});
    const JSONValue branch = object({{"name", str("Branch name.")}, {"steps", nested}},
                                    {"name", "steps"});
    const JSONValue retry = object(
        {
            {"maxAttempts", typedWith("integer", {{"minimum", 1}})},
            {"backoffSeconds", typedWith("number", {{"minimum", 0}})},
            {"backoffMultiplier", typedWith("number", {{"minimum", 1}})},
            {"force", boolean("Retry even when the step is not idempotent.")},
        },
        {"maxAttempts"});

    return object(
        {
            {"id", typedWith("string", {{"pattern", kIdentifierPattern}},
                             "Unique in the whole document, nested steps included.")},
            {"name", str("Display name.")},
            {"needs", strings("Ids of steps of the same list that must finish first.")},
            {"when", str("Expression; the step is skipped when it is falsy.")},
            {"tool", str("tool step: canonical tool identifier, for example filesystem.list.")},
            {"with", typed("object", "tool step: arguments. Strings may contain ${{ … }}.")},
            {"agent", agent},
            {"objective", str("agent step: what the agent must achieve.")},
            {"inputs", typed("object", "agent / subworkflow step: input values.")},
            {"expect",
             array(assertion(), "agent step: file postconditions checked by the runtime.")},
            {"if", str("condition step: expression.")},
            {"then", strings("condition step: ids that run when the condition is truthy.")},
            {"else", strings("condition step: ids that run when the condition is falsy.")},
            {"switch", str("switch step: expression whose value selects a case.")},
            {"cases", array(switchCase)},
            {"default", strings("switch step: ids that run when no case matches.")},
            {"foreach", withDescription({{"type", textList({"string", "array"})}},
                                        "foreach step: expression yielding a list, or a literal "
                                        "list.")},
            {"as", str("foreach step: loop variable name (default item).")},
            {"concurrency", typedWith("integer", {{"minimum", 1}},
                                      "foreach step: iterations run at once (default 1).")},
            {"collect", str("foreach step: body step whose output is collected per iteration.")},
            {"steps", nested},
            {"parallel", array(branch, "parallel step: branches, joined implicitly.")},
            {"while", str("loop step: expression evaluated before every iteration.")},
            {"maxIterations",
             typedWith("integer", {{"minimum", 1}}, "loop step: mandatory upper bound.")},
            {"approval", str("approval step: message shown to the person.")},
            {"delay", withDescription({{"type", textList({"number", "string"})}},
                                      "delay step: seconds, or an expression yielding seconds.")},
            {"set", typed("object", "set step: variables to assign.")},
            {"transform", str("transform step: expression whose value becomes the step output.")},
            {"into", str("transform step: variable that also receives the value.")},
            {"verify", array(assertion(), "verify step: assertions checked by the runtime.")},
            {"subworkflow", str("subworkflow step: id or name of the workflow to run.")},
            {"notify", str("notify step: message.")},
            {"title", str("notify step: title.")},
            {"fail", str("fail step: failure message.")},
            {"output", typed("object", "output step: workflow outputs.")},
            {"artifacts", strings("output step: paths recorded as run artifacts.")},
            {"retry", retry},
            {"timeoutSeconds", typed("number")},
            {"continueOnError", boolean()},
            {"onError", str("Id of a handler step of the same list.")},
        },
        {"id"},
        "A step. Exactly one kind key: tool, agent, if, switch, foreach, parallel, while, "
        "approval, delay, set, transform, verify, subworkflow, notify, fail, output.");
}

JSONValue trigger()
{
    JSONValue::Array types;
    for (const auto name : WorkflowTrigger::typeNames)
        types.emplace_back(name);
    return object(
        {
            {"type", typedWith("string", {{"enum", JSONValue(std::move(types))}})},
            {"cron", str("schedule: five-field cron expression.")},
            {"timezone", str("schedule: IANA time zone.")},
            {"at", str("once: ISO 8601 date-time.")},
            {"seconds", typed("number", "interval: period in seconds.")},
            {"path", str("fileChange: watched path.")},
            {"glob", str("fileChange: file name pattern.")},
            {"debounceSeconds", typedWith("number", {{"minimum", 0}},
                                          "fileChange: quiet period before the run starts.")},
            {"bundleID", str("appLaunch: the application's desktop-file id.")},
        },
        {"type"});
}

JSONValue parameter()
{
    JSONValue::Array types;
    for (const auto type : allWorkflowParameterTypes)
        types.emplace_back(rawValue(type));
    return object(
        {
            {"name", typedWith("string", {{"pattern", "^[A-Za-z_][A-Za-z0-9_]*$"}})},
            {"type", typedWith("string", {{"enum", JSONValue(std::move(types))}})},
            {"default", withDescription({}, "Default value.")},
            {"description", str()},
            {"required", boolean()},
        },
        {"name", "type"});
}

JSONValue permissions()
{
    return object({
        {"filesystem",
         object({{"read", strings()}, {"write", strings()}, {"delete", strings()}}, {},
                "Absolute or ~/ paths; entries may use ${{ params.<name> }}.")},
        {"processes", strings("Executables the workflow may run.")},
        {"scripts", strings("Script runtimes: bash, python, swift, javascript, applescript, jxa.")},
        {"apps", object({{"automation", strings()},
                         {"accessibility", strings()},
                         {"control", strings()}},
                        {}, "Bundle identifiers.")},
        {"network", strings("Hosts for outbound requests.")},
        {"browser", strings("Hosts the browser tools may open.")},
        {"secrets", strings("Keyring secret reference names.")},
        {"clipboard", object({{"read", boolean()}, {"write", boolean()}})},
        {"notifications", boolean()},
        {"screen", strings("Capture scopes: display, window:<bundleID>, region.")},
    });
}

JSONValue budget()
{
    return object({
        {"maxDurationSeconds", typed("number")},
        {"maxProviderCostUSD", typedWith("number", {{"minimum", 0}})},
        {"maxToolCalls", typedWith("integer", {{"minimum", 1}})},
        {"maxTokens", typedWith("integer", {{"minimum", 1}})},
    });
}

JSONValue spec()
{
    const JSONValue position =
        object({{"x", typed("number")}, {"y", typed("number")}}, {"x", "y"});
    return object(
        {
            {"triggers", array(trigger())},
            {"parameters", array(parameter())},
            {"permissions", permissions()},
            {"budget", budget()},
            {"variables", typed("object", "Initial variables.")},
            {"steps", array(step(WorkflowSchema::describedNestingDepth))},
            {"onError", array(step(WorkflowSchema::describedHandlerNestingDepth),
                              "Handler steps run when the workflow fails.")},
            {"layout", typedWith("object", {{"additionalProperties", position}},
                                 "Visual editor node positions keyed by step id.")},
        },
        {"steps"});
}

JSONValue metadata()
{
    return object(
        {
            {"id", typedWith("string", {{"pattern", kIdentifierPattern}})},
            {"name", typedWith("string", {{"minLength", 1}})},
            {"description", str()},
            {"tags", strings()},
        },
        {"id", "name"});
}

} // namespace

JSONValue WorkflowSchema::root()
{
    const auto description = fmt::format(
        "Canonical form of an TARQ automation document, as written by the code view. Uses only "
        "type, properties, required, additionalProperties, items, enum, pattern and "
        "numeric/length bounds. Without $ref, nested steps are described in full for {} container "
        "levels under spec.steps ({} under spec.onError) and accepted as any object beyond; "
        "cross-field rules (exactly one step kind, DAG of needs, expressions, permissions) are "
        "enforced by the TARQ validator, not by this schema.",
        describedNestingDepth, describedHandlerNestingDepth);
    return JSONValue(Object{
        {"$schema", "https://json-schema.org/draft/2020-12/schema"},
        {"$id", JSONValue(id)},
        {"title", "TARQ OS Automation workflow (tarqsys/v1)"},
        {"description", JSONValue(description)},
        {"type", "object"},
        {"properties",
         JSONValue(Object{
             {"apiVersion",
              typedWith("string", {{"enum", textList({WorkflowDocument::currentAPIVersion})}})},
             {"kind",
              typedWith("string", {{"enum", textList({WorkflowDocument::automationKind})}})},
             {"metadata", metadata()},
             {"spec", spec()},
         })},
        {"required", textList({"apiVersion", "kind", "metadata", "spec"})},
        {"additionalProperties", false},
    });
}

JSONSchema WorkflowSchema::automationV1()
{
    return JSONSchema(root());
}

std::string WorkflowSchema::automationV1JSON()
{
    auto text = root().serialized(true);
    text += '\n';
    return text;
}

} // namespace tarq::workflow
