// The tools the runtime answers itself: plan, complete, ask, remember and
// delegate. Each validates its input before it changes anything and reports
// refusals as error results, never as exceptions.

#include "agent/AgentLoop.h"

#include "agent/AgentRuntime.h"
#include "agent/Delegation.h"
#include "agent/Prompting.h"

#include "core/Redactor.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

namespace tarq::agent {

namespace {

constexpr std::size_t kMaxMemoryCharacters = 2'000;
constexpr std::size_t kDelegationLogCharacters = 200;

const std::string* stringMember(const JSONValue& input, std::string_view key) {
    const auto* value = input.find(key);
    return value ? value->asString() : nullptr;
}

std::string succeeded(std::string_view summary) {
    return JSONValue::object({{"status", "succeeded"}, {"summary", summary}}).serialized();
}

std::vector<std::string> strings(const JSONValue* value) {
    std::vector<std::string> out;
    if (!value || !value->asArray())
        return out;
    for (const auto& element : *value->asArray()) {
        if (const auto* text = element.asString())
            out.push_back(*text);
    }
    return out;
}

} // namespace

bool AgentLoop::planGateApplies() const {
    return task.mode == ExecutionMode::guided && rt.deps().interaction && depth == 0 &&
           !planApproved;
}

ToolReply AgentLoop::handlePlan(const LLMToolUse& use, TurnResults& results) {
    const auto* steps = use.input.find("steps");
    if (!steps || !steps->asArray() || steps->asArray()->empty())
        return {errorJSON("invalid_input", "steps must be a non-empty array"), true};
    AgentPlan next{task.objective, {}, plan ? plan->revision + 1 : 1};
    for (std::size_t index = 0; index < steps->asArray()->size(); ++index) {
        const JSONValue& element = (*steps->asArray())[index];
        const auto* title = stringMember(element, "title");
        if (!title || title->empty())
            return {errorJSON("invalid_input", fmt::format("step {} needs a title", index)), true};
        const auto* id = stringMember(element, "id");
        const auto* status = stringMember(element, "status");
        const auto* expected = stringMember(element, "expectedArtifact");
        next.steps.push_back(
            {id ? *id : fmt::format("s{}", index + 1), *title,
             (status ? enumFromName<PlanStep::Status>(*status) : std::nullopt)
                 .value_or(PlanStep::Status::pending),
             expected ? std::optional(*expected) : std::nullopt, ""});
    }
    plan = next;
    observer.onPlan(next);
    std::string lines;
    for (const auto& step : next.steps) {
        lines += fmt::format("{}[{}] {}", lines.empty() ? "" : "\n", enumName(step.status),
                             step.title);
    }
    emit(RunEvent::Kind::planUpdated, lines, eventData(next));
    if (!planGateApplies())
        return {succeeded("Plan recorded."), false};

    reportStatus(RunStatus::waitingApproval);
    const PlanReview review = rt.deps().interaction->review(next, runID, stop);
    if (control.stopReason() || stop.stop_requested())
        return {errorJSON("canceled", "Canceled."), true};
    reportStatus(RunStatus::running);
    if (review.is<PlanReview::Approved>()) {
        planApproved = true;
        emit(RunEvent::Kind::approvalResolved, "Plan approved");
        return {succeeded("The user approved the plan. Proceed."), false};
    }
    if (const auto* revise = review.as<PlanReview::Revise>()) {
        emit(RunEvent::Kind::approvalResolved, "Plan sent back: " + revise->feedback);
        return {JSONValue::object({{"status", "failed"},
                                   {"summary", "The user wants changes before you proceed."},
                                   {"userFeedback", revise->feedback}})
                    .serialized(),
                true};
    }
    errors.emplace_back("The user rejected the plan.");
    results.planRejected = true;
    emit(RunEvent::Kind::approvalResolved, "Plan rejected");
    return {errorJSON("rejected", "The user rejected the plan. Stop."), true};
}

ToolReply AgentLoop::handleComplete(const LLMToolUse& use) {
    const auto* summary = stringMember(use.input, "summary");
    if (!summary)
        return {errorJSON("invalid_input", "summary is required"), true};
    claimedDone = true;
    finalText = *summary;
    const auto* result = use.input.find("result");
    completionResult = result ? *result : JSONValue();
    claimedArtifacts = strings(use.input.find("artifacts"));
    for (auto& limitation : strings(use.input.find("limitations")))
        limitations.push_back(std::move(limitation));
    return {succeeded("Recorded. The runtime will now verify."), false};
}

ToolReply AgentLoop::handleAsk(const LLMToolUse& use) {
    const auto* question = stringMember(use.input, "question");
    if (!question || question->empty())
        return {errorJSON("invalid_input", "question is required"), true};
    emit(RunEvent::Kind::log, "Question for the user: " + *question);
    auto* interaction = rt.deps().interaction;
    if (!interaction || task.mode == ExecutionMode::scheduled) {
        return {errorJSON("no_user", "Nobody is available to answer. Make the safest reasonable "
                                     "choice, or stop and report what you need."),
                true};
    }
    reportStatus(RunStatus::waitingApproval);
    const auto answer = interaction->ask(*question, runID, stop);
    reportStatus(RunStatus::running);
    if (!answer || answer->empty())
        return {errorJSON("no_answer", "The user did not answer."), true};
    emit(RunEvent::Kind::userMessage, *answer);
    return {JSONValue::object({{"answer", *answer}, {"status", "succeeded"}}).serialized(), false};
}

ToolReply AgentLoop::handleRemember(const LLMToolUse& use) {
    auto* store = rt.deps().memory;
    if (!store)
        return {errorJSON("unsupported", "Memory is not enabled for this run."), true};
    const auto* text = stringMember(use.input, "text");
    if (!text || text->empty())
        return {errorJSON("invalid_input", "text is required"), true};
    const auto holdsCredential = [](const std::string& value) {
        return Redactor::shared().redact(value) != value;
    };
    if (holdsCredential(*text)) {
        return {errorJSON("refused",
                          "The text looks like it contains a credential. Nothing was stored."),
                true};
    }
    const auto* kind = stringMember(use.input, "kind");
    if (kind && holdsCredential(*kind)) {
        return {errorJSON("refused",
                          "The kind looks like it contains a credential. Nothing was stored."),
                true};
    }
    const auto* requested = stringMember(use.input, "scope");
    const std::string scopeName = requested ? *requested : "session";
    MemoryScope scope = MemoryScope::Session{runID};
    bool approved = true;
    if (scopeName == "user") {
        scope = MemoryScope::User{};
        approved = false;
    } else if (scopeName == "workflow" && workflowID) {
        scope = MemoryScope::Workflow{*workflowID};
    }
    const MemoryRecord record{randomUUIDString(),
                              scope,
                              kind ? *kind : "fact",
                              unicode::truncatedToGraphemes(*text, kMaxMemoryCharacters),
                              "run:" + runID,
                              approved,
                              Date::now()};
    store->save(record);
    emit(RunEvent::Kind::memory, *text,
         JSONValue::object({{"approved", approved}, {"scope", scope.key()}}));
    return {succeeded(approved ? "Stored." : "Proposed; it is kept only if the user approves."),
            false};
}

ToolReply AgentLoop::handleDelegate(const LLMToolUse& use) {
    auto* directory = rt.deps().agents;
    if (depth >= rt.options().maxDelegationDepth || !directory)
        return {errorJSON("unsupported", "Delegation is not available at this depth."), true};
    const auto* agent = stringMember(use.input, "agent");
    const auto* objective = stringMember(use.input, "objective");
    const ToolReply unknown{errorJSON("invalid_input", "Unknown agent or empty objective."), true};
    if (!agent || !objective || objective->empty())
        return unknown;
    auto specialist = directory->profile(*agent);
    if (!specialist)
        return unknown;
    if (delegations >= kMaxDelegationsPerLoop)
        return {errorJSON("budget", "Delegation limit reached for this run."), true};
    // A specialist's calls count as this run's: with none left, delegating
    // would be a way past the limit.
    if (auto refused = refuseBeyondToolLimit())
        return std::move(*refused);
    ++delegations;

    specialist->toolPatterns = narrowedPatterns(profile, specialist->toolPatterns);
    // A specialist of a guided run works read-only until the plan is approved:
    // delegation must not open a way around the review.
    ExecutionMode mode = task.mode;
    if (planGateApplies())
        mode = ExecutionMode::review;
    else if (mode == ExecutionMode::guided)
        mode = ExecutionMode::autonomous;
    const AgentTask subtask{randomUUIDString(),
                            *objective,
                            mode,
                            task.workingDirectory,
                            specialistBudget(task.budget, usage, elapsedSeconds(),
                                             specialist->budget),
                            JSONValue(),
                            {}};
    emit(RunEvent::Kind::log,
         fmt::format("Delegating to {}: {}", *agent,
                     unicode::truncatedToGraphemes(*objective, kDelegationLogCharacters)));

    RunControl specialistControl;
    const std::stop_callback stopSpecialist(stop, [&specialistControl] {
        specialistControl.cancel();
    });
    const std::string specialistStep =
        fmt::format("{}{}#{}", stepID ? *stepID + "/" : "", *agent, delegations);
    const AgentRunResult outcome = rt.execute({.task = subtask,
                                               .profile = *specialist,
                                               .runID = runID,
                                               .workflowID = workflowID,
                                               .stepID = specialistStep,
                                               .depth = depth + 1},
                                              specialistControl, observer, {});

    usage.absorb(outcome.outcome.usage);
    records.insert(records.end(), outcome.receipt.toolCalls.begin(),
                   outcome.receipt.toolCalls.end());
    artifacts.insert(artifacts.end(), outcome.outcome.artifacts.begin(),
                     outcome.outcome.artifacts.end());

    JSONValue::Array paths;
    for (const auto& artifact : outcome.outcome.artifacts)
        paths.emplace_back(artifact.path);
    JSONValue::Array checks;
    for (const auto& verification : outcome.outcome.verifications)
        checks.emplace_back((verification.passed ? "PASS " : "FAIL ") + verification.assertion);
    const JSONValue report = JSONValue::object({{"agent", *agent},
                                                {"status", enumName(outcome.outcome.status)},
                                                {"report", outcome.outcome.finalText},
                                                {"result", outcome.outcome.result},
                                                {"artifacts", std::move(paths)},
                                                {"verification", std::move(checks)}});
    const bool success = outcome.outcome.status == RunStatus::succeeded;
    return {fmt::format("{}\n{}",
                        JSONValue::object({{"status", success ? "succeeded" : "failed"}})
                            .serialized(),
                        Prompting::wrapUntrusted(report.serialized(), "agent:" + *agent)),
            !success};
}

} // namespace tarq::agent
