#include "features/workflow/inspector/WorkflowSettingsCommits.h"

#include "features/workflow/ArgumentForm.h"
#include "features/workflow/FormText.h"

#include "workflow/validation/ValidationText.h"

#include "core/CronExpression.h"
#include "core/Date.h"
#include "core/TimeZone.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <map>

namespace tarq::features::workflow {

namespace SettingsCommit {

using tarq::workflow::WorkflowPermissions;

Refusal name(Document& document, std::string_view text) {
    const auto trimmed = FormText::trimmedSpacesAndTabs(text);
    if (trimmed.empty())
        return "A workflow needs a name.";
    document.metadata.name = std::string(trimmed);
    return std::nullopt;
}

namespace {
std::string foldedName(std::string_view name) {
    return unicode::lowercased(unicode::normalizedNFC(FormText::trimmedSpacesAndTabs(name)));
}
} // namespace

bool sameWorkflowName(std::string_view lhs, std::string_view rhs) {
    const std::string left = foldedName(lhs);
    return !left.empty() && left == foldedName(rhs);
}

std::set<std::string> idsSharingAName(const std::vector<persistence::WorkflowRow>& rows) {
    std::map<std::string, std::set<std::string>> idsByName;
    for (const auto& row : rows)
        if (std::string name = foldedName(row.name); !name.empty())
            idsByName[std::move(name)].insert(row.id);
    std::set<std::string> sharing;
    for (auto& [name, ids] : idsByName)
        if (ids.size() > 1)
            sharing.merge(ids);
    return sharing;
}

std::optional<std::string> sharedNameWarning(const Document& document,
                                             const std::vector<persistence::WorkflowRow>& rows) {
    for (const auto& row : rows) {
        if (row.id != document.metadata.id && sameWorkflowName(row.name, document.metadata.name))
            return fmt::format("The workflow “{}” has this name too. Both stay, told apart by "
                               "their identifiers; a name of its own makes this one easier to "
                               "find.",
                               row.id);
    }
    return std::nullopt;
}

Refusal description(Document& document, std::string_view text) {
    document.metadata.description = std::string(text);
    return std::nullopt;
}

Refusal tags(Document& document, std::string_view text) {
    std::vector<std::string> tags;
    std::size_t start = 0;
    while (start <= text.size()) {
        const auto stop = std::min(text.find(',', start), text.size());
        const auto piece = FormText::trimmedSpacesAndTabs(text.substr(start, stop - start));
        if (!piece.empty())
            tags.emplace_back(piece);
        start = stop + 1;
    }
    document.metadata.tags = std::move(tags);
    return std::nullopt;
}

std::string tagsText(const Document& document) {
    std::string text;
    for (const auto& tag : document.metadata.tags)
        text += (text.empty() ? "" : ", ") + tag;
    return text;
}

Refusal budget(Document& document, BudgetField field, std::optional<double> value) {
    auto& budget = document.spec.budget;
    if (value && !std::isfinite(*value))
        return "Enter a number.";
    if (value && *value <= 0)
        return "Use a positive number, or leave empty for no limit.";
    const auto whole = [&](std::optional<std::int64_t>& target) -> Refusal {
        if (!value) {
            target.reset();
            return std::nullopt;
        }
        // 2^63 and beyond have no signed 64-bit value: refused before converting.
        if (std::trunc(*value) != *value || *value >= 9223372036854775808.0)
            return "Enter a whole number.";
        target = static_cast<std::int64_t>(*value);
        return std::nullopt;
    };
    switch (field) {
    case BudgetField::maxDurationSeconds:
        budget.maxDurationSeconds = value;
        return std::nullopt;
    case BudgetField::maxProviderCostUSD:
        budget.maxProviderCostUSD = value;
        return std::nullopt;
    case BudgetField::maxToolCalls:
        return whole(budget.maxToolCalls);
    case BudgetField::maxTokens:
        return whole(budget.maxTokens);
    }
    std::unreachable();
}

std::optional<double> budgetValue(const Document& document, BudgetField field) {
    const auto& budget = document.spec.budget;
    switch (field) {
    case BudgetField::maxDurationSeconds:
        return budget.maxDurationSeconds;
    case BudgetField::maxProviderCostUSD:
        return budget.maxProviderCostUSD;
    case BudgetField::maxToolCalls:
        return budget.maxToolCalls ? std::optional<double>(double(*budget.maxToolCalls))
                                   : std::nullopt;
    case BudgetField::maxTokens:
        return budget.maxTokens ? std::optional<double>(double(*budget.maxTokens)) : std::nullopt;
    }
    std::unreachable();
}

std::vector<std::string>& permissionEntries(WorkflowPermissions& permissions, PermissionList list) {
    switch (list) {
    case PermissionList::read:
        return permissions.filesystem.read;
    case PermissionList::write:
        return permissions.filesystem.write;
    case PermissionList::remove:
        return permissions.filesystem.remove;
    case PermissionList::processes:
        return permissions.processes;
    case PermissionList::scripts:
        return permissions.scripts;
    case PermissionList::network:
        return permissions.network;
    case PermissionList::browser:
        return permissions.browser;
    case PermissionList::automation:
        return permissions.apps.automation;
    case PermissionList::accessibility:
        return permissions.apps.accessibility;
    case PermissionList::control:
        return permissions.apps.control;
    case PermissionList::secrets:
        return permissions.secrets;
    case PermissionList::screen:
        return permissions.screen;
    }
    std::unreachable();
}

const std::vector<std::string>& permissionEntries(const WorkflowPermissions& permissions,
                                                  PermissionList list) {
    return permissionEntries(const_cast<WorkflowPermissions&>(permissions), list);
}

bool& permissionSwitch(WorkflowPermissions& permissions, PermissionSwitch which) {
    switch (which) {
    case PermissionSwitch::clipboardRead:
        return permissions.clipboard.read;
    case PermissionSwitch::clipboardWrite:
        return permissions.clipboard.write;
    case PermissionSwitch::notifications:
        return permissions.notifications;
    }
    std::unreachable();
}

bool permissionSwitch(const WorkflowPermissions& permissions, PermissionSwitch which) {
    return permissionSwitch(const_cast<WorkflowPermissions&>(permissions), which);
}

Refusal permissionLines(Document& document, PermissionList list, std::vector<std::string> lines) {
    permissionEntries(document.spec.permissions, list) = std::move(lines);
    return std::nullopt;
}

Refusal permissionToggle(Document& document, PermissionSwitch which, bool on) {
    permissionSwitch(document.spec.permissions, which) = on;
    return std::nullopt;
}

using namespace tarq::workflow;

WorkflowTrigger defaultTrigger(TriggerKind kind, const std::string& zone) {
    switch (kind) {
    case TriggerKind::manual:
        return ManualTrigger{};
    case TriggerKind::schedule:
        return ScheduleTrigger{"0 9 * * 1-5", zone};
    case TriggerKind::interval:
        return IntervalTrigger{3600};
    case TriggerKind::fileChange:
        return FileChangeTrigger{"~/Documents", std::nullopt, std::nullopt};
    case TriggerKind::login:
        return LoginTrigger{};
    }
    std::unreachable();
}

Refusal addTrigger(Document& document, WorkflowTrigger trigger) {
    document.spec.triggers.push_back(std::move(trigger));
    return std::nullopt;
}

Refusal removeTrigger(Document& document, std::size_t index) {
    auto& triggers = document.spec.triggers;
    if (index < triggers.size())
        triggers.erase(triggers.begin() + static_cast<std::ptrdiff_t>(index));
    std::erase_if(document.spec.layout,
                  [](const auto& entry) { return entry.first.starts_with("trigger:"); });
    return std::nullopt;
}

namespace {
// The trigger at the index when it is of kind T; null otherwise.
template <class T> T* triggerAt(Document& document, std::size_t index) {
    if (index >= document.spec.triggers.size())
        return nullptr;
    return std::get_if<T>(&document.spec.triggers[index]);
}
std::string trimmed(std::string_view text) {
    return std::string(FormText::trimmedSpacesAndTabs(text));
}
} // namespace

Refusal triggerCron(Document& document, std::size_t index, std::string_view text) {
    const std::string cron = trimmed(text);
    if (const auto parsed = CronExpression::parse(cron); !parsed)
        return parsed.error().description();
    if (auto* schedule = triggerAt<ScheduleTrigger>(document, index))
        schedule->cron = cron;
    return std::nullopt;
}

Refusal triggerZone(Document& document, std::size_t index, std::string_view text) {
    const std::string zone = trimmed(text);
    if (!zone.empty() && !TimeZone::named(zone))
        return fmt::format("\u201C{}\u201D is not a known time zone. Use a name such as "
                           "America/Toronto.",
                           zone);
    if (auto* schedule = triggerAt<ScheduleTrigger>(document, index))
        schedule->timezone = zone.empty() ? std::nullopt : std::optional<std::string>(zone);
    return std::nullopt;
}

Refusal triggerAt(Document& document, std::size_t index, std::string_view text) {
    const std::string at = trimmed(text);
    if (!Date::fromISO8601(at))
        return "Use a date such as 2027-01-31T09:00:00Z.";
    if (auto* once = triggerAt<OnceTrigger>(document, index))
        once->at = at;
    return std::nullopt;
}

Refusal triggerInterval(Document& document, std::size_t index, std::optional<double> seconds) {
    if (!seconds || !(*seconds >= 1))
        return "Use 1 second or more.";
    if (auto* interval = triggerAt<IntervalTrigger>(document, index))
        interval->seconds = *seconds;
    return std::nullopt;
}

Refusal triggerPath(Document& document, std::size_t index, std::string_view text) {
    const std::string path = trimmed(text);
    if (path.empty())
        return "Enter an absolute path or one that starts with ~/.";
    if (auto* change = triggerAt<FileChangeTrigger>(document, index))
        change->path = path;
    return std::nullopt;
}

Refusal triggerGlob(Document& document, std::size_t index, std::string_view text) {
    const std::string glob = trimmed(text);
    if (auto* change = triggerAt<FileChangeTrigger>(document, index))
        change->glob = glob.empty() ? std::nullopt : std::optional<std::string>(glob);
    return std::nullopt;
}

Refusal triggerDebounce(Document& document, std::size_t index, std::optional<double> seconds) {
    if (seconds && *seconds < 0)
        return "Use 0 or more.";
    if (auto* change = triggerAt<FileChangeTrigger>(document, index))
        change->debounceSeconds = seconds;
    return std::nullopt;
}

Refusal triggerBundle(Document& document, std::size_t index, std::string_view text) {
    const std::string bundle = trimmed(text);
    if (bundle.empty())
        return "Enter a desktop-file id such as org.gnome.Nautilus.";
    if (auto* launch = triggerAt<AppLaunchTrigger>(document, index))
        launch->bundleID = bundle;
    return std::nullopt;
}

Refusal addParameter(Document& document) {
    auto& parameters = document.spec.parameters;
    const auto taken = [&](const std::string& name) {
        return std::ranges::any_of(parameters,
                                   [&](const WorkflowParameter& p) { return p.name == name; });
    };
    std::size_t n = parameters.size() + 1;
    while (taken("param" + std::to_string(n)))
        ++n;
    WorkflowParameter parameter;
    parameter.name = "param" + std::to_string(n);
    parameters.push_back(std::move(parameter));
    return std::nullopt;
}

Refusal removeParameter(Document& document, std::size_t index) {
    auto& parameters = document.spec.parameters;
    if (index < parameters.size())
        parameters.erase(parameters.begin() + static_cast<std::ptrdiff_t>(index));
    return std::nullopt;
}

namespace {
WorkflowParameter* parameterAt(Document& document, std::size_t index) {
    return index < document.spec.parameters.size() ? &document.spec.parameters[index] : nullptr;
}
} // namespace

Refusal parameterName(Document& document, std::size_t index, std::string_view text) {
    const std::string name = trimmed(text);
    // The validator's own rule, so an accepted name never fails validation.
    if (!tarq::workflow::validation::isVariableName(name))
        return "Use letters, digits and _ only, not starting with a digit.";
    const auto& parameters = document.spec.parameters;
    for (std::size_t other = 0; other < parameters.size(); ++other)
        if (other != index && parameters[other].name == name)
            return "Another parameter already has this name.";
    if (auto* parameter = parameterAt(document, index))
        parameter->name = name;
    return std::nullopt;
}

Refusal parameterType(Document& document, std::size_t index, WorkflowParameterType type) {
    if (auto* parameter = parameterAt(document, index))
        parameter->type = type;
    return std::nullopt;
}

Refusal parameterDefault(Document& document, std::size_t index, std::string_view text) {
    auto* parameter = parameterAt(document, index);
    if (!parameter)
        return std::nullopt;
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    if (text.empty())
        parameter->defaultValue.reset();
    else if (parameter->type == WorkflowParameterType::string ||
             parameter->type == WorkflowParameterType::path)
        parameter->defaultValue = JSONValue(std::string(text));
    else
        parameter->defaultValue = ArgumentForm::parseLoose(text);
    return std::nullopt;
}

std::string parameterDefaultText(const WorkflowParameter& parameter) {
    const auto& value = parameter.defaultValue;
    if (value && (value->isArray() || value->isObject()))
        return value->serialized();
    return ArgumentForm::text(value);
}

Refusal parameterDescription(Document& document, std::size_t index, std::string_view text) {
    if (auto* parameter = parameterAt(document, index))
        parameter->description = std::string(text);
    return std::nullopt;
}

Refusal parameterRequired(Document& document, std::size_t index, bool required) {
    if (auto* parameter = parameterAt(document, index))
        parameter->required = required;
    return std::nullopt;
}

} // namespace SettingsCommit

} // namespace tarq::features::workflow
