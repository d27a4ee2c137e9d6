#include "agent/AgentRuntime.h"

#include "agent/AgentLoop.h"

#include "core/Cancellation.h"
#include "core/Log.h"
#include "core/Sleep.h"

#include <chrono>
#include <cmath>
#include <thread>

namespace tarq::agent {

namespace {

// Stops the run as timed out once its wall-clock budget has passed; does
// nothing when destroyed first. A budget that is not a finite number has no
// watchdog: the run then goes without a wall-clock limit.
class Watchdog {
public:
    Watchdog(RunControl& control, double seconds) {
        if (!std::isfinite(seconds))
            return;
        const std::chrono::duration<double> wait(std::max(seconds, 0.01));
        m_thread = std::jthread([&control, wait](std::stop_token stop) {
            if (sleepFor(wait, stop))
                control.stop(RunControl::StopReason::timeout);
        });
    }

private:
    std::jthread m_thread; // stopped and joined on destruction
};

} // namespace

void defaultSleep(double seconds, std::stop_token stop) {
    if (!(seconds > 0))
        return;
    sleepFor(std::chrono::duration<double>(seconds), std::move(stop));
}

AgentRuntime::AgentRuntime(AgentDependencies deps, AgentRunOptions options)
    : m_deps(std::move(deps)), m_options(std::move(options)) {}

AgentOutcome AgentRuntime::run(const AgentTask& task, const AgentProfile& profile,
                               const std::string& runID,
                               const std::optional<std::string>& workflowID,
                               const std::optional<std::string>& stepID, std::stop_token stop) {
    RunControl control;
    const AgentObserver observer;
    return execute({.task = task,
                    .profile = profile,
                    .runID = runID,
                    .workflowID = workflowID,
                    .stepID = stepID},
                   control, observer, std::move(stop))
        .outcome;
}

AgentRunResult AgentRuntime::execute(AgentRunRequest request, RunControl& control,
                                     const AgentObserver& observer, std::stop_token stop) const {
    std::stop_source run;
    control.attach(run);
    const StopLink callerStop(stop, StopForwarder{run});
    const Watchdog watchdog(control, request.task.budget.maxWallSeconds);
    AgentLoop loop(*this, std::move(request), control, observer, run.get_token());
    try {
        return loop.run();
    } catch (const std::exception& error) {
        // The services promise not to throw; a broken promise still ends the
        // run with a result.
        Logger("agent").error("run {} ended by an unexpected error: {}", loop.runID, error.what());
        loop.errors.emplace_back(error.what());
        return loop.finish(RunStatus::failed);
    }
}

} // namespace tarq::agent
