#include "workflow/graph/WorkflowGraph.h"

#include <fmt/format.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

namespace tarq::workflow {

namespace {

using Positions = std::map<std::string, WorkflowNodePosition>;
using Size = WorkflowGraph::Size;

// Where a container's first lane starts, relative to its top-left corner, and
// what it keeps around its lanes.
constexpr double kLaneLeft = 24;
constexpr double kLaneTop = 44;
constexpr double kLaneGap = 32;
constexpr double kContainerInset = 24;
constexpr Size kMinimumContainer{268, 140};
constexpr double kHandlerGap = 80;
constexpr double kTriggerX = -(WorkflowGraph::triggerSize.w + WorkflowGraph::columnGap);
constexpr double kTriggerPitch = WorkflowGraph::triggerSize.h + WorkflowGraph::rowGap;

struct Extents {
    double right = 0;
    double bottom = 0;
};

class LayoutBuilder {
public:
    explicit LayoutBuilder(const Positions& overrides) : m_overrides(overrides) {}

    WorkflowGraph::Layout take() { return std::move(m_layout); }

    Extents layoutScope(const std::vector<WorkflowStep>& steps, double originX, double originY) {
        if (steps.empty())
            return {originX, originY};
        for (const auto& step : steps) {
            if (!m_layout.sizes.contains(step.id))
                m_layout.sizes.emplace(step.id, sizeOf(step));
        }
        const auto columns = columnsOf(steps);

        std::vector<double> columnStarts;
        {
            std::int64_t maxColumn = 0;
            for (auto column : columns)
                maxColumn = std::max(maxColumn, column);
            std::vector<double> widths(static_cast<std::size_t>(maxColumn) + 1, 0.0);
            for (std::size_t i = 0; i < steps.size(); ++i) {
                auto& width = widths[static_cast<std::size_t>(columns[i])];
                width = std::max(width, m_layout.sizes.at(steps[i].id).w);
            }
            double start = originX;
            for (auto width : widths) {
                columnStarts.push_back(start);
                start += width + WorkflowGraph::columnGap;
            }
        }

        std::vector<double> nextTops(columnStarts.size(), originY);
        for (std::size_t i = 0; i < steps.size(); ++i) {
            const auto column = static_cast<std::size_t>(columns[i]);
            m_layout.positions.insert_or_assign(
                steps[i].id, WorkflowNodePosition{columnStarts[column], nextTops[column]});
            nextTops[column] += m_layout.sizes.at(steps[i].id).h + WorkflowGraph::rowGap;
        }

        // Stored positions widen the extents, so a container encloses a child
        // the user moved beyond it; they never move a computed position.
        Extents extents{originX, originY};
        for (const auto& step : steps) {
            auto stored = m_overrides.find(step.id);
            const auto& position =
                stored != m_overrides.end() ? stored->second : m_layout.positions.at(step.id);
            const auto& size = m_layout.sizes.at(step.id);
            extents.right = std::max(extents.right, position.x + size.w);
            extents.bottom = std::max(extents.bottom, position.y + size.h);
        }
        return extents;
    }

private:
    Size sizeOf(const WorkflowStep& step) {
        if (!step.isContainer())
            return WorkflowGraph::leafSize;
        const auto lanes = step.childScopes();
        if (lanes.empty())
            return kMinimumContainer;
        double laneTop = kLaneTop;
        double maxRight = 0;
        for (const auto& lane : lanes) {
            const auto extents = layoutScope(lane.steps, kLaneLeft, laneTop);
            maxRight = std::max(maxRight, extents.right);
            laneTop = std::max(extents.bottom, laneTop) + kLaneGap;
        }
        return {std::max(maxRight + kContainerInset, kMinimumContainer.w),
                std::max(laneTop - kLaneGap + kContainerInset, kMinimumContainer.h)};
    }

