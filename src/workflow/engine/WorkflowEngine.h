#pragma once

#include "workflow/engine/EngineDependencies.h"
#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowCheckpoint.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/expression/WorkflowExpressionError.h"
#include "workflow/engine/WorkflowOutcome.h"
#include "workflow/engine/WorkflowRun.h"
#include "workflow/engine/WorkflowRunOptions.h"

#include "core/JSONValue.h"
#include "core/RunStatus.h"
#include "core/ToolResult.h"

#include <expected>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::workflow {

// The entry point of the execution engine: built once with the collaborators
// and limits of all runs, it makes one WorkflowRun per run, keeps the runs that
// have not finished by id, and starts, resumes, finds and cancels them. It
// executes nothing itself. Callable from any thread; nothing here throws (a
// run's problems end up in its outcome). The engine may be destroyed while its
// runs execute; they finish normally.
class WorkflowEngine {
public:
    explicit WorkflowEngine(EngineDependencies dependencies);

    // A new run, registered and already started.
    std::shared_ptr<WorkflowRun> start(const WorkflowDocument& document,
                                       const WorkflowRunOptions& options);
    // start, then waits for the run's outcome and for its thread to let go.
    WorkflowOutcome run(const WorkflowDocument& document, const WorkflowRunOptions& options);
    // A new run of the checkpoint's document, under its run id, with its
    // parameters and dry-run flag; the other options stay as given (callers
    // pass the checkpoint's mode themselves). Every checkpoint is accepted.
    std::shared_ptr<WorkflowRun> resume(const WorkflowCheckpoint& checkpoint,
                                        WorkflowRunOptions options);
    // The registered run of that id, or null.
    std::shared_ptr<WorkflowRun> run(std::string_view runID) const;
    // Ascending.
    std::vector<std::string> activeRunIDs() const;
    // Cancels every run registered when the call starts; each leaves the table
    // when it has finished.
    void cancelAll();

    // The run status of a run whose failing step nothing absorbed. Always an
    // end status: a step that was not approved fails the run (its checkpoint
    // stays, so it can be resumed and asked again).
    static RunStatus runStatusForUnhandled(StepStatus status);
    // The step status of a tool step from its result.
    static StepStatus stepStatusFor(ToolStatus status);
    // Checks the provided values against the document's declared parameters
    // and completes them from the defaults (which may refer to parameters
    // declared earlier). The error's offset is 0; its message names the
    // problem: an unknown name (the smallest one), a missing required value
    // (a JSON null default counts as no default), a wrong type, or a default
    // that does not evaluate.
    static std::expected<JSONValue::Object, WorkflowExpressionError>
    resolveParameters(const WorkflowDocument& document, const JSONValue::Object& provided);

private:
    struct Registry {
        std::mutex mutex; // guards active
        std::map<std::string, std::shared_ptr<WorkflowRun>> active;
    };

    std::shared_ptr<WorkflowRun> create(const WorkflowDocument& document,
                                        const WorkflowRunOptions& options,
                                        std::optional<WorkflowCheckpoint> restored);

    const EngineDependencies m_dependencies;
    // Shared with the runs' finish hooks, which hold it weakly.
    const std::shared_ptr<Registry> m_registry = std::make_shared<Registry>();
};

} // namespace tarq::workflow
