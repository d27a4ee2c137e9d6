#include "workflow/graph/WorkflowGraph.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <unordered_set>
#include <utility>

namespace tarq::workflow {

namespace {

using Category = WorkflowGraph::Category;
using EdgeKind = WorkflowGraph::EdgeKind;
using Port = WorkflowGraph::Port;

constexpr std::array<std::string_view, 9> kCategoryNames = {
    "trigger", "agent", "tool", "logic", "parallelism", "data", "control", "output", "error"};
constexpr std::array<std::string_view, 4> kEdgeKindNames = {"dependency", "branch", "error",
                                                            "trigger"};

std::string joined(const std::vector<std::string>& parts, std::string_view separator) {
    return fmt::format("{}", fmt::join(parts, separator));
}


// An integral value below 9e15 in magnitude as an integer, else the shortest
// decimal text of the double.
std::string secondsText(double seconds) {
    if (auto whole = JSONValue(seconds).intValue())
        return fmt::format("{}", *whole);
    return fmt::format("{}", seconds);
}

std::string triggerNodeID(std::size_t index) {
    return fmt::format("trigger:{}", index);
}

struct Frame {
    WorkflowNodePosition position;
    WorkflowGraph::Size size;
};

void place(WorkflowGraph::Node& node, WorkflowNodePosition position, WorkflowGraph::Size size) {
    node.x = position.x;
    node.y = position.y;
    node.width = size.w;
    node.height = size.h;
}

class GraphBuilder {
public:
    explicit GraphBuilder(const WorkflowDocument& document)
        : m_document(document), m_layout(WorkflowGraph::compute(document, document.spec.layout)) {}

    WorkflowGraph build() {
        addTriggers();
        m_document.forEachList(
            [&](const WorkflowScope& scope, const std::vector<WorkflowStep>& steps) {
                addList(scope, steps);
            });
        WorkflowGraph graph;
        graph.nodes = std::move(m_triggerNodes);
        graph.nodes.insert(graph.nodes.end(), std::make_move_iterator(m_stepNodes.begin()),
                           std::make_move_iterator(m_stepNodes.end()));
        graph.edges = std::move(m_triggerEdges);
        graph.edges.insert(graph.edges.end(), std::make_move_iterator(m_stepEdges.begin()),
                           std::make_move_iterator(m_stepEdges.end()));
        return graph;
    }

private:
    // A stored position wins over the computed one; a node the layout missed
    // sits at the origin with the leaf size.
    Frame frame(const std::string& id) const {
        Frame result{{0, 0}, WorkflowGraph::leafSize};
        if (auto stored = m_document.spec.layout.find(id); stored != m_document.spec.layout.end())
            result.position = stored->second;
        else if (auto computed = m_layout.positions.find(id); computed != m_layout.positions.end())
            result.position = computed->second;
        if (auto size = m_layout.sizes.find(id); size != m_layout.sizes.end())
            result.size = size->second;
        return result;
    }

    // Every trigger starts every root step that nothing else starts: no
    // needs, not gated by a branch, not a handler.
    void addTriggers() {
        std::unordered_set<std::string> handlers;
        std::unordered_set<std::string> gated;
        for (const auto& step : m_document.spec.steps) {
            if (step.onError)
                handlers.insert(*step.onError);
            for (auto& target : step.gatedStepIDs())
                gated.insert(std::move(target));
        }
        const auto& triggers = m_document.spec.triggers;
        for (std::size_t i = 0; i < triggers.size(); ++i) {
            WorkflowGraph::Node node;
            node.id = triggerNodeID(i);
            node.kind = "trigger";
            node.category = Category::trigger;
            node.title = WorkflowGraph::triggerTitle(triggers[i]);
            node.subtitle = WorkflowGraph::triggerSubtitle(triggers[i]);
            node.outputs = {{"out", ""}};
            place(node, frame(node.id).position, WorkflowGraph::triggerSize);
            for (const auto& step : m_document.spec.steps) {
                if (!step.needs.empty() || handlers.contains(step.id) || gated.contains(step.id))
                    continue;
                m_triggerEdges.push_back({fmt::format("trigger:{}->{}", node.id, step.id), node.id,
                                          "out", step.id, "in", EdgeKind::trigger, ""});
            }
            m_triggerNodes.push_back(std::move(node));
        }
    }

    void addList(const WorkflowScope& scope, const std::vector<WorkflowStep>& steps) {
        std::unordered_set<std::string> ids;
        std::unordered_set<std::string> handlers;
        for (const auto& step : steps) {
            ids.insert(step.id);
            if (step.onError)
                handlers.insert(*step.onError);
        }
        const bool isHandlerList = scope.kind == WorkflowScope::Kind::onError;
        for (const auto& step : steps) {
            WorkflowGraph::Node node;
            node.id = step.id;
            node.kind = std::string(step.kind.name());
            node.category = isHandlerList || handlers.contains(step.id)
                                ? Category::error
                                : WorkflowGraph::category(step.kind);
            node.title = step.name.value_or(step.id);
            node.subtitle = WorkflowGraph::subtitle(step);
            node.inputs = {{"in", ""}};
            node.outputs = WorkflowGraph::outputs(step);
            const auto where = frame(step.id);
            place(node, where.position, where.size);
            node.parentID = scope.containerID;
            node.branch = scope.branch;
            node.isContainer = step.isContainer();
            m_stepNodes.push_back(std::move(node));
            addEdges(step, ids);
        }
    }

