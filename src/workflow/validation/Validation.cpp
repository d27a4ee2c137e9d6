// The validation state, the check order, and the checks of the step graph:
// ids, needs and branch entries, cycles, reachability and the layout keys.
#include "workflow/validation/Validation.h"

#include "workflow/validation/ValidationText.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <charconv>
#include <utility>

namespace tarq::workflow {

using validation::trimmedSpacesAndTabs;

namespace {

// "<path>[<index>]" for every step of the document, without a format pass.
std::string indexedPath(std::string_view path, std::size_t index) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, index).ptr;
    std::string out;
    out.reserve(path.size() + static_cast<std::size_t>(end - digits) + 2);
    out.append(path).append(1, '[').append(digits, end).append(1, ']');
    return out;
}

} // namespace

Validation::Validation(const WorkflowDocument& doc, ToolMap tools, NameSet agents,
                       NameSet workflows)
    : Validation(doc, Shared{std::make_shared<const ToolMap>(std::move(tools)),
                             std::make_shared<const NameSet>(std::move(agents)),
                             std::make_shared<const NameSet>(std::move(workflows))}) {}

Validation::Validation(const WorkflowDocument& doc, Shared catalogue)
    : m_doc(doc), m_tools(std::move(catalogue.tools)), m_agents(std::move(catalogue.agents)),
      m_workflows(std::move(catalogue.workflows)) {
    m_doc.forEachList([&](const WorkflowScope& scope, const std::vector<WorkflowStep>& steps) {
        const auto index = m_lists.size();
        auto& list = m_lists.emplace_back(List{scope, scope.id(), &steps});
        list.firstIndex.reserve(steps.size());
        for (std::size_t i = 0; i < steps.size(); ++i) {
            list.firstIndex.tryAdd(steps[i].id, i);
            m_sites.push_back({&steps[i], index, indexedPath(scope.path, i)});
        }
    });
    // Indexed once every list stands where it stays.
    m_listByID.reserve(m_lists.size());
    for (std::size_t i = 0; i < m_lists.size(); ++i)
        m_listByID.tryAdd(m_lists[i].id, i);
    // Most steps bring at least one expression of their own; growing the
    // table from empty rehashes it a dozen times on a long document.
    m_sourceIndex.reserve(m_sites.size());
    for (const auto& parameter : m_doc.spec.parameters)
        m_parameterNames.insert(parameter.name);
    for (const auto& [name, value] : m_doc.spec.variables)
        m_assignedVariables.insert(name);
    m_siteByID.reserve(m_sites.size());
    for (std::size_t i = 0; i < m_sites.size(); ++i) {
        const auto& step = *m_sites[i].step;
        m_siteByID.tryAdd(step.id, i);
        if (step.onError) {
            const auto [index, isNew] = m_handlerIndex.tryAdd(*step.onError, m_handlerSources.size());
            if (isNew)
                m_handlerSources.emplace_back();
            m_handlerSources[*index].push_back(step.id);
        }
        if (const auto* transform = std::get_if<TransformStep>(&step.kind);
            transform && transform->into)
            m_assignedVariables.insert(*transform->into);
        if (const auto* set = std::get_if<SetStep>(&step.kind)) {
            for (const auto& [name, value] : set->values)
                m_assignedVariables.insert(name);
        }
    }
}

void Validation::run() {
    checkDocument();
    checkIdentifiers();
    checkGraph();
    checkTriggers();
    checkParameters();
    checkPermissionEntries();
    checkBudget();
    for (const auto& site : m_sites)
        checkStep(placeOf(site));
    checkReachability();
    checkLayout();
}

void Validation::report(Severity severity, std::string code, std::string message,
                        std::optional<std::string> stepID, std::string path) {
    m_out.push_back(
        {severity, std::move(code), std::move(message), 0, 0, std::move(stepID), std::move(path)});
}

Validation::Place Validation::placeOf(const Site& site) const {
    const auto& list = m_lists[site.list];
    return {*site.step,          site.path, list.id, list.scope.kind, list.scope.containerID,
            list.scope.ancestors};
}

Validation::Place Validation::placeOf(const WorkflowStepLocation& location) {
    return {location.step,      location.path,        location.scopeID,
            location.scopeKind, location.containerID, location.ancestors};
}

std::optional<std::size_t> Validation::List::indexOf(std::string_view stepID) const {
    const auto* found = firstIndex.find(stepID);
    if (!found)
        return std::nullopt;
    return *found;
}

