#include "workflow/graph/WorkflowEdit.h"

#include "workflow/graph/WorkflowEditSupport.h"

#include "workflow/validation/WorkflowValidator.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <cmath>

namespace tarq::workflow {

namespace {

std::string describe(const WorkflowEditError::Case& value) {
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            using E = WorkflowEditError;
            if constexpr (std::is_same_v<T, E::UnknownStep>)
                return fmt::format("There is no step '{}'.", payload.id);
            else if constexpr (std::is_same_v<T, E::DuplicateID>)
                return fmt::format(
                    "The id '{}' is already used; step ids are unique in the whole document.",
                    payload.id);
            else if constexpr (std::is_same_v<T, E::InvalidID>)
                return fmt::format("'{}' is not a valid id (letters, digits, '_' and '-', not "
                                   "starting with a digit or '-').",
                                   payload.id);
            else if constexpr (std::is_same_v<T, E::WouldCreateCycle>)
                return "This would create a dependency cycle: " + payload.detail;
            else if constexpr (std::is_same_v<T, E::DifferentScopes>)
                return fmt::format("'{}' and '{}' are not in the same step list; dependencies only "
                                   "link steps of one list.",
                                   payload.first, payload.second);
            else
                return payload.message;
        },
        value);
}

// The trigger index a "trigger:<n>" node id names, when it names one.
std::optional<std::size_t> triggerIndex(std::string_view rest, std::size_t triggerCount) {
    if (rest.starts_with('+'))
        rest.remove_prefix(1);
    std::int64_t index = 0;
    const auto* end = rest.data() + rest.size();
    const auto [stop, error] = std::from_chars(rest.data(), end, index);
    if (rest.empty() || error != std::errc{} || stop != end || index < 0 ||
        static_cast<std::uint64_t>(index) >= triggerCount)
        return std::nullopt;
    return static_cast<std::size_t>(index);
}

void requireStep(const WorkflowDocument& document, std::string_view id) {
    if (!edit_support::hasStep(document, id))
        throw WorkflowEditError::unknownStep(std::string(id));
}

} // namespace

WorkflowEditError::WorkflowEditError(Case value)
    : m_case(std::move(value)), m_description(describe(m_case)) {}

// ---- shared rules ----

std::vector<std::string> WorkflowEdit::nestedIDs(const WorkflowStep& step) {
    std::vector<std::string> ids;
    edit_support::forEachNestedList(step, [&](const std::vector<WorkflowStep>& list) {
        for (const auto& nested : list) {
            ids.push_back(nested.id);
            auto deeper = nestedIDs(nested);
            ids.insert(ids.end(), std::make_move_iterator(deeper.begin()),
                       std::make_move_iterator(deeper.end()));
        }
    });
    return ids;
}

void WorkflowEdit::checkNewID(std::string_view id, const WorkflowDocument& document,
                              const std::set<std::string, std::less<>>& taken) {
    if (!WorkflowValidator::isValidIdentifier(id))
        throw WorkflowEditError::invalidID(std::string(id));
    if (taken.contains(id) || edit_support::hasStep(document, id))
        throw WorkflowEditError::duplicateID(std::string(id));
}

const WorkflowDocument& WorkflowEdit::validated(const WorkflowDocument& document) {
    const auto errors = WorkflowValidator::structuralErrors(document);
    if (errors.empty())
        return document;
    const auto& first = errors.front();
    if (first.code == "dependency-cycle" || first.code == "self-need")
        throw WorkflowEditError::wouldCreateCycle(first.message);
    if (first.code == "duplicate-id")
        throw WorkflowEditError::duplicateID(first.stepID.value_or(""));
    if (first.code == "invalid-id")
        throw WorkflowEditError::invalidID(first.stepID.value_or(""));
    throw WorkflowEditError::invalid(first.message);
}

void WorkflowEdit::dropStaleLayout(WorkflowDocument& document) {
    const auto ids = edit_support::allStepIDs(document);
    std::erase_if(document.spec.layout, [&](const auto& entry) {
        return !entry.first.starts_with("trigger:") && !ids.contains(entry.first);
    });
}

