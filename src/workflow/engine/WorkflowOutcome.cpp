#include "workflow/engine/WorkflowOutcome.h"

#include <algorithm>
#include <ranges>

namespace tarq::workflow {

std::optional<StepResult> WorkflowOutcome::step(std::string_view stepID) const
{
    const auto found = std::ranges::find(steps | std::views::reverse, stepID, &StepResult::stepID);
    if (found == (steps | std::views::reverse).end())
        return std::nullopt;
    return *found;
}

std::vector<StepResult> WorkflowOutcome::results(std::string_view stepID) const
{
    std::vector<StepResult> matching;
    std::ranges::copy_if(steps, std::back_inserter(matching),
                         [&](const StepResult& result) { return result.stepID == stepID; });
    return matching;
}

} // namespace tarq::workflow
