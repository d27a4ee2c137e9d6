// The tool calls of a reply: the guards, the executor, the records, and the
// checkpoints around calls that change something.

#include "agent/AgentLoop.h"

#include "agent/AgentRuntime.h"
#include "agent/InternalTool.h"
#include "agent/Prompting.h"

#include "core/Redactor.h"
#include "core/TaskGroup.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::agent {

namespace {

constexpr std::string_view kNotExecuted = R"({"status":"canceled","summary":"Not executed."})";

bool isReadOnly(const ToolManifest& manifest) {
    return manifest.sideEffect == SideEffect::read;
}

bool isConsequential(const ToolManifest& manifest) {
    return manifest.defaultTier == ApprovalTier::consequential ||
           manifest.defaultTier == ApprovalTier::highRisk;
}

std::string signatureOf(const std::string& toolID, const JSONValue& arguments) {
    return toolID + "|" + arguments.serialized();
}

} // namespace

std::string AgentLoop::errorJSON(std::string_view code, std::string_view message) {
    return JSONValue::object({{"status", "failed"},
                              {"error", JSONValue::object({{"code", code}, {"message", message}})}})
        .serialized();
}

InvocationContext AgentLoop::invocationContext() const {
    return {runID,
            workflowID,
            task.mode,
            workDir.string(),
            artifactsDir.string(),
            task.budget.maxSubprocessSeconds,
            [&observer = observer](const std::string& callID, const ToolProgress& progress) {
                observer.onToolProgress(callID, progress);
            }};
}

TurnResults AgentLoop::handle(const std::vector<LLMToolUse>& uses) {
    TurnResults results;
    if (uses.empty())
        return results;
    std::vector<std::string> ids;
    ids.reserve(uses.size());
    for (const auto& use : uses)
        ids.push_back(toolIDFor(use.name));

    const bool allOfferedReads = std::ranges::all_of(ids, [&](const std::string& id) {
        const auto found = manifests.find(id);
        return found != manifests.end() && isReadOnly(found->second) &&
               !InternalTool::isInternal(id);
    });
    const auto count = static_cast<std::int64_t>(uses.size());
    if (count >= 2 && allOfferedReads &&
        saturatingAdd(usage.toolCalls, count) <= task.budget.maxToolCalls) {
        results.contents = runReadsInParallel(uses, ids);
        return results;
    }
    for (std::size_t index = 0; index < uses.size(); ++index) {
        const auto& use = uses[index];
        const bool mayRun = !control.stopReason() && !stop.stop_requested() && !claimedDone &&
                            !results.stopMessage && !results.planRejected;
        if (!mayRun) {
            results.contents.emplace_back(
                LLMContent::ToolResult{use.id, std::string(kNotExecuted), true});
            continue;
        }
        auto reply = handleOne(use, ids[index], results.contents, results);
        results.contents.emplace_back(
            LLMContent::ToolResult{use.id, std::move(reply.text), reply.isError});
    }
    return results;
}

