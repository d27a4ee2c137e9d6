#include "workflow/graph/WorkflowDiff.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

namespace tarq::workflow {

namespace {

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}

// Appends `name` when the two values differ.
template <class T>
void compare(std::vector<std::string>& fields, std::string_view name, const T& before,
             const T& after) {
    if (!(before == after))
        fields.emplace_back(name);
}

std::vector<std::string> branchNames(const ParallelStep& step) {
    std::vector<std::string> names;
    for (const auto& branch : step.branches)
        names.push_back(branch.name);
    return names;
}

// The fields of the kind's payload, for two steps of the same kind.
void compareKinds(std::vector<std::string>& fields, const WorkflowStepKind& before,
                  const WorkflowStepKind& after) {
    std::visit(
        [&](const auto& old) {
            using T = std::decay_t<decltype(old)>;
            const auto& now = std::get<T>(after);
            if constexpr (std::is_same_v<T, ToolStep>) {
                compare(fields, "tool", old.tool, now.tool);
                compare(fields, "with", old.arguments, now.arguments);
            } else if constexpr (std::is_same_v<T, AgentStep>) {
                compare(fields, "agent", old.agent, now.agent);
                compare(fields, "objective", old.objective, now.objective);
                compare(fields, "inputs", old.inputs, now.inputs);
                compare(fields, "expect", old.expect, now.expect);
            } else if constexpr (std::is_same_v<T, ConditionStep>) {
                compare(fields, "if", old.condition, now.condition);
                compare(fields, "then", old.then, now.then);
                compare(fields, "else", old.otherwise, now.otherwise);
            } else if constexpr (std::is_same_v<T, SwitchStep>) {
                compare(fields, "switch", old.on, now.on);
                compare(fields, "cases", old.cases, now.cases);
                compare(fields, "default", old.defaultSteps, now.defaultSteps);
            } else if constexpr (std::is_same_v<T, ForeachStep>) {
                compare(fields, "foreach", old.items, now.items);
                compare(fields, "as", old.itemName, now.itemName);
                compare(fields, "concurrency", old.concurrency, now.concurrency);
                compare(fields, "collect", old.collect, now.collect);
            } else if constexpr (std::is_same_v<T, ParallelStep>) {
                compare(fields, "branches", branchNames(old), branchNames(now));
            } else if constexpr (std::is_same_v<T, LoopStep>) {
                compare(fields, "while", old.condition, now.condition);
                compare(fields, "maxIterations", old.maxIterations, now.maxIterations);
            } else if constexpr (std::is_same_v<T, ApprovalStep>) {
                compare(fields, "approval", old.message, now.message);
            } else if constexpr (std::is_same_v<T, DelayStep>) {
                compare(fields, "delay", old.seconds, now.seconds);
            } else if constexpr (std::is_same_v<T, SetStep>) {
                compare(fields, "set", old.values, now.values);
            } else if constexpr (std::is_same_v<T, TransformStep>) {
                compare(fields, "transform", old.expression, now.expression);
                compare(fields, "into", old.into, now.into);
            } else if constexpr (std::is_same_v<T, VerifyStep>) {
                compare(fields, "verify", old.assertions, now.assertions);
            } else if constexpr (std::is_same_v<T, SubworkflowStep>) {
                compare(fields, "subworkflow", old.workflow, now.workflow);
                compare(fields, "inputs", old.inputs, now.inputs);
            } else if constexpr (std::is_same_v<T, NotifyStep>) {
                compare(fields, "notify", old.message, now.message);
                compare(fields, "title", old.title, now.title);
            } else if constexpr (std::is_same_v<T, FailStep>) {
                compare(fields, "fail", old.message, now.message);
            } else {
                static_assert(std::is_same_v<T, OutputStep>);
                compare(fields, "output", old.values, now.values);
                compare(fields, "artifacts", old.artifacts, now.artifacts);
            }
        },
        static_cast<const WorkflowStepKind::variant&>(before));
}

std::vector<std::string> metadataFields(const WorkflowDocument& before,
                                        const WorkflowDocument& after) {
    std::vector<std::string> fields;
    compare(fields, "apiVersion", before.apiVersion, after.apiVersion);
    compare(fields, "kind", before.kind, after.kind);
    compare(fields, "id", before.metadata.id, after.metadata.id);
    compare(fields, "name", before.metadata.name, after.metadata.name);
    compare(fields, "description", before.metadata.description, after.metadata.description);
    compare(fields, "tags", before.metadata.tags, after.metadata.tags);
    return fields;
}

WorkflowChange parameterChange(const std::vector<WorkflowParameter>& before,
                               const std::vector<WorkflowParameter>& after) {
    // Of two parameters with one name, the first counts.
    auto byName = [](const std::vector<WorkflowParameter>& list) {
        std::unordered_map<std::string, const WorkflowParameter*> map;
        for (const auto& parameter : list)
            map.try_emplace(parameter.name, &parameter);
        return map;
    };
    const auto oldMap = byName(before);
    const auto newMap = byName(after);
    WorkflowChange::ParametersChanged change;
    for (const auto& parameter : after) {
        auto old = oldMap.find(parameter.name);
        if (old == oldMap.end())
            change.added.push_back(parameter.name);
        else if (!(*old->second == *newMap.at(parameter.name)))
            change.modified.push_back(parameter.name);
    }
    for (const auto& parameter : before) {
        if (!newMap.contains(parameter.name))
            change.removed.push_back(parameter.name);
    }
    return change;
}

WorkflowChange permissionChange(const WorkflowPermissions& before,
                                const WorkflowPermissions& after) {
    const auto oldEntries = WorkflowDiff::permissionEntries(before);
    const auto newEntries = WorkflowDiff::permissionEntries(after);
    auto missingFrom = [](const std::vector<std::string>& entries,
                          const std::vector<std::string>& other) {
        std::vector<std::string> missing;
        for (const auto& entry : entries) {
            if (std::ranges::find(other, entry) == other.end())
                missing.push_back(entry);
        }
        return missing;
    };
    return WorkflowChange::PermissionsChanged{missingFrom(newEntries, oldEntries),
                                              missingFrom(oldEntries, newEntries)};
}

// The steps that take part in the step comparison: every list but the
// workflow's handler list and what is nested in it.
std::vector<WorkflowStepLocation> comparedLocations(const WorkflowDocument& document) {
    auto locations = document.allSteps();
    std::erase_if(locations,
                  [](const auto& location) { return location.path.starts_with("spec.onError"); });
    return locations;
}

std::unordered_map<std::string, const WorkflowStepLocation*>
firstByID(const std::vector<WorkflowStepLocation>& locations) {
    std::unordered_map<std::string, const WorkflowStepLocation*> map;
    for (const auto& location : locations)
        map.try_emplace(location.step.id, &location);
    return map;
}

void appendStepChanges(std::vector<WorkflowChange>& changes, const WorkflowDocument& before,
                       const WorkflowDocument& after) {
    const auto oldLocations = comparedLocations(before);
    const auto newLocations = comparedLocations(after);
    const auto oldMap = firstByID(oldLocations);
    const auto newMap = firstByID(newLocations);

    for (const auto& location : oldLocations) {
        if (!newMap.contains(location.step.id))
            changes.push_back(WorkflowChange::StepRemoved{location.step.id});
    }
    for (const auto& location : newLocations) {
        if (!oldMap.contains(location.step.id))
            changes.push_back(WorkflowChange::StepAdded{location.step.id});
    }

    // A step moved when it changed lists, or when it is off the longest
    // common order of the steps that stayed in their list.
    std::unordered_set<std::string> moved;
    std::map<std::string, std::vector<std::string>> oldOrder;
    std::map<std::string, std::vector<std::string>> newOrder;
    for (const auto& location : newLocations) {
        auto old = oldMap.find(location.step.id);
        if (old == oldMap.end())
            continue;
        if (old->second->scopeID == location.scopeID)
            newOrder[location.scopeID].push_back(location.step.id);
        else
            moved.insert(location.step.id);
    }
    for (const auto& location : oldLocations) {
        auto now = newMap.find(location.step.id);
        if (now != newMap.end() && now->second->scopeID == location.scopeID)
            oldOrder[location.scopeID].push_back(location.step.id);
    }
    for (const auto& [scope, oldList] : oldOrder) {
        const auto found = newOrder.find(scope);
        const auto& newList = found == newOrder.end() ? std::vector<std::string>{} : found->second;
        if (oldList == newList)
            continue;
        const auto common = WorkflowDiff::longestCommonSubsequence(oldList, newList);
        for (const auto& id : newList) {
            if (!common.contains(id))
                moved.insert(id);
        }
    }

    for (const auto& location : newLocations) {
        auto old = oldMap.find(location.step.id);
        if (old == oldMap.end())
            continue;
        auto fields = WorkflowDiff::changedFields(old->second->step, location.step);
        if (!fields.empty())
            changes.push_back(WorkflowChange::StepModified{location.step.id, std::move(fields)});
        if (moved.contains(location.step.id))
            changes.push_back(WorkflowChange::StepMoved{location.step.id});
    }
}

void appendList(std::vector<std::string>& entries, std::string_view category,
                const std::vector<std::string>& list) {
    for (const auto& entry : list)
        entries.push_back(fmt::format("{}: {}", category, entry));
}

} // namespace

