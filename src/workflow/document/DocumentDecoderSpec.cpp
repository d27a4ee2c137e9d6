// The WorkflowSpec layer of DocumentDecoder: triggers, parameters, permissions with
// their shorthand forms, budget, variables, step lists and layout.

#include "workflow/document/DocumentDecoder.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace tarq::workflow {
namespace {

std::string parameterTypeList()
{
    std::string list;
    for (const auto type : allWorkflowParameterTypes) {
        if (!list.empty())
            list += ", ";
        list += rawValue(type);
    }
    return list;
}

std::string_view boolText(bool value)
{
    return value ? "true" : "false";
}

} // namespace

std::optional<WorkflowSpec> DocumentDecoder::decodeSpec(const YNode& node)
{
    auto frame = fields(node, "spec");
    if (!frame)
        return std::nullopt;

    WorkflowSpec spec;
    decodeTriggers(*frame, spec.triggers);

    const auto parameters = readSequence(frame->take("parameters"), "spec.parameters");
    for (std::size_t i = 0; i < parameters.size(); ++i) {
        if (auto parameter = decodeParameter(parameters[i], fmt::format("spec.parameters[{}]", i)))
            spec.parameters.push_back(std::move(*parameter));
    }
    if (const auto* permissions = frame->take("permissions"))
        spec.permissions = decodePermissions(*permissions);
    if (const auto* budget = frame->take("budget"))
        spec.budget = decodeBudget(*budget);
    spec.variables = readObject(frame->take("variables"), "spec.variables");
    spec.steps = decodeSteps(frame->take("steps"), "spec.steps");
    spec.onError = decodeSteps(frame->take("onError"), "spec.onError");
    if (const auto* layout = frame->take("layout"))
        spec.layout = decodeLayout(*layout);

    finish(*frame);
    return spec;
}

// MARK: Triggers

// `trigger` (one trigger or a list, the alternative form) and `triggers` are
// joined in that order; giving both is reported but both are still read.
void DocumentDecoder::decodeTriggers(Fields& spec, std::vector<WorkflowTrigger>& triggers)
{
    if (spec.has("trigger") && spec.has("triggers")) {
        report("conflicting-fields", "use either 'trigger' or 'triggers', not both",
               *spec.take("trigger"), "spec.trigger");
    }
    if (const auto* single = spec.take("trigger")) {
        note("'spec.trigger' is written as the list 'spec.triggers'");
        if (const auto* elements = single->asSeq()) {
            for (std::size_t i = 0; i < elements->size(); ++i) {
                const auto path = fmt::format("spec.trigger[{}]", i);
                if (auto trigger = decodeTrigger((*elements)[i], path))
                    triggers.push_back(std::move(*trigger));
            }
        } else if (auto trigger = decodeTrigger(*single, "spec.trigger")) {
            triggers.push_back(std::move(*trigger));
        }
    }
    const auto list = readSequence(spec.take("triggers"), "spec.triggers");
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (auto trigger = decodeTrigger(list[i], fmt::format("spec.triggers[{}]", i)))
            triggers.push_back(std::move(*trigger));
    }
}

std::optional<WorkflowTrigger> DocumentDecoder::decodeTrigger(const YNode& node,
                                                              const std::string& path)
{
    if (const auto* text = node.asString()) {
        if (*text == "manual")
            return ManualTrigger{};
        if (*text == "login")
            return LoginTrigger{};
        report("invalid-value",
               fmt::format("trigger '{}' needs a mapping with its settings", *text), node, path);
        return std::nullopt;
    }
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;

    const auto* typeNode = frame->take("type");
    const auto type = readString(typeNode, frame->pathOf("type"));
    if (!type) {
        if (!typeNode)
            report("missing-field", "trigger needs a 'type'", node, path);
        return std::nullopt;
    }
    if (std::ranges::find(WorkflowTrigger::typeNames, *type) == WorkflowTrigger::typeNames.end()) {
        report("invalid-value",
               fmt::format("unknown trigger type '{}'; expected manual, schedule, once, interval, "
                           "fileChange, login or appLaunch",
                           *type),
               *typeNode, frame->pathOf("type"));
        return std::nullopt;
    }
    auto trigger = decodeTriggerSettings(*frame, *type);
    finish(*frame);
    return trigger;
}