// ---- operations on one step ----

WorkflowDocument WorkflowEdit::addStep(const WorkflowStep& step, const WorkflowDocument& document,
                                       const std::optional<std::string>& containerID,
                                       const std::optional<std::string>& branch,
                                       std::optional<std::int64_t> index) {
    std::set<std::string, std::less<>> taken;
    checkNewID(step.id, document, taken);
    taken.insert(step.id);
    for (const auto& nested : nestedIDs(step)) {
        checkNewID(nested, document, taken);
        taken.insert(nested);
    }

    auto result = document;
    auto insertInto = [&](std::vector<WorkflowStep>& list) {
        list.insert(list.begin() + edit_support::clampedIndex(index, list.size()), step);
    };
    if (!containerID) {
        insertInto(result.spec.steps);
        validated(result);
        return result;
    }
    const bool found = result.transformStep(*containerID, [&](WorkflowStep& container) {
        if (auto* each = std::get_if<ForeachStep>(&container.kind))
            return insertInto(each->steps);
        if (auto* loop = std::get_if<LoopStep>(&container.kind))
            return insertInto(loop->steps);
        auto* parallel = std::get_if<ParallelStep>(&container.kind);
        if (!parallel)
            throw WorkflowEditError::invalid(
                fmt::format("Step '{}' is a {} step and cannot contain steps.", *containerID,
                            container.kind.name()));
        if (!branch)
            throw WorkflowEditError::invalid(fmt::format(
                "Adding a step to the parallel step '{}' needs a branch name.", *containerID));
        auto existing = std::ranges::find(parallel->branches, *branch, &ParallelBranch::name);
        if (existing != parallel->branches.end())
            return insertInto(existing->steps);
        parallel->branches.push_back({*branch, {step}});
    });
    if (!found)
        throw WorkflowEditError::unknownStep(*containerID);
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::removeStep(std::string_view id, const WorkflowDocument& document) {
    const auto step = document.step(id);
    if (!step)
        throw WorkflowEditError::unknownStep(std::string(id));
    std::set<std::string, std::less<>> removed{step->id};
    for (auto& nested : nestedIDs(*step))
        removed.insert(std::move(nested));

    auto result = document;
    result.transformListContaining(id, [&](std::vector<WorkflowStep>& list) {
        std::erase_if(list, [&](const auto& s) { return s.id == id; });
    });
    result.transformEveryStep([&](WorkflowStep& remaining) {
        remaining.transformStepReferences(
            [&](const std::string& target) -> std::optional<std::string> {
                if (removed.contains(target))
                    return std::nullopt;
                return target;
            });
    });
    std::erase_if(result.spec.layout,
                  [&](const auto& entry) { return removed.contains(entry.first); });
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::renameStep(std::string_view oldID, std::string_view newID,
                                          const WorkflowDocument& document) {
    requireStep(document, oldID);
    if (newID == oldID)
        return document;
    checkNewID(newID, document, {});
    auto result = document;
    result.renameStep(oldID, newID);
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::connect(std::string_view from, std::string_view to,
                                       const WorkflowDocument& document) {
    const auto source = document.locationOf(from);
    if (!source)
        throw WorkflowEditError::unknownStep(std::string(from));
    const auto target = document.locationOf(to);
    if (!target)
        throw WorkflowEditError::unknownStep(std::string(to));
    if (from == to)
        throw WorkflowEditError::wouldCreateCycle(
            fmt::format("step '{}' cannot need itself", from));
    if (source->scopeID != target->scopeID)
        throw WorkflowEditError::differentScopes(std::string(from), std::string(to));
    if (std::ranges::find(target->step.needs, from) != target->step.needs.end())
        return document;
    auto result = document;
    result.transformStep(to, [&](WorkflowStep& step) { step.needs.emplace_back(from); });
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::disconnect(std::string_view from, std::string_view to,
                                          const WorkflowDocument& document) {
    requireStep(document, from);
    requireStep(document, to);
    auto result = document;
    result.transformStep(to, [&](WorkflowStep& step) { std::erase(step.needs, from); });
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::moveNode(std::string_view nodeID, double x, double y,
                                        const WorkflowDocument& document) {
    constexpr std::string_view triggerPrefix = "trigger:";
    const bool exists =
        nodeID.starts_with(triggerPrefix)
            ? triggerIndex(nodeID.substr(triggerPrefix.size()), document.spec.triggers.size())
                  .has_value()
            : edit_support::hasStep(document, nodeID);
    if (!exists)
        throw WorkflowEditError::unknownStep(std::string(nodeID));
    if (!std::isfinite(x) || !std::isfinite(y))
        throw WorkflowEditError::invalid("A node position must be finite.");
    auto result = document;
    result.spec.layout.insert_or_assign(std::string(nodeID), WorkflowNodePosition{x, y});
    return result;
}

WorkflowDocument WorkflowEdit::updateStep(std::string_view id, const WorkflowDocument& document,
                                          const std::function<void(WorkflowStep&)>& body) {
    auto result = document;
    std::optional<std::string> changedID;
    const bool found = result.transformStep(id, [&](WorkflowStep& step) {
        body(step);
        if (step.id != id)
            changedID = step.id;
    });
    if (!found)
        throw WorkflowEditError::unknownStep(std::string(id));
    if (changedID)
        throw WorkflowEditError::invalid(fmt::format(
            "updateStep cannot change the id ('{}' → '{}'); use renameStep.", id, *changedID));
    dropStaleLayout(result);
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::setField(std::string_view id, const StepField& field,
                                        const WorkflowDocument& document) {
    if (const auto* handler = field.as<StepField::OnError>(); handler && handler->value) {
        const auto step = document.locationOf(id);
        if (!step)
            throw WorkflowEditError::unknownStep(std::string(id));
        const auto target = document.locationOf(*handler->value);
        if (!target)
            throw WorkflowEditError::unknownStep(*handler->value);
        if (*handler->value == id)
            throw WorkflowEditError::invalid("A step cannot be its own onError handler.");
        if (step->scopeID != target->scopeID)
            throw WorkflowEditError::differentScopes(std::string(id), *handler->value);
    }
    return updateStep(id, document, [&](WorkflowStep& step) {
        std::visit(
            [&](const auto& change) {
                using T = std::decay_t<decltype(change)>;
                if constexpr (std::is_same_v<T, StepField::Name>)
                    step.name = change.value;
                else if constexpr (std::is_same_v<T, StepField::When>)
                    step.when = change.value;
                else if constexpr (std::is_same_v<T, StepField::TimeoutSeconds>)
                    step.timeoutSeconds = change.value;
                else if constexpr (std::is_same_v<T, StepField::ContinueOnError>)
                    step.continueOnError = change.value;
                else if constexpr (std::is_same_v<T, StepField::OnError>)
                    step.onError = change.value;
                else if constexpr (std::is_same_v<T, StepField::Retry>)
                    step.retry = change.value;
                else if constexpr (std::is_same_v<T, StepField::Kind>)
                    step.kind = change.value;
                else {
                    static_assert(std::is_same_v<T, StepField::ToolArgument>);
                    auto* tool = std::get_if<ToolStep>(&step.kind);
                    if (!tool)
                        throw WorkflowEditError::invalid(fmt::format(
                            "Step '{}' is not a tool step; it has no 'with' arguments.", id));
                    if (change.value)
                        tool->arguments.insert_or_assign(change.name, *change.value);
                    else
                        tool->arguments.erase(change.name);
                }
            },
            field.value());
    });
}

WorkflowDocument WorkflowEdit::reorder(std::string_view id, std::int64_t index,
                                       const WorkflowDocument& document) {
    auto result = document;
    const bool found = result.transformListContaining(id, [&](std::vector<WorkflowStep>& list) {
        auto at = std::ranges::find(list, id, &WorkflowStep::id);
        auto step = std::move(*at);
        list.erase(at);
        list.insert(list.begin() + edit_support::clampedIndex(index, list.size()), std::move(step));
    });
    if (!found)
        throw WorkflowEditError::unknownStep(std::string(id));
    validated(result);
    return result;
}

} // namespace tarq::workflow