std::string WorkflowChange::summary() const {
    return std::visit(
        [](const auto& change) -> std::string {
            using T = std::decay_t<decltype(change)>;
            if constexpr (std::is_same_v<T, MetadataChanged>) {
                return "Metadata changed: " + joined(change.fields, ", ");
            } else if constexpr (std::is_same_v<T, TriggersChanged>) {
                return "Triggers changed";
            } else if constexpr (std::is_same_v<T, ParametersChanged>) {
                std::vector<std::string> parts;
                if (!change.added.empty())
                    parts.push_back("added " + joined(change.added, ", "));
                if (!change.removed.empty())
                    parts.push_back("removed " + joined(change.removed, ", "));
                if (!change.modified.empty())
                    parts.push_back("modified " + joined(change.modified, ", "));
                return "Parameters changed: " + joined(parts, "; ");
            } else if constexpr (std::is_same_v<T, PermissionsChanged>) {
                std::vector<std::string> parts;
                if (!change.added.empty())
                    parts.push_back("added " + joined(change.added, ", "));
                if (!change.removed.empty())
                    parts.push_back("removed " + joined(change.removed, ", "));
                return "Permissions changed (security-relevant): " + joined(parts, "; ");
            } else if constexpr (std::is_same_v<T, BudgetChanged>) {
                return "Budget changed";
            } else if constexpr (std::is_same_v<T, VariablesChanged>) {
                return "Variables changed";
            } else if constexpr (std::is_same_v<T, StepRemoved>) {
                return fmt::format("Step '{}' removed", change.id);
            } else if constexpr (std::is_same_v<T, StepAdded>) {
                return fmt::format("Step '{}' added", change.id);
            } else if constexpr (std::is_same_v<T, StepModified>) {
                std::vector<std::string> words;
                for (const auto& field : change.fields)
                    words.emplace_back(WorkflowDiff::fieldWords(field));
                return fmt::format("Step '{}' modified: {}", change.id, joined(words, ", "));
            } else if constexpr (std::is_same_v<T, StepMoved>) {
                return fmt::format("Step '{}' moved", change.id);
            } else if constexpr (std::is_same_v<T, OnErrorChanged>) {
                return "Workflow-level error handler changed";
            } else {
                static_assert(std::is_same_v<T, LayoutChanged>);
                return "Layout changed";
            }
        },
        value());
}