// Reads the settings of a known type in their fixed order. A required setting
// that is missing or rejected gives no trigger.
std::optional<WorkflowTrigger> DocumentDecoder::decodeTriggerSettings(Fields& frame,
                                                                      std::string_view type)
{
    auto required = [&](std::string_view key, auto value) -> decltype(value) {
        if (!value && !frame.has(key)) {
            report("missing-field", fmt::format("a '{}' trigger needs '{}'", type, key),
                   frame.node(), frame.path());
        }
        return value;
    };

    if (type == "manual")
        return ManualTrigger{};
    if (type == "login")
        return LoginTrigger{};
    if (type == "schedule") {
        auto timezone = readString(frame, "timezone");
        auto cron = required("cron", readString(frame, "cron"));
        if (!cron)
            return std::nullopt;
        return ScheduleTrigger{std::move(*cron), std::move(timezone)};
    }
    if (type == "once") {
        auto at = required("at", readString(frame, "at"));
        if (!at)
            return std::nullopt;
        return OnceTrigger{std::move(*at)};
    }
    if (type == "interval") {
        auto seconds = required("seconds", readDouble(frame, "seconds"));
        if (!seconds)
            return std::nullopt;
        return IntervalTrigger{*seconds};
    }
    if (type == "fileChange") {
        auto glob = readString(frame, "glob");
        auto debounce = readDouble(frame, "debounceSeconds");
        auto path = required("path", readString(frame, "path"));
        if (!path)
            return std::nullopt;
        return FileChangeTrigger{std::move(*path), std::move(glob), debounce};
    }
    auto bundleID = required("bundleID", readString(frame, "bundleID"));
    if (!bundleID)
        return std::nullopt;
    return AppLaunchTrigger{std::move(*bundleID)};
}

// MARK: Parameters

std::optional<WorkflowParameter> DocumentDecoder::decodeParameter(const YNode& node,
                                                                  const std::string& path)
{
    auto frame = fields(node, path);
    if (!frame)
        return std::nullopt;

    WorkflowParameter parameter;
    auto name = readString(*frame, "name");
    if (!name) {
        if (!frame->has("name"))
            report("missing-field", "parameter needs a 'name'", node, path);
        return std::nullopt;
    }
    parameter.name = std::move(*name);

    const auto* typeNode = frame->take("type");
    if (auto type = readString(typeNode, frame->pathOf("type"))) {
        if (auto known = parameterTypeFromRawValue(*type)) {
            parameter.type = *known;
        } else {
            report("invalid-value",
                   fmt::format("unknown parameter type '{}'; expected one of {}", *type,
                               parameterTypeList()),
                   *typeNode, frame->pathOf("type"));
        }
    }
    if (const auto* defaultNode = frame->take("default"))
        parameter.defaultValue = readJSON(*defaultNode, frame->pathOf("default"));
    parameter.description = readString(*frame, "description").value_or("");
    parameter.required = readBool(*frame, "required").value_or(false);
    finish(*frame);
    return parameter;
}

// MARK: Permissions

