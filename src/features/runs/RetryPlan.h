#pragma once

#include "services/AgentRunRequest.h"
#include "services/WorkflowRecords.h"

#include "core/RunRecord.h"

#include <optional>
#include <string>
#include <variant>

namespace tarq::persistence {
class TARQStore;
}
namespace tarq::services {
class TARQServices;
class WorkflowService;
} // namespace tarq::services

namespace tarq::features::runs {

// A new run equivalent to an ended one, never a resumption, with a sentence
// telling the user what it will do and what it will not repeat.
struct RetryPlan {
    struct Workflow {
        services::WorkflowRunRequest request;
        std::string note;
        bool operator==(const Workflow&) const = default;
    };
    struct Agent {
        services::AgentRunRequest request;
        std::string note;
        bool operator==(const Agent&) const = default;
    };
    std::variant<Workflow, Agent> value;

    const std::string& note() const;

    // The plan for `run`, or none when it cannot be reproduced: a status that
    // has not ended (RECOVERY_REQUIRED included), a kind other than "workflow"
    // and "agent", a workflow whose version no longer loads, a parameterised
    // workflow without checkpoint, an agent run without checkpoint or first
    // user message among its first 40 events. Unreadable checkpoints and events
    // only remove what they would have supplied. Blocks on the store and the
    // workflow service: call it on a worker. Never throws.
    static std::optional<RetryPlan> recover(const RunRecord& run, persistence::TARQStore& store,
                                            services::WorkflowService& workflows,
                                            const std::string& defaultWorkspace);
    static std::optional<RetryPlan> recover(const RunRecord& run, services::TARQServices& services,
                                            const std::string& defaultWorkspace);

    bool operator==(const RetryPlan&) const = default;
};

} // namespace tarq::features::runs