std::vector<WorkflowChange> WorkflowDiff::diff(const WorkflowDocument& before,
                                               const WorkflowDocument& after) {
    std::vector<WorkflowChange> changes;
    if (auto fields = metadataFields(before, after); !fields.empty())
        changes.push_back(WorkflowChange::MetadataChanged{std::move(fields)});
    const auto& old = before.spec;
    const auto& now = after.spec;
    if (old.triggers != now.triggers)
        changes.push_back(WorkflowChange::TriggersChanged{});
    if (old.parameters != now.parameters)
        changes.push_back(parameterChange(old.parameters, now.parameters));
    if (old.permissions != now.permissions)
        changes.push_back(permissionChange(old.permissions, now.permissions));
    if (old.budget != now.budget)
        changes.push_back(WorkflowChange::BudgetChanged{});
    if (old.variables != now.variables)
        changes.push_back(WorkflowChange::VariablesChanged{});
    appendStepChanges(changes, before, after);
    if (old.onError != now.onError)
        changes.push_back(WorkflowChange::OnErrorChanged{});
    if (old.layout != now.layout)
        changes.push_back(WorkflowChange::LayoutChanged{});
    return changes;
}

std::vector<std::string> WorkflowDiff::permissionEntries(const WorkflowPermissions& permissions) {
    std::vector<std::string> entries;
    appendList(entries, "filesystem.read", permissions.filesystem.read);
    appendList(entries, "filesystem.write", permissions.filesystem.write);
    appendList(entries, "filesystem.delete", permissions.filesystem.remove);
    appendList(entries, "processes", permissions.processes);
    appendList(entries, "scripts", permissions.scripts);
    appendList(entries, "apps.automation", permissions.apps.automation);
    appendList(entries, "apps.accessibility", permissions.apps.accessibility);
    appendList(entries, "apps.control", permissions.apps.control);
    appendList(entries, "network", permissions.network);
    appendList(entries, "browser", permissions.browser);
    appendList(entries, "secrets", permissions.secrets);
    if (permissions.clipboard.read)
        entries.emplace_back("clipboard.read");
    if (permissions.clipboard.write)
        entries.emplace_back("clipboard.write");
    if (permissions.notifications)
        entries.emplace_back("notifications");
    appendList(entries, "screen", permissions.screen);
    return entries;
}