WorkflowPermissions DocumentDecoder::decodePermissions(const YNode& node)
{
    WorkflowPermissions permissions;
    auto frame = fields(node, "spec.permissions");
    if (!frame)
        return permissions;

    if (const auto* filesystemNode = frame->take("filesystem")) {
        if (auto filesystem = fields(*filesystemNode, frame->pathOf("filesystem"))) {
            permissions.filesystem.read = readStringList(*filesystem, "read");
            permissions.filesystem.write = readStringList(*filesystem, "write");
            permissions.filesystem.remove = readStringList(*filesystem, "delete");
            finish(*filesystem);
        }
    }
    permissions.processes = readStringList(*frame, "processes");
    if (frame->has("runtimes") && !frame->has("scripts")) {
        note("'permissions.runtimes' is written as 'permissions.scripts'");
        permissions.scripts = readStringList(*frame, "runtimes");
    } else {
        permissions.scripts = readStringList(*frame, "scripts");
    }
    if (const auto* appsNode = frame->take("apps")) {
        if (auto apps = fields(*appsNode, frame->pathOf("apps"))) {
            permissions.apps.automation = readStringList(*apps, "automation");
            permissions.apps.accessibility = readStringList(*apps, "accessibility");
            permissions.apps.control = readStringList(*apps, "control");
            finish(*apps);
        }
    }
    permissions.network = decodeHosts(*frame, "network");
    permissions.browser = decodeHosts(*frame, "browser");
    permissions.secrets = readStringList(*frame, "secrets");

    if (const auto* clipboardNode = frame->take("clipboard")) {
        if (const auto* both = clipboardNode->asBool()) {
            note(fmt::format("'permissions.clipboard: {}' is written as explicit read/write flags",
                             boolText(*both)));
            permissions.clipboard = {*both, *both};
        } else if (auto clipboard = fields(*clipboardNode, frame->pathOf("clipboard"))) {
            permissions.clipboard.read = readBool(*clipboard, "read").value_or(false);
            permissions.clipboard.write = readBool(*clipboard, "write").value_or(false);
            finish(*clipboard);
        }
    }
    permissions.notifications = readBool(*frame, "notifications").value_or(false);

    const auto* screenNode = frame->take("screen");
    if (const auto* display = screenNode ? screenNode->asBool() : nullptr) {
        note(fmt::format("'permissions.screen: {}' is written as a list of capture scopes",
                         boolText(*display)));
        if (*display)
            permissions.screen = {"display"};
    } else {
        permissions.screen = readStringList(screenNode, frame->pathOf("screen"));
    }

    finish(*frame);
    return permissions;
}

// A host list, or the alternative form: a mapping with a `hosts` list.
std::vector<std::string> DocumentDecoder::decodeHosts(Fields& permissions, std::string_view key)
{
    const auto* node = permissions.take(key);
    const auto path = permissions.pathOf(key);
    if (!node || !node->asMap())
        return readStringList(node, path);
    auto frame = fields(*node, path);
    note(fmt::format("'permissions.{}.hosts' is written as the list 'permissions.{}'", key, key));
    auto hosts = readStringList(*frame, "hosts");
    finish(*frame);
    return hosts;
}

// MARK: Budget and layout

WorkflowBudget DocumentDecoder::decodeBudget(const YNode& node)
{
    WorkflowBudget budget;
    auto frame = fields(node, "spec.budget");
    if (!frame)
        return budget;
    budget.maxDurationSeconds = readDouble(*frame, "maxDurationSeconds");
    budget.maxProviderCostUSD = readDouble(*frame, "maxProviderCostUSD");
    budget.maxToolCalls = readInt(*frame, "maxToolCalls");
    budget.maxTokens = readInt(*frame, "maxTokens");
    finish(*frame);
    return budget;
}

// Any key is allowed (the step ids are not checked here); every entry, a
// repeated key included, is read, and a later one replaces an earlier one.
std::map<std::string, WorkflowNodePosition> DocumentDecoder::decodeLayout(const YNode& node)
{
    std::map<std::string, WorkflowNodePosition> layout;
    const auto frame = fields(node, "spec.layout");
    if (!frame)
        return layout;
    for (const auto& entry : frame->entries()) {
        const auto path = frame->pathOf(entry.key);
        auto position = fields(entry.value, path);
        if (!position)
            continue;
        const auto x = readDouble(*position, "x");
        const auto y = readDouble(*position, "y");
        finish(*position);
        if (!x || !y) {
            report("missing-field", "a layout entry needs numeric 'x' and 'y'", entry.value, path);
            continue;
        }
        layout.insert_or_assign(entry.key, WorkflowNodePosition{*x, *y});
    }
    return layout;
}

} // namespace tarq::workflow
