#include "features/workflow/inspector/WorkflowSettingsCommits.h"

#include "features/workflow/FormText.h"

#include <cmath>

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

} // namespace SettingsCommit

} // namespace tarq::features::workflow