std::string_view WorkflowDiff::fieldWords(std::string_view field) {
    // A kind's key names the kind, not what it holds: "transform" is the
    // expression of a transform step, "fail" the message of a fail step.
    static const std::unordered_map<std::string_view, std::string_view> words = {
        {"needs", "the steps it waits for"},
        {"when", "run condition"},
        {"kind", "step kind"},
        {"with", "arguments"},
        {"expect", "expected result"},
        {"if", "condition"},
        {"then", "steps if true"},
        {"else", "steps if false"},
        {"switch", "value switched on"},
        {"default", "default steps"},
        {"foreach", "items"},
        {"as", "item name"},
        {"collect", "collected result"},
        {"while", "loop condition"},
        {"maxIterations", "iteration limit"},
        {"approval", "approval message"},
        {"delay", "delay"},
        {"set", "values set"},
        {"transform", "expression"},
        {"into", "result variable"},
        {"verify", "checks"},
        {"subworkflow", "workflow it runs"},
        {"notify", "message"},
        {"fail", "failure message"},
        {"output", "output values"},
        {"retry", "retries"},
        {"timeoutSeconds", "time limit"},
        {"continueOnError", "continue on error"},
        {"onError", "error handler"},
    };
    const auto found = words.find(field);
    return found == words.end() ? field : found->second;
}

std::vector<std::string> WorkflowDiff::changedFields(const WorkflowStep& before,
                                                     const WorkflowStep& after) {
    std::vector<std::string> fields;
    compare(fields, "name", before.name, after.name);
    compare(fields, "needs", before.needs, after.needs);
    compare(fields, "when", before.when, after.when);
    if (before.kind.index() != after.kind.index())
        fields.emplace_back("kind");
    else
        compareKinds(fields, before.kind, after.kind);
    compare(fields, "retry", before.retry, after.retry);
    compare(fields, "timeoutSeconds", before.timeoutSeconds, after.timeoutSeconds);
    compare(fields, "continueOnError", before.continueOnError, after.continueOnError);
    compare(fields, "onError", before.onError, after.onError);
    return fields;
}

namespace {

// The walk back through the table of prefix lengths L (L[i][j]: the longest
// common subsequence of the first i of `a` and the first j of `b`), rebuilt
// piece by piece instead of held whole. Rows of L between two known rows are
// computed forward again: a band of rows is walked through once its upper
// half has been walked, so only one row per level of halving is kept.
class SubsequenceWalk {
public:
    SubsequenceWalk(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b,
                    std::size_t blockCells)
        : m_a(a), m_b(b), m_blockCells(std::max<std::size_t>(blockCells, 1)) {}

