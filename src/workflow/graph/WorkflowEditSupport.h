#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

// Small helpers the structural edits share; not part of their interface.
namespace tarq::workflow::edit_support {

// Calls `visit` with each list nested directly in the step: a foreach or loop
// body, each parallel branch in order. `Step` is WorkflowStep, const or not.
template <class Step, class Visit> void forEachNestedList(Step& step, Visit&& visit) {
    if (auto* each = std::get_if<ForeachStep>(&step.kind))
        visit(each->steps);
    else if (auto* loop = std::get_if<LoopStep>(&step.kind))
        visit(loop->steps);
    else if (auto* parallel = std::get_if<ParallelStep>(&step.kind)) {
        for (auto& branch : parallel->branches)
            visit(branch.steps);
    }
}

// Whether any step of the document, nested and handler steps included, bears the id.
inline bool hasStep(const WorkflowDocument& document, std::string_view id) {
    bool found = false;
    document.forEachList([&](const WorkflowScope&, const std::vector<WorkflowStep>& steps) {
        found =
            found || std::ranges::any_of(steps, [&](const auto& step) { return step.id == id; });
    });
    return found;
}

inline std::set<std::string, std::less<>> allStepIDs(const WorkflowDocument& document) {
    std::set<std::string, std::less<>> ids;
    document.forEachList([&](const WorkflowScope&, const std::vector<WorkflowStep>& steps) {
        for (const auto& step : steps)
            ids.insert(step.id);
    });
    return ids;
}

// An insertion index: absent means the end; otherwise clamped to 0 … size.
inline std::ptrdiff_t clampedIndex(std::optional<std::int64_t> index, std::size_t size) {
    const auto count = static_cast<std::int64_t>(size);
    return static_cast<std::ptrdiff_t>(index ? std::clamp<std::int64_t>(*index, 0, count) : count);
}

} // namespace tarq::workflow::edit_support