const Validation::List* Validation::list(std::string_view scopeID) const {
    const auto* found = m_listByID.find(scopeID);
    return found ? &m_lists[*found] : nullptr;
}

std::optional<Validation::Place> Validation::place(std::string_view id) const {
    const auto* found = m_siteByID.find(id);
    if (!found)
        return std::nullopt;
    return placeOf(m_sites[*found]);
}

bool Validation::hasStep(const std::vector<WorkflowStep>& steps, std::string_view id) {
    return std::any_of(steps.begin(), steps.end(), [&](const auto& step) { return step.id == id; });
}

const std::vector<std::string_view>* Validation::handlerSources(std::string_view id) const {
    const auto* found = m_handlerIndex.find(id);
    return found ? &m_handlerSources[*found] : nullptr;
}

const WaitForGraph* Validation::upstreamGraph(std::string_view scopeID) const {
    const auto* found = m_upstreamIndex.find(scopeID);
    return found ? &m_upstream[*found] : nullptr;
}

bool Validation::isUpstream(std::string_view scopeID, std::string_view of,
                            std::string_view candidate) const {
    const auto* graph = upstreamGraph(scopeID);
    return graph && graph->isUpstream(of, candidate);
}

// ---- identifiers and the wait-for graph ----

void Validation::checkIdentifiers() {
    for (std::size_t i = 0; i < m_sites.size(); ++i) {
        const auto& site = m_sites[i];
        const auto& id = site.step->id;
        if (!validation::isStepIdentifier(id))
            report(Severity::error, "invalid-id",
                   fmt::format("step id '{}' must match [A-Za-z_][A-Za-z0-9_-]*", id), id,
                   site.path + ".id");
        // m_siteByID holds the first step of the walk with each id.
        const auto first = *m_siteByID.find(id);
        if (first != i)
            report(Severity::error, "duplicate-id",
                   fmt::format("step id '{}' is already used at {}; ids are unique in the whole "
                               "document, nested steps included",
                               id, m_sites[first].path),
                   id, site.path + ".id");
    }
}

void Validation::checkGraph() {
    for (const auto& list : m_lists) {
        const auto& scope = list.scope;
        const auto& steps = *list.steps;
        std::vector<std::string> ids;
        ids.reserve(steps.size());
        for (const auto& step : steps)
            ids.push_back(step.id);
        WaitForGraph graph(std::move(ids));

        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& step = steps[i];
            const auto stepPath = [&] { return fmt::format("{}[{}]", scope.path, i); };
            const auto self = *graph.node(step.id);
            graph.reserveEdges(self, step.needs.size());
            for (std::size_t j = 0; j < step.needs.size(); ++j) {
                const auto& need = step.needs[j];
                const auto needPath = [&] { return fmt::format("{}.needs[{}]", stepPath(), j); };
                if (need == step.id) {
                    report(Severity::error, "self-need",
                           fmt::format("step '{}' needs itself", step.id), step.id, needPath());
                } else if (const auto target = graph.node(need)) {
                    graph.addEdge(self, *target);
                } else {
                    const auto elsewhere =
                        m_siteByID.contains(need)
                            ? fmt::format(" ('{}' exists but in another scope; a step can only "
                                          "need steps of its own list)",
                                          need)
                            : std::string();
                    report(Severity::error, "unknown-need",
                           fmt::format("step '{}' needs unknown step '{}'{}", step.id, need,
                                       elsewhere),
                           step.id, needPath());
                }
            }
            for (const auto& gated : step.gatedStepIDs()) {
                const auto target = graph.node(gated);
                if (gated != step.id && target) {
                    graph.addEdge(*target, self); // the gated step waits for its gate
                    continue;
                }
                report(Severity::error, "unknown-branch-step",
                       fmt::format("step '{}' lists '{}' in a branch, which is not another step "
                                   "of the same list",
                                   step.id, gated),
                       step.id, stepPath());
            }
        }

        std::set<std::string> reportedCycles;
        graph.findCycles([&](std::span<const WaitForGraph::Node> cycle) {
            std::vector<std::string> sorted;
            for (const auto node : cycle)
                sorted.push_back(graph.id(node));
            std::sort(sorted.begin(), sorted.end());
            if (!reportedCycles.insert(fmt::format("{}", fmt::join(sorted, ","))).second)
                return;
            std::string chain;
            for (auto node = cycle.rbegin(); node != cycle.rend(); ++node)
                chain += graph.id(*node) + " → ";
            chain += graph.id(cycle.back());
            const auto& entry = graph.id(cycle.front());
            report(Severity::error, "dependency-cycle",
                   fmt::format("dependency cycle: {}; 'needs' must form a DAG (use 'while' or "
                               "'foreach' for repetition)",
                               chain),
                   entry, fmt::format("{}[{}].needs", scope.path, *list.indexOf(entry)));
        });
        graph.computeUpstream();
        const auto [index, isNew] = m_upstreamIndex.tryAdd(list.id, m_upstream.size());
        if (isNew)
            m_upstream.push_back(std::move(graph));
        else
            m_upstream[*index] = std::move(graph);
    }
}