ToolReply AgentLoop::handleOne(const LLMToolUse& use, const std::string& toolID,
                               const std::vector<LLMContent>& partial, TurnResults& results) {
    if (toolID == InternalTool::plan)
        return handlePlan(use, results);
    if (toolID == InternalTool::complete)
        return handleComplete(use);
    if (toolID == InternalTool::askUser)
        return handleAsk(use);
    if (toolID == InternalTool::remember)
        return handleRemember(use);
    if (toolID == InternalTool::delegate)
        return handleDelegate(use);

    const auto found = manifests.find(toolID);
    if (found == manifests.end()) {
        ++escalationAttempts;
        emit(RunEvent::Kind::log,
             "The model requested a tool that is not available to this agent: " + toolID);
        return {errorJSON("not_available",
                          fmt::format("Tool {} is not available to this agent in this mode. Use "
                                      "the tools you were given.",
                                      toolID)),
                true};
    }
    const ToolManifest& manifest = found->second;
    const bool readOnly = isReadOnly(manifest);
    if (auto refused = refuseBeyondToolLimit())
        return std::move(*refused);
    if (!readOnly && planGateApplies()) {
        return {errorJSON("plan_required", "In guided mode the user reviews your plan before "
                                           "anything is changed. Call task.plan first."),
                true};
    }
    const std::string signature = signatureOf(toolID, use.input);
    if (signature == lastSignature) {
        ++identicalCount;
    } else {
        lastSignature = signature;
        identicalCount = 1;
    }
    const std::int64_t maxIdentical = rt.options().maxIdenticalCalls;
    if (identicalCount > maxIdentical) {
        results.stopMessage = fmt::format("Stopped: the agent repeated the same call to {} {} times.",
                                          toolID, identicalCount);
        return {errorJSON("loop_detected",
                          fmt::format("Identical call repeated {} times. The run is being stopped.",
                                      identicalCount)),
                true};
    }
    if (!readOnly && !manifest.idempotent) {
        if (isConsequential(manifest) && succeededConsequential.contains(signature)) {
            emit(RunEvent::Kind::log,
                 "Blocked a repeat of a consequential action that already succeeded: " + toolID);
            return {errorJSON("already_done",
                              "This exact action already succeeded in this run and is not safe to "
                              "repeat. It was not executed again. If a second execution is really "
                              "intended, ask the user."),
                    true};
        }
        const auto failures = failureCounts.find(signature);
        if (failures != failureCounts.end() && failures->second >= 2) {
            return {errorJSON("repeated_failure",
                              "This exact call has already failed twice. It was not executed "
                              "again. Change the approach or report the failure."),
                    true};
        }
    }
    if (identicalCount == maxIdentical) {
        emit(RunEvent::Kind::log,
             fmt::format("Repeated identical call to {} ({}×).", toolID, identicalCount));
    }
    if (!readOnly && control.isPaused()) {
        reportStatus(RunStatus::paused);
        control.waitWhilePaused(stop);
        if (control.stopReason() || stop.stop_requested())
            return {errorJSON("canceled", "Canceled before execution."), true};
        reportStatus(RunStatus::running);
    }

    ToolCall call{use.id, toolID, use.input,
                  !readOnly && task.mode == ExecutionMode::review, std::nullopt};
    if (!manifest.idempotent)
        call.idempotencyKey = runID + ":" + use.id;
    if (!readOnly)
        saveCheckpoint(call, partial);
    observer.onToolStarted(call);
    const ToolResult result = rt.deps().tools.invoke(call, invocationContext(), stop);
    record(call, result);
    const bool success = result.isSuccess();
    if (success) {
        if (!readOnly && isConsequential(manifest))
            succeededConsequential.insert(signature);
    } else {
        ++failureCounts[signature];
    }
    std::string text = Prompting::render(result, toolID,
                                         static_cast<std::size_t>(rt.options().maxToolResultBytes));
    if (identicalCount > 2 && !success) {
        text += fmt::format("\nNote from the runtime: this is the same call for the {}th time with "
                            "the same failure. Stop repeating it.",
                            identicalCount);
    }
    return {std::move(text), !success};
}

std::vector<LLMContent> AgentLoop::runReadsInParallel(const std::vector<LLMToolUse>& uses,
                                                      const std::vector<std::string>& ids) {
    const InvocationContext context = invocationContext();
    std::int64_t width = task.budget.maxConcurrentTasks;
    if (profile.maxConcurrency >= 2)
        width = std::min(profile.maxConcurrency, width);
    const auto batch = static_cast<std::size_t>(std::max<std::int64_t>(width, 1));

    std::vector<ToolCall> calls;
    calls.reserve(uses.size());
    for (std::size_t index = 0; index < uses.size(); ++index)
        calls.push_back({uses[index].id, ids[index], uses[index].input, false, std::nullopt});
    for (const auto& call : calls)
        observer.onToolStarted(call);

    std::vector<std::optional<ToolResult>> results(calls.size());
    ToolInvoking& tools = rt.deps().tools;
    for (std::size_t first = 0; first < calls.size(); first += batch) {
        TaskGroup group(stop, {.cancelOnFailure = false});
        for (std::size_t index = first; index < std::min(first + batch, calls.size()); ++index) {
            group.spawn([&, index](std::stop_token token) {
                results[index] = tools.invoke(calls[index], context, token);
            });
        }
        try {
            group.wait();
        } catch (const std::exception&) {
            // A call that threw has no result; it is answered as failed below.
        }
    }

    std::vector<LLMContent> contents;
    contents.reserve(calls.size());
    for (std::size_t index = 0; index < calls.size(); ++index) {
        const ToolResult result = results[index].value_or(ToolResult::fromFailure(
            ToolStatus::failed, ToolFailure{"internal", "No result", std::nullopt, false}));
        record(calls[index], result);
        contents.emplace_back(LLMContent::ToolResult{
            calls[index].id,
            Prompting::render(result, calls[index].toolID,
                              static_cast<std::size_t>(rt.options().maxToolResultBytes)),
            !result.isSuccess()});
    }
    return contents;
}

