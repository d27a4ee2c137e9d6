// Agent steps: a task and a profile handed to AgentRunning, within what the
// workflow's budget leaves; the agent's usage, artifacts and verifications
// join the run, and an agent that pushes the run over its cost or token limit
// halts it.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/expression/WorkflowExpression.h"

#include "core/NumberText.h"
#include "core/TokenUsage.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::workflow {

namespace {

// "provider/model": split at the first "/" that follows a non-empty piece,
// empty pieces dropped, so "a/b/c" is a and b/c while "/m" and "p/" are one
// piece each. Nullopt unless there are exactly two pieces.
std::optional<ModelRef> parseModel(std::string_view text)
{
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    for (std::size_t at = 0; at < text.size() && pieces.empty(); ++at) {
        if (text[at] != '/')
            continue;
        if (at > start)
            pieces.push_back(text.substr(start, at - start));
        start = at + 1;
    }
    if (start < text.size())
        pieces.push_back(text.substr(start));
    if (pieces.size() != 2)
        return std::nullopt;
    return ModelRef{ProviderID{std::string(pieces[0])}, std::string(pieces[1])};
}

struct OutcomeMapping {
    StepStatus status;
    std::optional<std::string> error; // the default when the outcome has no summary
    std::optional<std::string> code;
};

OutcomeMapping mappingFor(RunStatus status)
{
    switch (status) {
    case RunStatus::succeeded:
        return {StepStatus::succeeded, std::nullopt, std::nullopt};
    case RunStatus::partiallySucceeded:
        return {StepStatus::failed, "the agent only partially met its expectations", "agent_partial"};
    case RunStatus::waitingApproval:
        return {StepStatus::notApproved, "the agent is waiting for an approval", "not_approved"};
    case RunStatus::canceled:
        return {StepStatus::canceled, "canceled", "canceled"};
    case RunStatus::timedOut:
        return {StepStatus::timedOut, "the agent timed out", "timeout"};
    case RunStatus::blockedPermission:
        return {StepStatus::blockedPermission, "a Linux permission is missing", "tcc_blocked"};
    case RunStatus::budgetExceeded:
        return {StepStatus::budgetExceeded, "the agent exhausted its budget", "budget"};
    case RunStatus::recoveryRequired:
        return {StepStatus::recoveryRequired, "the agent needs recovery", "recovery_required"};
    case RunStatus::queued:
    case RunStatus::running:
    case RunStatus::paused:
    case RunStatus::recovering:
    case RunStatus::failed:
        return {StepStatus::failed, fmt::format("the agent ended with status {}", enumName(status)),
                "agent_failed"};
    }
    std::unreachable();
}

// limit − used, never below 0 and never overflowing.
std::int64_t remaining(std::int64_t limit, std::int64_t used)
{
    return std::max<std::int64_t>(0, saturatingAdd(limit, -std::max<std::int64_t>(used, 0)));
}

} // namespace