// ---- reachability and layout ----

void Validation::checkReachability() {
    for (const auto& list : m_lists) {
        const auto& scope = list.scope;
        const auto& steps = *list.steps;
        std::unordered_set<std::string> handlers;
        for (const auto& step : steps) {
            if (step.onError)
                handlers.insert(*step.onError);
        }

        // Why a step of this list never runs, quoted for the steps after it.
        std::unordered_map<std::string, std::string> reasons;
        for (const auto& step : steps) {
            if (std::holds_alternative<FailStep>(step.kind) && !step.when &&
                !step.continueOnError && !step.onError && !handlers.contains(step.id))
                reasons[step.id] = fmt::format("the unconditional fail step '{}'", step.id);
            const auto* condition = std::get_if<ConditionStep>(&step.kind);
            if (!condition)
                continue;
            const auto written = trimmedSpacesAndTabs(condition->condition);
            const bool alwaysTrue = written == "true" || written == "${{ true }}";
            const bool alwaysFalse = written == "false" || written == "${{ false }}";
            if (!alwaysTrue && !alwaysFalse)
                continue;
            const auto& dead = alwaysTrue ? condition->otherwise : condition->then;
            const auto& live = alwaysTrue ? condition->then : condition->otherwise;
            for (const auto& id : dead) {
                if (std::find(live.begin(), live.end(), id) != live.end())
                    continue;
                reasons[id] = fmt::format("the constant condition of '{}'", step.id);
                if (const auto target = list.indexOf(id))
                    report(
                        Severity::warning, "unreachable-step",
                        fmt::format("step '{}' can never run: the condition of '{}' is always {}",
                                    id, step.id, alwaysTrue ? "true" : "false"),
                        id, fmt::format("{}[{}]", scope.path, *target));
            }
        }

        const auto* graph = upstreamGraph(list.id);
        std::vector<std::optional<WaitForGraph::Node>> blockedBy;
        if (graph && !reasons.empty()) {
            std::vector<bool> marked(graph->size());
            for (std::size_t node = 0; node < marked.size(); ++node)
                marked[node] =
                    reasons.contains(graph->id(static_cast<WaitForGraph::Node>(node)));
            blockedBy = graph->firstMarkedUpstream(marked);
        }
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto& step = steps[i];
            if (handlers.contains(step.id))
                continue;
            const auto needsPath = [&] { return fmt::format("{}[{}].needs", scope.path, i); };
            const auto handlerNeed =
                std::find_if(step.needs.begin(), step.needs.end(),
                             [&](const auto& need) { return handlers.contains(need); });
            if (handlerNeed != step.needs.end()) {
                report(Severity::error, "unreachable-step",
                       fmt::format("step '{}' can never run: it needs '{}', which only runs as an "
                                   "onError handler",
                                   step.id, *handlerNeed),
                       step.id, needsPath());
                continue;
            }
            if (blockedBy.empty())
                continue;
            const auto node = graph->node(step.id);
            if (!node || !blockedBy[static_cast<std::size_t>(*node)])
                continue;
            const auto& blocker = graph->id(*blockedBy[static_cast<std::size_t>(*node)]);
            report(Severity::warning, "unreachable-step",
                   fmt::format("step '{}' can never run: it comes after {}", step.id,
                               reasons.at(blocker)),
                   step.id, needsPath());
        }
    }
}

void Validation::checkLayout() {
    for (const auto& [key, position] : m_doc.spec.layout) {
        if (m_siteByID.contains(key) || key.starts_with("trigger:"))
            continue;
        report(Severity::warning, "stale-layout",
               fmt::format("layout has a position for '{}', which is not a step", key),
               std::nullopt, "spec.layout." + key);
    }
}

} // namespace tarq::workflow
