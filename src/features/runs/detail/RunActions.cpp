#include "features/runs/detail/RunActions.h"

namespace tarq::features::runs {

RunActions runActions(const RunRecord& run, bool activeHere, bool hasRetry, bool hasReceipt,
                      bool busy) {
    RunActions actions;
    const bool live = !isTerminal(run.status);
    const bool drivenHere = live && activeHere;
    actions.spinner = busy;
    actions.pause = drivenHere && run.kind == "agent" && run.status == RunStatus::running;
    actions.resume = drivenHere && run.kind == "agent" && run.status == RunStatus::paused;
    actions.stop = drivenHere;
    actions.recover = run.status == RunStatus::recoveryRequired;
    actions.retry = hasRetry && !actions.recover;
    actions.retryEnabled = actions.retry && !busy;
    actions.exportReceipt = hasReceipt;
    actions.deleteRun = !live;
    return actions;
}

} // namespace tarq::features::runs