    // The column of each step: its longest chain of predecessors within the
    // list (needs, branch gates, error handlers). A cycle is cut where the
    // walk would revisit a step of its current path.
    static std::vector<std::int64_t> columnsOf(const std::vector<WorkflowStep>& steps) {
        std::unordered_set<std::string> ids;
        for (const auto& step : steps)
            ids.insert(step.id);
        std::unordered_map<std::string, std::vector<std::string>> predecessors;
        for (const auto& step : steps) {
            auto inList = [&](const std::string& id) { return id != step.id && ids.contains(id); };
            for (const auto& need : step.needs) {
                if (inList(need))
                    predecessors[step.id].push_back(need);
            }
            for (const auto& target : step.gatedStepIDs()) {
                if (inList(target))
                    predecessors[target].push_back(step.id);
            }
            if (step.onError && inList(*step.onError))
                predecessors[*step.onError].push_back(step.id);
        }

        // A depth-first walk with its own stack, so a long chain listed
        // backwards cannot exhaust the thread's stack. `path` holds the steps
        // of the walk in progress; depths are remembered for the one list.
        std::unordered_map<std::string, std::int64_t> memo;
        std::unordered_set<std::string> path;
        struct Visit {
            const std::string* id;
            const std::vector<std::string>* predecessors; // null without any
            std::size_t next = 0;
            std::int64_t depth = 0;
        };
        auto visit = [&](const std::string& id) -> Visit {
            auto found = predecessors.find(id);
            path.insert(id);
            return {&id, found == predecessors.end() ? nullptr : &found->second};
        };
        auto depth = [&](const std::string& start) {
            if (auto known = memo.find(start); known != memo.end())
                return known->second;
            std::vector<Visit> stack{visit(start)};
            std::int64_t result = 0;
            while (!stack.empty()) {
                auto& top = stack.back();
                if (top.predecessors && top.next < top.predecessors->size()) {
                    const auto& predecessor = (*top.predecessors)[top.next++];
                    if (path.contains(predecessor))
                        continue;
                    if (auto known = memo.find(predecessor); known != memo.end()) {
                        top.depth = std::max(top.depth, known->second + 1);
                        continue;
                    }
                    stack.push_back(visit(predecessor));
                    continue;
                }
                result = top.depth;
                memo.emplace(*top.id, result);
                path.erase(*top.id);
                stack.pop_back();
                if (!stack.empty())
                    stack.back().depth = std::max(stack.back().depth, result + 1);
            }
            return result;
        };
        std::vector<std::int64_t> columns;
        columns.reserve(steps.size());
        for (const auto& step : steps)
            columns.push_back(depth(step.id));
        return columns;
    }

    const Positions& m_overrides;
    WorkflowGraph::Layout m_layout;
};

} // namespace

WorkflowGraph::Layout WorkflowGraph::compute(const WorkflowDocument& document,
                                             const Positions& overrides) {
    LayoutBuilder builder(overrides);
    const auto main = builder.layoutScope(document.spec.steps, 0, 0);
    const double handlerTop = document.spec.steps.empty() ? 0 : main.bottom + kHandlerGap;
    builder.layoutScope(document.spec.onError, 0, handlerTop);
    auto layout = builder.take();
    for (std::size_t i = 0; i < document.spec.triggers.size(); ++i)
        layout.positions.insert_or_assign(
            fmt::format("trigger:{}", i),
            WorkflowNodePosition{kTriggerX, kTriggerPitch * double(i)});
    return layout;
}

Positions WorkflowGraph::autoLayout(const WorkflowDocument& document) {
    return compute(document, {}).positions;
}

WorkflowDocument applyingAutoLayout(const WorkflowDocument& document) {
    auto result = document;
    result.spec.layout = WorkflowGraph::autoLayout(document);
    std::erase_if(result.spec.layout,
                  [](const auto& entry) { return entry.first.starts_with("trigger:"); });
    return result;
}

} // namespace tarq::workflow
