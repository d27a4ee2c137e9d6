// Edits that change several steps at once: duplicating a step with its
// nested steps, and moving sibling steps into a new parallel or foreach step.

#include "workflow/graph/WorkflowEdit.h"

#include "workflow/graph/WorkflowEditSupport.h"

#include "workflow/expression/WorkflowExpression.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <map>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

namespace tarq::workflow {

namespace {

using IDSet = std::set<std::string, std::less<>>;
using IDTable = std::map<std::string, std::string, std::less<>>;

// Gives a copied tree its new ids: the top step takes the copy's id, nested
// steps theirs from the table, and references and steps.<id> texts to nested
// steps follow. References to the top step itself stay, so the copy keeps the
// source's links to its siblings.
class TreeCopier {
public:
    TreeCopier(std::string copyID, IDTable nested)
        : m_copyID(std::move(copyID)), m_nested(std::move(nested)) {}

    void remap(WorkflowStep& step, bool top) const {
        edit_support::forEachNestedList(step, [&](std::vector<WorkflowStep>& list) {
            for (auto& nested : list)
                remap(nested, false);
        });
        if (top)
            step.id = m_copyID;
        else if (auto renamed = m_nested.find(step.id); renamed != m_nested.end())
            step.id = renamed->second;
        step.transformStepReferences([&](const std::string& id) -> std::optional<std::string> {
            auto renamed = m_nested.find(id);
            return renamed == m_nested.end() ? id : renamed->second;
        });
        // In ascending order of the old id, one rename after another.
        for (const auto& [from, to] : m_nested) {
            step.transformTexts(
                [&](const std::string& text, WorkflowTextRole role, const std::string&) {
                    return WorkflowExpression::renamingStep(text, from, to,
                                                            role == WorkflowTextRole::expression);
                });
        }
    }

private:
    std::string m_copyID;
    IDTable m_nested;
};

// A union-find over the moved steps by position, so a repeated id (which the
// validation refuses afterwards) cannot break it.
class Groups {
public:
    explicit Groups(std::size_t count) : m_parent(count) {
        std::iota(m_parent.begin(), m_parent.end(), std::size_t{0});
    }
    std::size_t root(std::size_t index) {
        while (m_parent[index] != index)
            index = m_parent[index] = m_parent[m_parent[index]];
        return index;
    }
    // The group of the earlier step stays the root, so roots are first steps.
    void join(std::size_t a, std::size_t b) {
        a = root(a);
        b = root(b);
        if (a != b)
            m_parent[std::max(a, b)] = std::min(a, b);
    }

private:
    std::vector<std::size_t> m_parent;
};

ParallelStep splitIntoBranches(const std::vector<WorkflowStep>& moved) {
    std::unordered_map<std::string, std::size_t> indexOf;
    for (std::size_t i = 0; i < moved.size(); ++i)
        indexOf.try_emplace(moved[i].id, i);
    Groups groups(moved.size());
    for (std::size_t i = 0; i < moved.size(); ++i) {
        auto link = [&](const std::string& id) {
            if (auto other = indexOf.find(id); other != indexOf.end())
                groups.join(i, other->second);
        };
        for (const auto& need : moved[i].needs)
            link(need);
        for (const auto& target : moved[i].gatedStepIDs())
            link(target);
        if (moved[i].onError)
            link(*moved[i].onError);
    }
    ParallelStep parallel;
    std::unordered_map<std::size_t, std::size_t> branchOf;
    for (std::size_t i = 0; i < moved.size(); ++i) {
        const auto root = groups.root(i);
        auto [entry, isNew] = branchOf.try_emplace(root, parallel.branches.size());
        if (isNew)
            parallel.branches.push_back({moved[i].id, {}});
        parallel.branches[entry->second].steps.push_back(moved[i]);
    }
    return parallel;
}

bool isUsableLoopVariable(std::string_view name) {
    static constexpr std::array<std::string_view, 10> reserved = {
        "params", "vars", "steps", "env", "index", "loop", "error", "true", "false", "null"};
    auto isLetter = [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
    };
    auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    if (name.empty() || !isLetter(name.front()))
        return false;
    if (!std::ranges::all_of(name, [&](char c) { return isLetter(c) || isDigit(c); }))
        return false;
    return std::ranges::find(reserved, name) == reserved.end();
}

using ContainerMaker = std::function<WorkflowStepKind(const std::vector<WorkflowStep>&)>;

WorkflowDocument group(const std::vector<std::string>& ids, std::string_view containerID,
                       const WorkflowDocument& document, const ContainerMaker& make) {
    if (ids.empty())
        throw WorkflowEditError::invalid("Select at least one step.");
    const IDSet selected(ids.begin(), ids.end());
    if (selected.size() != ids.size())
        throw WorkflowEditError::invalid("A step is selected twice.");
    const auto first = document.locationOf(ids.front());
    if (!first)
        throw WorkflowEditError::unknownStep(ids.front());
    for (std::size_t i = 1; i < ids.size(); ++i) {
        const auto other = document.locationOf(ids[i]);
        if (!other)
            throw WorkflowEditError::unknownStep(ids[i]);
        if (other->scopeID != first->scopeID)
            throw WorkflowEditError::differentScopes(ids.front(), ids[i]);
    }
    WorkflowEdit::checkNewID(containerID, document, {});

    auto result = document;
    result.transformListContaining(ids.front(), [&](std::vector<WorkflowStep>& list) {
        // A branch or handler may not cross the border of the group.
        for (const auto& step : list) {
            auto targets = step.gatedStepIDs();
            if (step.onError)
                targets.push_back(*step.onError);
            for (const auto& target : targets) {
                if (selected.contains(step.id) != selected.contains(target))
                    throw WorkflowEditError::invalid(
                        fmt::format("'{}' routes to '{}' through a branch or onError; both must "
                                    "be inside or outside the group.",
                                    step.id, target));
            }
        }

        WorkflowStep container{.id = std::string(containerID)};
        std::vector<WorkflowStep> moved;
        std::ptrdiff_t insertAt = -1;
        std::vector<WorkflowStep> rest;
        for (auto& step : list) {
            if (!selected.contains(step.id)) {
                rest.push_back(std::move(step));
                continue;
            }
            if (insertAt < 0)
                insertAt = static_cast<std::ptrdiff_t>(rest.size());
            for (const auto& need : step.needs) {
                if (!selected.contains(need) &&
                    std::ranges::find(container.needs, need) == container.needs.end())
                    container.needs.push_back(need);
            }
            std::erase_if(step.needs, [&](const auto& need) { return !selected.contains(need); });
            moved.push_back(std::move(step));
        }
        // Links into the group now point at the container, each once.
        for (auto& step : rest) {
            std::vector<std::string> needs;
            for (const auto& need : step.needs) {
                const auto& target = selected.contains(need) ? container.id : need;
                if (std::ranges::find(needs, target) == needs.end())
                    needs.push_back(target);
            }
            step.needs = std::move(needs);
        }
        container.kind = make(moved);
        rest.insert(rest.begin() + std::min<std::ptrdiff_t>(insertAt, std::ssize(rest)),
                    std::move(container));
        list = std::move(rest);
    });

    std::optional<WorkflowNodePosition> position;
    for (const auto& id : ids) {
        if (auto stored = result.spec.layout.find(id); stored != result.spec.layout.end()) {
            position = stored->second;
            break;
        }
    }
    for (const auto& id : ids)
        result.spec.layout.erase(id);
    if (position)
        result.spec.layout.insert_or_assign(std::string(containerID), *position);
    WorkflowEdit::validated(result);
    return result;
}

} // namespace

WorkflowDocument WorkflowEdit::duplicateStep(std::string_view id, const WorkflowDocument& document,
                                             const std::optional<std::string>& newID) {
    const auto source = document.step(id);
    if (!source)
        throw WorkflowEditError::unknownStep(std::string(id));
    auto taken = edit_support::allStepIDs(document);
    auto fresh = [&](const std::string& base) {
        auto candidate = base + "-copy";
        for (int n = 2; taken.contains(candidate); ++n)
            candidate = fmt::format("{}-copy{}", base, n);
        taken.insert(candidate);
        return candidate;
    };
    std::string copyID;
    if (newID) {
        checkNewID(*newID, document, {});
        taken.insert(*newID);
        copyID = *newID;
    } else {
        copyID = fresh(source->id);
    }
    IDTable nested;
    for (const auto& old : nestedIDs(*source))
        nested.insert_or_assign(old, fresh(old));

    auto copy = *source;
    TreeCopier(copyID, nested).remap(copy, true);

    auto result = document;
    result.transformListContaining(id, [&](std::vector<WorkflowStep>& list) {
        auto at = std::ranges::find(list, id, &WorkflowStep::id);
        list.insert(at + 1, std::move(copy));
    });

    auto& layout = result.spec.layout;
    if (auto stored = document.spec.layout.find(source->id); stored != document.spec.layout.end())
        layout.insert_or_assign(copyID,
                                WorkflowNodePosition{stored->second.x + 40, stored->second.y + 40});
    for (const auto& [old, renamed] : nested) {
        if (auto stored = document.spec.layout.find(old); stored != document.spec.layout.end())
            layout.insert_or_assign(renamed, stored->second);
    }
    validated(result);
    return result;
}

WorkflowDocument WorkflowEdit::groupIntoParallel(const std::vector<std::string>& ids,
                                                 std::string_view containerID,
                                                 const WorkflowDocument& document) {
    return group(ids, containerID, document, [](const std::vector<WorkflowStep>& moved) {
        return WorkflowStepKind(splitIntoBranches(moved));
    });
}

WorkflowDocument WorkflowEdit::wrapInForeach(const std::vector<std::string>& ids,
                                             std::string_view containerID, std::string_view items,
                                             std::string_view itemName,
                                             const WorkflowDocument& document) {
    if (!isUsableLoopVariable(itemName))
        throw WorkflowEditError::invalid(
            fmt::format("'{}' is not a usable loop variable name.", itemName));
    return group(ids, containerID, document, [&](const std::vector<WorkflowStep>& moved) {
        return WorkflowStepKind(ForeachStep{.items = JSONValue(std::string(items)),
                                            .itemName = std::string(itemName),
                                            .concurrency = 1,
                                            .steps = moved,
                                            .collect = std::nullopt});
    });
}

} // namespace tarq::workflow
