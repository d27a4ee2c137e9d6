#pragma once

#include "features/workflow/WorkflowStudioModel.h"

#include "workflow/engine/WorkflowRunOptions.h"
#include "workflow/engine/StepResult.h"

#include "core/Date.h"

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tarq::features::workflow {

// What the studio's reader gathers of a followed run between two deliveries
// to the window, and what it has shown already. However many changes come
// in between, a delivery holds at most one note and one result per step and
// one state. Used by one thread at a time; the static members are pure.
class RunFollowing {
public:
    using Aggregate = WorkflowStudioModel::Aggregate;

    // The newest live change of one step since the last delivery. A step that
    // started in between keeps its first start, so one that ran and ended
    // between two deliveries still shows both times.
    struct Note {
        tarq::workflow::StepStatus status;
        Date at;
        std::optional<Date> startedAt;
        bool operator==(const Note&) const = default;
    };
    using Notes = std::map<std::string, Note>;

    // One look at the run: its state (without its steps, which only the
    // folds carry on), its steps folded, and the results read for the
    // finished steps whose fold changed or that a live change named.
    struct Look {
        tarq::workflow::WorkflowRunState state;
        std::map<std::string, Aggregate> folded;
        std::map<std::string, tarq::workflow::StepResult> results;
    };

    static void note(Notes& notes, const std::string& step, tarq::workflow::StepStatus status, Date at);
    // `later` over `earlier`, as if its notes had come one by one after.
    static void merge(Notes& earlier, Notes later);
    // The later look's state and folds; results of both, the later winning,
    // without those of steps no longer finished (a result read while a step
    // was finished is stale once it runs again).
    static void merge(Look& earlier, Look later);

    using ReadResult = std::function<std::optional<tarq::workflow::StepResult>(const std::string& step)>;
    // Folds `state` and reads, through `read`, the result of each finished
    // step whose fold changed since the last look or that `touched` names: a
    // step can end again with the same fold and a new result.
    Look look(tarq::workflow::WorkflowRunState state, const std::set<std::string>& touched,
              const ReadResult& read);

private:
    std::map<std::string, Aggregate> m_seen; // the folds of the last look
};

} // namespace tarq::features::workflow
