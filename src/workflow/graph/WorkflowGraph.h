#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The node-and-edge picture of one automation document that the studio draws,
// hit-tests and navigates: a node per trigger and per step of every step list
// (bodies, branches and the workflow's handler list included), their ports,
// and the edges the document implies. A plain value computed from the
// document alone and rebuilt whenever it changes; building never fails and
// never reports: a reference that cannot be drawn is left out. Every member is
// pure and callable from any thread.
//
// Node ids are step ids, and "trigger:<i>" for the trigger at index i of
// spec.triggers; they are also the keys of spec.layout. Positions are the
// top-left corner in canvas points, relative to the container's top-left
// corner for a node inside a body or branch.
struct WorkflowGraph {
    // Raw values equal the case names.
    enum class Category { trigger, agent, tool, logic, parallelism, data, control, output, error };
    enum class EdgeKind { dependency, branch, error, trigger };

    struct Port {
        std::string id;
        std::string label;

        friend bool operator==(const Port&, const Port&) = default;
    };

    struct Node {
        std::string id;
        std::string kind; // the step kind's name, or "trigger"
        Category category = Category::tool;
        std::string title;
        std::string subtitle;
        std::vector<Port> inputs;
        std::vector<Port> outputs; // in drawing order
        double x = 0;
        double y = 0;
        double width = 0;
        double height = 0;
        std::optional<std::string> parentID; // the container whose body or branch holds it
        std::optional<std::string> branch;   // the parallel branch that holds it
        bool isContainer = false;

        friend bool operator==(const Node&, const Node&) = default;
    };

    struct Edge {
        std::string id;
        std::string from;
        std::string fromPort;
        std::string to;
        std::string toPort; // always "in"
        EdgeKind kind = EdgeKind::dependency;
        std::string label;

        friend bool operator==(const Edge&, const Edge&) = default;
    };

    struct Size {
        double w = 0;
        double h = 0;

        friend bool operator==(const Size&, const Size&) = default;
    };

    // What the automatic layout gives: a position for every step of every
    // list and every trigger, a size for every step (keyed by step id; of two
    // steps with one id, the first sized wins).
    struct Layout {
        std::map<std::string, WorkflowNodePosition> positions;
        std::map<std::string, Size> sizes;

        friend bool operator==(const Layout&, const Layout&) = default;
    };

    static constexpr Size leafSize{220, 72};
    static constexpr Size triggerSize{200, 64};
    static constexpr double columnGap = 80;
    static constexpr double rowGap = 32;

    // Drawn and hit-tested in these orders: trigger nodes, then the steps of
    // each list in the order of WorkflowDocument::scopes(); trigger edges,
    // then each step's dependency, branch and error edges.
    std::vector<Node> nodes;
    std::vector<Edge> edges;

    WorkflowGraph() = default;
    explicit WorkflowGraph(const WorkflowDocument& document);
    static WorkflowGraph project(const WorkflowDocument& document) {
        return WorkflowGraph(document);
    }

    // The first node with this id; null when none has it. Valid while the
    // graph is unchanged.
    const Node* node(std::string_view id) const noexcept;
    // The nodes whose parentID is `id`, in node order (every branch of a
    // parallel together); empty for a leaf or an unknown id.
    std::vector<Node> children(std::string_view id) const;

    static Category category(const WorkflowStepKind& kind) noexcept;
    // "out"; "body" for a container; a switch's "case:<k>" ports and
    // "default"; a condition's "then" and "else"; last "error" when the step
    // has an onError handler.
    static std::vector<Port> outputs(const WorkflowStep& step);
    static std::string subtitle(const WorkflowStep& step);
    static std::string triggerSubtitle(const WorkflowTrigger& trigger);
    // "Schedule", "Once", "Interval", "File change", "App launch", "Manual", "Login".
    static std::string triggerTitle(const WorkflowTrigger& trigger);
    // The first non-empty line, cut to 79 user-perceived characters plus "…"
    // when longer than 80; empty when there is no such line.
    static std::string short_(std::string_view text); // "short" is a keyword

    // ---- automatic layout ----

    // Lays out every list: steps in columns by their longest chain of
    // predecessors within their list, containers sized around their bodies,
    // the handler list 80 points below the main flow, triggers in a column at
    // x = -280. `overrides` (the stored positions) never move a computed
    // position; they only widen the extents used for container sizes and for
    // placing the handler list.
    static Layout compute(const WorkflowDocument& document,
                          const std::map<std::string, WorkflowNodePosition>& overrides);
    // The positions of compute() without overrides.
    static std::map<std::string, WorkflowNodePosition> autoLayout(const WorkflowDocument& document);

    friend bool operator==(const WorkflowGraph&, const WorkflowGraph&) = default;
};

inline constexpr std::array<WorkflowGraph::Category, 9> allWorkflowGraphCategories = {
    WorkflowGraph::Category::trigger,     WorkflowGraph::Category::agent,
    WorkflowGraph::Category::tool,        WorkflowGraph::Category::logic,
    WorkflowGraph::Category::parallelism, WorkflowGraph::Category::data,
    WorkflowGraph::Category::control,     WorkflowGraph::Category::output,
    WorkflowGraph::Category::error};

inline constexpr std::array<WorkflowGraph::EdgeKind, 4> allWorkflowGraphEdgeKinds = {
    WorkflowGraph::EdgeKind::dependency, WorkflowGraph::EdgeKind::branch,
    WorkflowGraph::EdgeKind::error, WorkflowGraph::EdgeKind::trigger};

std::string_view rawValue(WorkflowGraph::Category category) noexcept;
std::string_view rawValue(WorkflowGraph::EdgeKind kind) noexcept;
// Exact and case-sensitive; any other text gives nothing.
std::optional<WorkflowGraph::Category> graphCategoryFromRawValue(std::string_view text) noexcept;
std::optional<WorkflowGraph::EdgeKind> graphEdgeKindFromRawValue(std::string_view text) noexcept;

// A copy of the document whose spec.layout is replaced by the automatic
// layout's positions of every step, without trigger keys (so triggers fall
// back to their computed column). Every other field is unchanged.
WorkflowDocument applyingAutoLayout(const WorkflowDocument& document);

} // namespace tarq::workflow
