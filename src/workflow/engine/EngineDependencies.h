#pragma once

#include "workflow/engine/SubworkflowLoading.h"
#include "workflow/engine/WorkflowCheckpointStoring.h"
#include "workflow/engine/WorkflowClock.h"
#include "workflow/document/WorkflowDiagnostic.h"
#include "workflow/document/WorkflowDocument.h"
#include "workflow/engine/WorkflowRunOptions.h"

#include "core/AccessRequest.h"
#include "core/AgentOutcome.h"
#include "core/AgentTypes.h"
#include "core/Capability.h"
#include "core/JSONValue.h"
#include "core/RunEvent.h"
#include "core/ToolContracts.h"

#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::workflow {

// What the engine asks of the workflow validator. Called from any thread.
class WorkflowValidating {
public:
    virtual ~WorkflowValidating() = default;

    // The errors of the identifier and needs-graph checks alone; empty when the
    // document's structure is sound and it can run.
    virtual std::vector<WorkflowDiagnostic> structuralErrors(const WorkflowDocument& document) const = 0;
    // The capabilities of the document's permissions block, parameters
    // resolved, "~" expanded with `home`, paths canonical.
    virtual std::vector<Capability> declaredCapabilities(const WorkflowDocument& document,
                                                         const std::string& home,
                                                         const JSONValue::Object& parameters) const = 0;
};

// Answers an approval step; called from any thread and concurrently. A stop
// means nobody waits for the answer any more.
using WorkflowApprovalHandler =
    std::function<ApprovalResponse(const WorkflowApprovalPrompt&, std::stop_token)>;
// Looks up a named agent profile; called from any thread and concurrently.
using AgentProfileLookup = std::function<std::optional<AgentProfile>(const std::string& name)>;

// The collaborators and limits of an engine, handed unchanged to each of its
// runs, which share them.
struct EngineDependencies {
    std::shared_ptr<ToolInvoking> tools;                    // required
    std::shared_ptr<AgentRunning> agents;                   // without it agent steps fail
    std::shared_ptr<RunEventSink> events;                   // without it events are dropped
    std::shared_ptr<WorkflowCheckpointStoring> checkpoints; // required
    std::shared_ptr<SubworkflowLoading> loader;             // without it sub-workflow steps fail
    WorkflowApprovalHandler approval;      // without it nobody answers approval steps
    AgentProfileLookup agentProfiles;      // without it named profiles are not found
    std::shared_ptr<WorkflowClock> clock;  // required
    WorkflowEngineConfiguration configuration;
    // Set when the tool layer writes a call's run events only through
    // InvocationContext::events (as the services' tool executor does): a tool
    // step then need not hand the step's events so far to the sink before the
    // call, and they are written with the step's end instead.
    bool toolEventsThroughContext = false;
    // Without it every document counts as structurally sound and declares no
    // capability.
    std::shared_ptr<const WorkflowValidating> validator;
};

} // namespace tarq::workflow