std::optional<ToolReply> AgentLoop::refuseBeyondToolLimit() {
    if (usage.toolCalls < task.budget.maxToolCalls)
        return std::nullopt;
    if (!toolLimitTurn)
        toolLimitTurn = turn;
    return ToolReply{errorJSON("budget", "Tool-call limit reached; no further tools will run. "
                                         "Call task.complete and report what was done."),
                     true};
}

void AgentLoop::record(const ToolCall& call, const ToolResult& result) {
    ++usage.toolCalls;
    const auto found = manifests.find(call.toolID);
    const std::vector<std::string> noKeys;
    const auto& keys = found != manifests.end() ? found->second.redactedInputKeys : noKeys;
    records.push_back({call.id, call.toolID, Redactor::shared().redact(call.arguments, keys),
                       result.status, Redactor::shared().redact(result.summary), result.durationMs,
                       found != manifests.end() ? std::optional(found->second.defaultTier)
                                                : std::nullopt,
                       Date::now()});
    // A tool's notes end up in the receipt; not every executor redacts them.
    for (Artifact artifact : result.artifacts) {
        artifact.kind = Redactor::shared().redact(artifact.kind);
        artifact.note = Redactor::shared().redact(artifact.note);
        artifacts.push_back(std::move(artifact));
    }
    observer.onToolFinished(call, result);
    observer.onUsage(usage);
}

void AgentLoop::saveCheckpoint(const std::optional<ToolCall>& inFlight,
                               const std::vector<LLMContent>& partial) {
    auto* store = rt.deps().checkpoints;
    if (!store || depth != 0)
        return;
    AgentCheckpoint checkpoint{.runID = runID,
                               .task = task,
                               .profile = profile,
                               .messages = messages,
                               .usage = usage,
                               .plan = plan,
                               .toolCalls = records,
                               .turn = turn,
                               .inFlightCall = inFlight,
                               .savedAt = Date::now(),
                               .modelVersion = 1,
                               .planApproved = planApproved,
                               .succeededConsequential = std::vector<std::string>(
                                   succeededConsequential.begin(), succeededConsequential.end())};
    if (inFlight && !partial.empty())
        checkpoint.messages.push_back({LLMRole::user, partial});
    store->save(checkpoint);
}

void AgentLoop::closeInterruptedTurn(const ToolCall& call) {
    const auto last = std::find_if(messages.rbegin(), messages.rend(), [](const LLMMessage& message) {
        return message.role == LLMRole::assistant;
    });
    if (last == messages.rend())
        return;
    std::set<std::string> answered;
    for (auto later = last.base(); later != messages.end(); ++later) {
        for (const auto& content : later->content) {
            if (const auto* result = content.as<LLMContent::ToolResult>())
                answered.insert(result->toolUseID);
        }
    }
    std::vector<LLMContent> closing;
    for (const auto& use : last->toolUses()) {
        if (answered.contains(use.id))
            continue;
        const std::string_view message =
            use.id == call.id
                ? "The app stopped while this call was running. Its outcome is unknown. Inspect "
                  "the current state before deciding anything; do not repeat it blindly."
                : "Not executed: the app stopped before this call started.";
        closing.emplace_back(
            LLMContent::ToolResult{use.id, errorJSON("interrupted", message), true});
    }
    if (!closing.empty())
        messages.push_back({LLMRole::user, std::move(closing)});
}

} // namespace tarq::agent