    // Walks from (n, m) back to the first row or column; the positions in `a`
    // (counting from 0) of the matches met, in no order.
    std::vector<std::size_t> walk() {
        std::vector<std::uint32_t> first(m_b.size() + 1, 0);
        walkBand(0, first, m_a.size(), m_b.size());
        return std::move(m_matched);
    }

private:
    // Row `to` of L over columns 0…`columns` from row `from` (`row` holds it).
    void advance(std::vector<std::uint32_t>& row, std::size_t from, std::size_t to,
                 std::size_t columns) const {
        for (std::size_t i = from + 1; i <= to; ++i) {
            std::uint32_t diagonal = row[0]; // L[i-1][j-1]
            for (std::size_t j = 1; j <= columns; ++j) {
                const std::uint32_t above = row[j]; // L[i-1][j]
                row[j] = m_a[i - 1] == m_b[j - 1] ? diagonal + 1 : std::max(above, row[j - 1]);
                diagonal = above;
            }
        }
    }

    // Walks from (`bottom`, `column`) while the row is below `top` and the
    // column above 0, knowing row `top` of L over columns 0…`column`; the
    // column where the walk reached row `top` (0 when it reached column 0).
    // Only columns up to `column` matter: the walk never goes right.
    std::size_t walkBand(std::size_t top, const std::vector<std::uint32_t>& topRow,
                         std::size_t bottom, std::size_t column) {
        if (column == 0 || bottom == top)
            return column;
        const std::size_t width = column + 1;
        if (bottom - top == 1 || (bottom - top + 1) * width <= m_blockCells)
            return walkBlock(top, topRow, bottom, column);
        const std::size_t middle = top + (bottom - top) / 2;
        std::size_t reached = 0;
        {
            std::vector<std::uint32_t> middleRow(topRow.begin(), topRow.begin() + width);
            advance(middleRow, top, middle, column);
            reached = walkBand(middle, middleRow, bottom, column);
        }
        return walkBand(top, topRow, middle, reached);
    }

    // The same with the rows `top`…`bottom` held at once.
    std::size_t walkBlock(std::size_t top, const std::vector<std::uint32_t>& topRow,
                          std::size_t bottom, std::size_t column) {
        const std::size_t width = column + 1;
        std::vector<std::uint32_t> table((bottom - top + 1) * width);
        std::copy(topRow.begin(), topRow.begin() + width, table.begin());
        for (std::size_t i = top + 1; i <= bottom; ++i) {
            std::uint32_t* row = &table[(i - top) * width];
            const std::uint32_t* above = row - width;
            row[0] = 0;
            for (std::size_t j = 1; j <= column; ++j)
                row[j] = m_a[i - 1] == m_b[j - 1] ? above[j - 1] + 1 : std::max(above[j], row[j - 1]);
        }
        const auto at = [&](std::size_t i, std::size_t j) { return table[(i - top) * width + j]; };
        std::size_t i = bottom, j = column;
        while (i > top && j > 0) {
            if (m_a[i - 1] == m_b[j - 1]) {
                m_matched.push_back(i - 1);
                --i;
                --j;
            } else if (at(i - 1, j) < at(i, j - 1)) {
                --j;
            } else {
                --i;
            }
        }
        return j;
    }

    const std::vector<std::uint32_t>& m_a;
    const std::vector<std::uint32_t>& m_b;
    std::size_t m_blockCells;
    std::vector<std::size_t> m_matched;
};

} // namespace

std::set<std::string>
WorkflowDiff::longestCommonSubsequence(const std::vector<std::string>& before,
                                       const std::vector<std::string>& after,
                                       std::size_t blockCells) {
    std::set<std::string> common;
    std::size_t n = before.size();
    std::size_t m = after.size();
    // The walk starts with the matches at the ends, whatever lies before them.
    while (n > 0 && m > 0 && before[n - 1] == after[m - 1]) {
        common.insert(before[n - 1]);
        --n;
        --m;
    }
    if (n == 0 || m == 0)
        return common;
    // Ids as numbers, so that a comparison in the inner loop is one integer's.
    std::unordered_map<std::string_view, std::uint32_t> numbers;
    const auto numbered = [&](const std::vector<std::string>& ids, std::size_t count) {
        std::vector<std::uint32_t> out;
        out.reserve(count);
        for (std::size_t k = 0; k < count; ++k)
            out.push_back(numbers.try_emplace(ids[k], static_cast<std::uint32_t>(numbers.size()))
                              .first->second);
        return out;
    };
    const auto a = numbered(before, n);
    const auto b = numbered(after, m);
    for (const std::size_t position : SubsequenceWalk(a, b, blockCells).walk())
        common.insert(before[position]);
    return common;
}

} // namespace tarq::workflow
