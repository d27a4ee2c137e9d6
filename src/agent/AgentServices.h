#pragma once

// The services an agent run may use beyond models and tools. The runtime
// declares them; the run manager supplies store-backed implementations. Each
// is optional: a run without one goes without the feature (no memories, no
// checkpoints, no questions or plan reviews, no delegation). Implementations
// are shared by concurrent runs and accept calls from any thread; none throws.

#include "core/AgentTypes.h"
#include "core/CaseUnion.h"
#include "core/MemoryRecord.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::agent {

struct AgentCheckpoint;

class MemoryStoring {
public:
    virtual ~MemoryStoring() = default;
    // The stored records whose scope key equals the key of one of `scopes`.
    virtual std::vector<MemoryRecord> memories(const std::vector<MemoryScope>& scopes) = 0;
    virtual void save(const MemoryRecord& record) = 0;
};

// One checkpoint per run id; a failure to store, read or delete stays inside.
class AgentCheckpointStoring {
public:
    virtual ~AgentCheckpointStoring() = default;
    // Replaces the run's earlier checkpoint.
    virtual void save(const AgentCheckpoint& checkpoint) = 0;
    // Absent when there is none or it cannot be read.
    virtual std::optional<AgentCheckpoint> load(const std::string& runID) = 0;
    virtual void clear(const std::string& runID) = 0;
};

struct PlanReviewCases {
    struct Approved {
        bool operator==(const Approved&) const = default;
    };
    // Sent back with the user's feedback.
    struct Revise {
        std::string feedback;
        bool operator==(const Revise&) const = default;
    };
    struct Rejected {
        bool operator==(const Rejected&) const = default;
    };
};

// The user's answer to a plan.
class PlanReview : public PlanReviewCases,
                   public CaseUnionBase<PlanReviewCases::Approved, PlanReviewCases::Revise,
                                        PlanReviewCases::Rejected> {
public:
    using CaseUnionBase::CaseUnionBase;
};

class UserInteracting {
public:
    virtual ~UserInteracting() = default;
    // The user's answer; absent when nobody answers or `stop` fires first.
    virtual std::optional<std::string> ask(const std::string& question, const std::string& runID,
                                           std::stop_token stop) = 0;
    // The user's review of the plan; rejected when `stop` fires first.
    virtual PlanReview review(const AgentPlan& plan, const std::string& runID,
                              std::stop_token stop) = 0;
};

class AgentDirectory {
public:
    virtual ~AgentDirectory() = default;
    // The first profile whose name or id equals `name`.
    virtual std::optional<AgentProfile> profile(const std::string& name) = 0;
    // The names of the available profiles, in the directory's order.
    virtual std::vector<std::string> profileNames() = 0;
};

} // namespace tarq::agent