    void addEdges(const WorkflowStep& step, const std::unordered_set<std::string>& ids) {
        // Only references to another step of the same list are drawn.
        auto drawable = [&](const std::string& target) {
            return target != step.id && ids.contains(target);
        };
        for (const auto& need : step.needs) {
            if (drawable(need))
                m_stepEdges.push_back({fmt::format("dependency:{}->{}", need, step.id), need, "out",
                                       step.id, "in", EdgeKind::dependency, ""});
        }
        auto branch = [&](const std::string& port, const std::string& label,
                          const std::vector<std::string>& targets) {
            for (const auto& target : targets) {
                if (drawable(target))
                    m_stepEdges.push_back({fmt::format("branch:{}.{}->{}", step.id, port, target),
                                           step.id, port, target, "in", EdgeKind::branch, label});
            }
        };
        if (const auto* choice = std::get_if<SwitchStep>(&step.kind)) {
            for (std::size_t k = 0; k < choice->cases.size(); ++k)
                branch(fmt::format("case:{}", k), choice->cases[k].value.displayString(),
                       choice->cases[k].steps);
            branch("default", "default", choice->defaultSteps);
        }
        if (const auto* condition = std::get_if<ConditionStep>(&step.kind)) {
            branch("then", "then", condition->then);
            branch("else", "else", condition->otherwise);
        }
        if (step.onError && drawable(*step.onError))
            m_stepEdges.push_back({fmt::format("error:{}->{}", step.id, *step.onError), step.id,
                                   "error", *step.onError, "in", EdgeKind::error, "on error"});
    }

    const WorkflowDocument& m_document;
    WorkflowGraph::Layout m_layout;
    std::vector<WorkflowGraph::Node> m_triggerNodes;
    std::vector<WorkflowGraph::Node> m_stepNodes;
    std::vector<WorkflowGraph::Edge> m_triggerEdges;
    std::vector<WorkflowGraph::Edge> m_stepEdges;
};

} // namespace

WorkflowGraph::WorkflowGraph(const WorkflowDocument& document)
    : WorkflowGraph(GraphBuilder(document).build()) {}

const WorkflowGraph::Node* WorkflowGraph::node(std::string_view id) const noexcept {
    auto found = std::ranges::find(nodes, id, &Node::id);
    return found == nodes.end() ? nullptr : &*found;
}

std::vector<WorkflowGraph::Node> WorkflowGraph::children(std::string_view id) const {
    std::vector<Node> result;
    for (const auto& candidate : nodes) {
        if (candidate.parentID == id)
            result.push_back(candidate);
    }
    return result;
}

WorkflowGraph::Category WorkflowGraph::category(const WorkflowStepKind& kind) noexcept {
    return std::visit(
        [](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ToolStep>)
                return Category::tool;
            else if constexpr (std::is_same_v<T, AgentStep>)
                return Category::agent;
            else if constexpr (std::is_same_v<T, ParallelStep>)
                return Category::parallelism;
            else if constexpr (std::is_same_v<T, SetStep> || std::is_same_v<T, VerifyStep>)
                return Category::data;
            else if constexpr (std::is_same_v<T, ApprovalStep> || std::is_same_v<T, DelayStep> ||
                               std::is_same_v<T, FailStep>)
                return Category::control;
            else if constexpr (std::is_same_v<T, NotifyStep> || std::is_same_v<T, OutputStep>)
                return Category::output;
            else
                return Category::logic; // condition, switch, foreach, loop, transform, subworkflow
        },
        static_cast<const WorkflowStepKind::variant&>(kind));
}

std::vector<WorkflowGraph::Port> WorkflowGraph::outputs(const WorkflowStep& step) {
    std::vector<Port> ports{{"out", ""}};
    if (step.isContainer())
        ports.push_back({"body", "body"});
    if (const auto* choice = std::get_if<SwitchStep>(&step.kind)) {
        for (std::size_t k = 0; k < choice->cases.size(); ++k)
            ports.push_back({fmt::format("case:{}", k), choice->cases[k].value.displayString()});
        ports.push_back({"default", "default"});
    }
    if (std::holds_alternative<ConditionStep>(step.kind)) {
        ports.push_back({"then", "then"});
        ports.push_back({"else", "else"});
    }
    if (step.onError)
        ports.push_back({"error", "on error"});
    return ports;
}

