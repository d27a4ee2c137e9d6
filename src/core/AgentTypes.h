#pragma once

// What an agent is, what it is asked to do, the plan it keeps and the checks
// the runtime makes of its result.

#include "core/Budget.h"
#include "core/Coding.h"
#include "core/Date.h"
#include "core/JSONValue.h"
#include "core/ModelTypes.h"
#include "core/Permissions.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// An agent definition, identified by `id` ("builtin.general"); runs, steps
// and delegations refer to it by `name` or `id`.
struct AgentProfile {
    std::string id;
    std::string name;
    std::string role;         // "worker", "specialist", "reviewer", ...
    std::string instructions; // part of the model's system instructions
    ModelRef model;
    Budget budget;
    std::vector<std::string> toolPatterns; // see allows
    // Names of memory scope cases: "session", "workflow", "agent", "user".
    std::vector<std::string> memoryScopes;
    std::int64_t maxConcurrency = 0;
    bool builtIn = false;

    // Whether some pattern allows the tool: "*" allows every id (the empty one
    // too), "family.*" every id beginning "family.", any other pattern only
    // the id equal to it, byte for byte. An asterisk elsewhere is an ordinary
    // character. No patterns allow nothing.
    bool allows(std::string_view toolID) const;

    bool operator==(const AgentProfile&) const = default;
};
TARQ_CODABLE(AgentProfile, id, name, role, instructions, model, budget, toolPatterns, memoryScopes,
             maxConcurrency, builtIn);

// A postcondition checked at the end of a task. The runtime's verifier knows
// the kinds "file_exists", "file_nonempty", "file_contains" (needs `text`) and
// "dir_nonempty"; `path` is resolved against the working folder.
struct Expectation {
    std::string kind;
    std::string path;
    std::optional<std::string> text;

    bool operator==(const Expectation&) const = default;
};
TARQ_CODABLE(Expectation, kind, path, text);

// One unit of work for the agent runtime, identified by `id`.
struct AgentTask {
    std::string id;
    std::string objective; // in plain language
    ExecutionMode mode = ExecutionMode::guided;
    std::string workingDirectory;
    Budget budget;
    JSONValue inputs;
    std::vector<Expectation> expectations; // may be empty

    bool operator==(const AgentTask&) const = default;
};
TARQ_CODABLE(AgentTask, id, objective, mode, workingDirectory, budget, inputs, expectations);

// One step of a plan, identified by `id` within it.
struct PlanStep {
    enum class Status { pending, inProgress, done, failed, skipped };

    std::string id;
    std::string title;
    Status status = Status::pending;
    std::optional<std::string> expectedArtifact;
    std::string note; // "" when none

    bool operator==(const PlanStep&) const = default;
};
TARQ_ENUM(PlanStep::Status, pending, inProgress, done, failed, skipped);
TARQ_CODABLE(PlanStep, id, title, status, expectedArtifact, note);

// The plan an agent records for its task. Revision 1 is a run's first plan;
// each replacement has the previous revision plus 1.
struct AgentPlan {
    std::string objective;
    std::vector<PlanStep> steps; // in the order they are to be done
    std::int64_t revision = 1;

    bool operator==(const AgentPlan&) const = default;
};
TARQ_CODABLE(AgentPlan, objective, steps, revision);

// One check made by the runtime, identified by `id` (a fresh UUID per check).
struct VerificationResult {
    std::string id;
    std::string assertion; // the statement tested, e.g. "<path> exists"
    std::string kind;
    bool passed = false;
    std::string evidence; // what was observed
    Date checkedAt;

    bool operator==(const VerificationResult&) const = default;
};
TARQ_CODABLE(VerificationResult, id, assertion, kind, passed, evidence, checkedAt);

} // namespace tarq
