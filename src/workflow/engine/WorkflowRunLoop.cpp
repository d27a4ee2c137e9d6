// Loop steps: the body again and again while the condition holds, one
// iteration at a time, each under a prefix of its own. The container state
// holds only the iteration count, so a long loop's checkpoints stay small.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::workflow {

namespace {

constexpr std::string_view kWalkedOnce =
    "simulated: the loop body was walked once; further iterations depend on results a dry run "
    "does not have";

} // namespace

WorkflowRun::Exec WorkflowRun::runLoop(const LoopStep& loop, const WorkflowStep& step,
                                       const Scope& scope, const std::string& key,
                                       std::stop_token stop)
{
    const auto lastPrefix = key + "#last/";
    const auto iterationPrefix = [&key](std::int64_t iteration) {
        return fmt::format("{}#{}/", key, iteration);
    };
    forgetUnkeptBodyResults(key);
    // Needs m_mutex held.
    const auto mergeIntoLast = [&](const std::string& prefix) {
        const auto views = m_views.find(prefix);
        if (views == m_views.end())
            return;
        const auto standIns = m_standIns.find(prefix);
        for (const auto& [stepID, stepView] : views->second) {
            m_views[lastPrefix].insert_or_assign(stepID, stepView);
            setStandInLocked(lastPrefix, stepID,
                             standIns != m_standIns.end() && standIns->second.contains(stepID));
        }
    };
    std::int64_t done = 0;
    {
        std::lock_guard lock(m_mutex);
        if (const auto stored = m_containerState.find(key); stored != m_containerState.end())
            done = std::max<std::int64_t>(stored->second.intValue().value_or(0), 0);
        // The latest iteration's views live only in memory: after a resume
        // they are merged again from the iterations already recorded.
        if (done > 0 && !m_views.contains(lastPrefix)) {
            m_views[lastPrefix];
            for (std::int64_t iteration = 0; iteration < done; ++iteration)
                mergeIntoLast(iterationPrefix(iteration));
        }
    }

    Scope checkScope = scope;
    checkScope.chain.insert(checkScope.chain.begin(), lastPrefix);
    bool ranThisCall = false;
    for (;;) {
        checkScope.locals.insert_or_assign("loop", JSONValue::object({{"index", done}}));
        const bool holds =
            WorkflowExpression::evaluateField(loop.condition, context(checkScope)).isTruthy();
        if (!holds)
            return Exec::success(JSONValue::object({{"iterations", done}, {"exhausted", false}}));
        if (done >= loop.maxIterations)
            return Exec{StepStatus::failed,
                        JSONValue::object({{"iterations", done}, {"exhausted", true}}),
                        fmt::format("the loop reached maxIterations ({}) and its condition is "
                                    "still true",
                                    loop.maxIterations),
                        "loop_bound",
                        {}};
        if (m_options.dryRun && ranThisCall) {
            std::lock_guard lock(m_mutex);
            m_simulations.push_back(fmt::format("{}: {}", step.id, kWalkedOnce));
            return Exec{StepStatus::simulated, JSONValue::object({{"iterations", done}}), {}, {},
                        std::string(kWalkedOnce)};
        }

        {
            std::lock_guard lock(m_mutex);
            setContainerStateLocked(key, JSONValue(done));
        }
        const auto body = checkScope.nested(iterationPrefix(done));
        const auto failure = runSteps(loop.steps, body, stop);
        ranThisCall = true;
        if (failure)
            return containerFailure(*failure, fmt::format("iteration {}: ", done));
        // A stop without a halt is the loop's own time limit.
        if (isHalted() || stop.stop_requested())
            return Exec::canceled();

        std::lock_guard lock(m_mutex);
        mergeIntoLast(body.prefix);
        ++done;
        setContainerStateLocked(key, JSONValue(done));
    }
}

} // namespace tarq::workflow