WorkflowRun::Exec WorkflowRun::runAgent(const AgentStep& agent, const WorkflowStep& step,
                                        const Scope& scope, std::stop_token stop)
{
    if (m_options.dryRun) {
        const std::string note = "simulated: the agent was not run (no model call, no tool call)";
        {
            std::lock_guard lock(m_mutex);
            addSimulationLocked(step.id, note);
        }
        return Exec{StepStatus::simulated, {}, {}, {}, note};
    }
    if (!m_deps.agents)
        return Exec::failure(StepStatus::failed, "no agent runtime is configured for this engine",
                             "unsupported");

    AgentProfile profile;
    if (const auto* named = std::get_if<ProfileAgentReference>(&agent.agent)) {
        auto found = m_deps.agentProfiles ? m_deps.agentProfiles(named->name) : std::nullopt;
        if (!found)
            return Exec::failure(StepStatus::failed,
                                 fmt::format("unknown agent profile '{}'", named->name), "not_found");
        profile = std::move(*found);
    } else {
        const auto& inlineAgent = std::get<InlineAgent>(agent.agent);
        std::optional<ModelRef> model = m_deps.configuration.defaultModel;
        if (inlineAgent.model) {
            model = parseModel(*inlineAgent.model);
            if (!model)
                return Exec::failure(
                    StepStatus::failed,
                    fmt::format("model '{}' must be written provider/model", *inlineAgent.model),
                    "invalid_input");
        } else if (!model) {
            return Exec::failure(
                StepStatus::failed,
                "the inline agent names no model and the engine has no default model",
                "invalid_input");
        }
        profile.id = randomUUIDString();
        profile.name = step.name.value_or(step.id);
        profile.role = "worker";
        profile.instructions = interpolatedText(inlineAgent.instructions, scope);
        profile.model = std::move(*model);
        profile.budget = Budget::standard();
        profile.toolPatterns = inlineAgent.tools;
        profile.memoryScopes = {"session"};
        profile.maxConcurrency = 1;
        profile.builtIn = false;
    }

    // What the workflow's budget leaves, as of now. Agents running side by
    // side each get all of it; the check after the run holds the limits.
    auto allowance = profile.budget;
    WorkflowBudget limits;
    {
        std::lock_guard lock(m_mutex);
        if (const auto root = m_frames.find(""); root != m_frames.end())
            limits = root->second.document->spec.budget;
        if (limits.maxProviderCostUSD)
            allowance.maxCostUSD = std::min(allowance.maxCostUSD,
                                            std::max(0.0, *limits.maxProviderCostUSD - m_usage.costUSD));
        if (limits.maxTokens)
            allowance.maxTotalTokens = std::min(
                allowance.maxTotalTokens, remaining(*limits.maxTokens, m_usage.tokens.totalTokens()));
        if (limits.maxToolCalls)
            allowance.maxToolCalls = std::min(allowance.maxToolCalls,
                                              remaining(*limits.maxToolCalls, m_usage.toolCalls));
        if (const auto duration = limits.durationLimitSeconds()) {
            const double elapsed = m_deps.clock->now().secondsSince(m_startedAt);
            allowance.maxWallSeconds = std::min(allowance.maxWallSeconds, std::max(1.0, *duration - elapsed));
        }
    }
    if (const auto limit = attemptTimeLimit(step))
        allowance.maxWallSeconds = std::min(allowance.maxWallSeconds, *limit);
    if (limits.maxProviderCostUSD && !(allowance.maxCostUSD > 0)) {
        const std::string text = "budget.maxProviderCostUSD is exhausted; the agent was not started";
        setHalt(Halt{Halt::Reason::budget, text});
        return Exec::failure(StepStatus::budgetExceeded, text, "budget_cost");
    }

    AgentTask task;
    for (const auto& expectation : agent.expect) {
        // Only what the agent can check itself, in the order written.
        if (const auto* exists = std::get_if<FileExistsAssertion>(&expectation))
            task.expectations.push_back({"file_exists", interpolatedText(exists->path, scope), {}});
        else if (const auto* nonEmpty = std::get_if<FileNonEmptyAssertion>(&expectation))
            task.expectations.push_back(
                {"file_nonempty", interpolatedText(nonEmpty->path, scope), {}});
        else if (const auto* contains = std::get_if<FileContainsAssertion>(&expectation))
            task.expectations.push_back({"file_contains", interpolatedText(contains->path, scope),
                                         interpolatedText(contains->text, scope)});
        else if (const auto* folder = std::get_if<DirNonEmptyAssertion>(&expectation))
            task.expectations.push_back({"dir_nonempty", interpolatedText(folder->path, scope), {}});
    }
    task.objective = interpolatedText(agent.objective, scope);
    task.mode = m_options.mode;
    task.workingDirectory = m_options.workingDirectory;
    task.inputs = resolved(JSONValue(agent.inputs), scope);
    task.budget = allowance;
    task.id = randomUUIDString();

    auto slot = acquireSlot(stop);
    if (!slot)
        return Exec::canceled();
    // The agent writes its own events to the run's sink, as tools do.
    m_events.flush();
    auto outcome = m_deps.agents->run(task, profile, m_runID, m_workflowID, step.id, stop);
    slot.release();

    const auto tokens = outcome.usage.tokens.totalTokens();
    {
        std::lock_guard lock(m_mutex);
        m_usage.absorb(outcome.usage);
        for (auto& artifact : outcome.artifacts)
            addArtifactLocked(std::move(artifact));
    }
    emitEvent(RunEvent::Kind::usage, step.id, fmt::format("agent used {} tokens", tokens),
              JSONValue::object({{"costUSD", outcome.usage.costUSD}, {"tokens", tokens}}));
    for (auto& verification : outcome.verifications) {
        auto data = JSONValue::object({{"passed", verification.passed}, {"kind", verification.kind}});
        const auto label = verification.assertion;
        recordVerification(std::move(verification), step.id, label, std::move(data));
    }

    const auto mapping = mappingFor(outcome.status);
    Exec exec;
    exec.status = mapping.status;
    exec.output = JSONValue::object({{"text", outcome.finalText},
                                     {"result", outcome.result},
                                     {"status", enumName(outcome.status)}});
    exec.code = mapping.code;
    if (mapping.error)
        exec.error = outcome.errorSummary ? outcome.errorSummary : mapping.error;

    std::optional<std::string> overrun;
    {
        std::lock_guard lock(m_mutex);
        const auto used = m_usage.tokens.totalTokens();
        if (limits.maxProviderCostUSD && m_usage.costUSD > *limits.maxProviderCostUSD)
            overrun = fmt::format("provider cost {:.4f} USD exceeded budget.maxProviderCostUSD ({})",
                                  m_usage.costUSD, doubleWithFraction(*limits.maxProviderCostUSD));
        else if (limits.maxTokens && used > *limits.maxTokens)
            overrun = fmt::format("{} tokens exceeded budget.maxTokens ({})", used, *limits.maxTokens);
    }
    if (overrun) {
        setHalt(Halt{Halt::Reason::budget, *overrun});
        if (!isSuccess(exec.status))
            exec.status = StepStatus::budgetExceeded;
    }
    return exec;
}

} // namespace tarq::workflow