std::string WorkflowGraph::subtitle(const WorkflowStep& step) {
    return std::visit(
        [](const auto& payload) -> std::string {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, ToolStep>) {
                return payload.tool;
            } else if constexpr (std::is_same_v<T, AgentStep>) {
                if (const auto* profile = std::get_if<ProfileAgentReference>(&payload.agent))
                    return profile->name;
                return "inline agent";
            } else if constexpr (std::is_same_v<T, ConditionStep>) {
                return short_("if " + payload.condition);
            } else if constexpr (std::is_same_v<T, SwitchStep>) {
                return short_("switch " + payload.on);
            } else if constexpr (std::is_same_v<T, ForeachStep>) {
                return short_(fmt::format("for each {} in {}", payload.itemName,
                                          payload.items.displayString()));
            } else if constexpr (std::is_same_v<T, ParallelStep>) {
                const auto count = payload.branches.size();
                return fmt::format("{} branch{}", count, count == 1 ? "" : "es");
            } else if constexpr (std::is_same_v<T, LoopStep>) {
                return short_(
                    fmt::format("while {} (max {})", payload.condition, payload.maxIterations));
            } else if constexpr (std::is_same_v<T, ApprovalStep> || std::is_same_v<T, NotifyStep> ||
                                 std::is_same_v<T, FailStep>) {
                return short_(payload.message);
            } else if constexpr (std::is_same_v<T, DelayStep>) {
                return short_(payload.seconds.displayString() + " s");
            } else if constexpr (std::is_same_v<T, SetStep>) {
                std::vector<std::string> names;
                for (const auto& [name, value] : payload.values)
                    names.push_back(name);
                return short_(joined(names, ", "));
            } else if constexpr (std::is_same_v<T, TransformStep>) {
                return short_(payload.expression);
            } else if constexpr (std::is_same_v<T, VerifyStep>) {
                const auto count = payload.assertions.size();
                return fmt::format("{} assertion{}", count, count == 1 ? "" : "s");
            } else if constexpr (std::is_same_v<T, SubworkflowStep>) {
                return short_(payload.workflow);
            } else {
                static_assert(std::is_same_v<T, OutputStep>);
                std::vector<std::string> names;
                for (const auto& [name, value] : payload.values)
                    names.push_back(name);
                names.insert(names.end(), payload.artifacts.begin(), payload.artifacts.end());
                return short_(joined(names, ", "));
            }
        },
        static_cast<const WorkflowStepKind::variant&>(step.kind));
}

std::string WorkflowGraph::triggerSubtitle(const WorkflowTrigger& trigger) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ScheduleTrigger>)
                return short_(value.timezone ? fmt::format("{} ({})", value.cron, *value.timezone)
                                             : value.cron);
            else if constexpr (std::is_same_v<T, OnceTrigger>)
                return short_(value.at);
            else if constexpr (std::is_same_v<T, IntervalTrigger>)
                return fmt::format("every {} s", secondsText(value.seconds));
            else if constexpr (std::is_same_v<T, FileChangeTrigger>)
                return short_(value.glob ? fmt::format("{}/{}", value.path, *value.glob)
                                         : value.path);
            else if constexpr (std::is_same_v<T, AppLaunchTrigger>)
                return short_(value.bundleID);
            else
                return ""; // manual, login
        },
        static_cast<const WorkflowTrigger::variant&>(trigger));
}

std::string WorkflowGraph::short_(std::string_view text) {
    std::string_view line;
    while (!text.empty()) {
        const auto end = text.find('\n');
        const auto segment = text.substr(0, end);
        if (!segment.empty()) {
            line = segment;
            break;
        }
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    if (unicode::graphemeCount(line) <= 80)
        return std::string(line);
    return unicode::truncatedToGraphemes(line, 79) + "…";
}

std::string_view rawValue(WorkflowGraph::Category category) noexcept {
    return kCategoryNames[static_cast<std::size_t>(category)];
}

std::string_view rawValue(WorkflowGraph::EdgeKind kind) noexcept {
    return kEdgeKindNames[static_cast<std::size_t>(kind)];
}

std::optional<WorkflowGraph::Category> graphCategoryFromRawValue(std::string_view text) noexcept {
    for (auto category : allWorkflowGraphCategories) {
        if (rawValue(category) == text)
            return category;
    }
    return std::nullopt;
}

std::optional<WorkflowGraph::EdgeKind> graphEdgeKindFromRawValue(std::string_view text) noexcept {
    for (auto kind : allWorkflowGraphEdgeKinds) {
        if (rawValue(kind) == text)
            return kind;
    }
    return std::nullopt;
}

std::string WorkflowGraph::triggerTitle(const WorkflowTrigger& trigger) {
    return std::visit(
        [](const auto& value) -> std::string {
            using T = std::decay_t<decltype(value)>;
            if constexpr (std::is_same_v<T, ScheduleTrigger>)
                return "Schedule";
            else if constexpr (std::is_same_v<T, OnceTrigger>)
                return "Once";
            else if constexpr (std::is_same_v<T, IntervalTrigger>)
                return "Interval";
            else if constexpr (std::is_same_v<T, FileChangeTrigger>)
                return "File change";
            else if constexpr (std::is_same_v<T, AppLaunchTrigger>)
                return "App launch";
            else if constexpr (std::is_same_v<T, ManualTrigger>)
                return "Manual";
            else
                return "Login";
        },
        static_cast<const WorkflowTrigger::variant&>(trigger));
}

} // namespace tarq::workflow
