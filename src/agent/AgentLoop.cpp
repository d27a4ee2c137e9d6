// The run's preparation, its turn loop, its events and the tools it offers.

#include "agent/AgentLoop.h"

#include "agent/AgentRuntime.h"
#include "agent/InternalTool.h"
#include "agent/Prompting.h"

#include "core/LLMError.h"
#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarq::agent {

namespace {

std::filesystem::path canonicalWorkDir(const std::string& workingDirectory) {
    try {
        return PathResolver::shared().canonical(workingDirectory,
                                                PathResolver::shared().home());
    } catch (const std::exception&) {
        return workingDirectory;
    }
}

// The sentence a failure is reported with.
std::string describe(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const LLMError& failure) {
        return failure.errorDescription();
    } catch (const std::exception& failure) {
        return failure.what();
    } catch (...) {
        return "Unknown error.";
    }
}

constexpr std::string_view kNudge = "Your reply was cut off by the output limit. Continue from "
                                    "where you stopped; use tools rather than long prose.";
constexpr std::int64_t kMaxTruncationNudges = 2;

std::string toolDescription(const ToolManifest& manifest) {
    return fmt::format("{} [{}, {}]", manifest.summary, enumName(manifest.sideEffect),
                       label(manifest.defaultTier));
}

} // namespace

AgentLoop::AgentLoop(const AgentRuntime& runtime, AgentRunRequest request, RunControl& control_,
                     const AgentObserver& observer_, std::stop_token stop_)
    : rt(runtime), task(std::move(request.task)), profile(std::move(request.profile)),
      runID(std::move(request.runID)), workflowID(std::move(request.workflowID)),
      stepID(std::move(request.stepID)), control(control_), observer(observer_),
      depth(request.depth), startedAt(Date::now()), startedClock(std::chrono::steady_clock::now()),
      workDir(canonicalWorkDir(task.workingDirectory)),
      artifactsDir(runtime.deps().artifactsRoot / runID), stop(std::move(stop_)),
      messages(std::move(request.history)), m_resumeFrom(std::move(request.resumeFrom)),
      m_inFlight(request.inFlight), m_jitter(std::random_device{}()) {}

void AgentLoop::emit(RunEvent::Kind kind, std::string_view text, JSONValue data) {
    const RunEvent event{randomUUIDString(), runID,          0, Date::now(), kind, stepID,
                         std::string(text),  std::move(data)};
    rt.deps().events.emit(event.redacted(Redactor::shared()));
}

void AgentLoop::notifyStatus(RunStatus status) {
    if (depth == 0)
        observer.onStatus(status);
}

void AgentLoop::reportStatus(RunStatus status) {
    notifyStatus(status);
    const std::string text(enumName(status));
    JSONValue data = JSONValue::object({{"status", text}});
    if (depth == 0)
        emit(RunEvent::Kind::statusChanged, text, std::move(data));
    else
        emit(RunEvent::Kind::log, fmt::format("Specialist status: {}", text), std::move(data));
}

void AgentLoop::refreshManifests() {
    manifests.clear();
    for (auto& manifest : rt.deps().tools.manifests()) {
        if (InternalTool::isInternal(manifest.identifier) ||
            !profile.allows(manifest.identifier))
            continue;
        if (task.mode == ExecutionMode::review && manifest.sideEffect != SideEffect::read &&
            !manifest.supportsDryRun)
            continue;
        std::string identifier = manifest.identifier;
        manifests.insert_or_assign(std::move(identifier), std::move(manifest));
    }
}

std::vector<LLMToolSpec> AgentLoop::offeredTools() {
    std::vector<LLMToolSpec> tools;
    tools.reserve(manifests.size() + internalDefinitions.size());
    offeredNames.clear();
    for (const auto& [identifier, manifest] : manifests) {
        tools.push_back({LLMToolSpec::providerName(identifier), toolDescription(manifest),
                         manifest.inputSchema});
        offeredNames.emplace(tools.back().name, identifier);
    }
    for (const auto& definition : internalDefinitions) {
        tools.push_back(definition);
        offeredNames.emplace(definition.name, LLMToolSpec::toolID(definition.name));
    }
    return tools;
}

std::string AgentLoop::toolIDFor(const std::string& name) const {
    const auto found = offeredNames.find(name);
    return found != offeredNames.end() ? found->second : LLMToolSpec::toolID(name);
}

std::vector<LLMMessage> AgentLoop::normalized(const std::vector<LLMMessage>& messages) {
    std::vector<LLMMessage> out;
    out.reserve(messages.size());
    for (const auto& message : messages) {
        if (message.content.empty())
            continue;
        if (!out.empty() && out.back().role == message.role) {
            auto& content = out.back().content;
            content.insert(content.end(), message.content.begin(), message.content.end());
            continue;
        }
        out.push_back(message);
    }
    return out;
}

std::vector<MemoryRecord> AgentLoop::loadMemories() {
    auto* store = rt.deps().memory;
    if (!store)
        return {};
    const auto wants = [&](std::string_view scope) {
        return std::ranges::find(profile.memoryScopes, scope) != profile.memoryScopes.end();
    };
    std::vector<MemoryScope> scopes;
    if (wants("session"))
        scopes.emplace_back(MemoryScope::Session{runID});
    if (wants("workflow") && workflowID)
        scopes.emplace_back(MemoryScope::Workflow{*workflowID});
    if (wants("agent"))
        scopes.emplace_back(MemoryScope::Agent{profile.id});
    if (wants("user"))
        scopes.emplace_back(MemoryScope::User{});
    return store->memories(scopes);
}

std::optional<AgentRunResult> AgentLoop::prepare() {
    std::error_code ignored;
    std::filesystem::create_directories(artifactsDir, ignored);
    refreshManifests();
    modelInfo = rt.deps().providers.modelInfo(profile.model);
    if (!m_resumeFrom) {
        std::string request = task.objective;
        if (!task.inputs.isNull()) {
            request += "\n\nInputs from earlier steps:\n";
            request += Prompting::wrapUntrusted(task.inputs.serialized(true), "workflow-inputs");
        }
        messages.push_back(LLMMessage::user(std::move(request)));
        emit(RunEvent::Kind::userMessage, task.objective);
        return std::nullopt;
    }
    AgentCheckpoint checkpoint = std::move(*m_resumeFrom);
    m_resumeFrom.reset();
    messages = std::move(checkpoint.messages);
    usage = checkpoint.usage;
    plan = checkpoint.plan;
    records = std::move(checkpoint.toolCalls);
    turn = checkpoint.turn;
    planApproved = checkpoint.planApproved.value_or(checkpoint.plan.has_value());
    if (checkpoint.succeededConsequential)
        succeededConsequential.insert(checkpoint.succeededConsequential->begin(),
                                      checkpoint.succeededConsequential->end());
    reportStatus(RunStatus::recovering);
    if (!checkpoint.inFlightCall)
        return std::nullopt;
    const ToolCall& call = *checkpoint.inFlightCall;
    const auto manifest = manifests.find(call.toolID);
    const bool repeatable = manifest != manifests.end() && manifest->second.idempotent;
    if (m_inFlight == InFlightResolution::treatAsUnknown || repeatable) {
        closeInterruptedTurn(call);
        return std::nullopt;
    }
    errors.push_back(fmt::format("The app stopped while {} was running. Its outcome is unknown and "
                                 "it is not safe to repeat automatically.",
                                 call.toolID));
    return finish(RunStatus::recoveryRequired);
}

AgentRunResult AgentLoop::endStopped(RunControl::StopReason reason) {
    if (reason == RunControl::StopReason::timeout)
        return finish(RunStatus::timedOut);
    if (const std::string message = control.stopMessage(); !message.empty()) {
        errors.push_back(message);
        emit(RunEvent::Kind::log, message, JSONValue::object({{"canceled", true}}));
    }
    return finish(RunStatus::canceled);
}

std::optional<AgentRunResult> AgentLoop::stopOrBudgetEnding() {
    if (const auto reason = control.stopReason())
        return endStopped(*reason);
    if (stop.stop_requested())
        return finish(RunStatus::canceled);
    if (const auto status = budgetStatus())
        return finish(*status);
    return std::nullopt;
}

AgentRunResult AgentLoop::endAfterFailedCall(const std::exception_ptr& error) {
    if (const auto reason = control.stopReason())
        return endStopped(*reason);
    if (stop.stop_requested())
        return finish(RunStatus::canceled);
    const std::string description = describe(error);
    errors.push_back(description);
    emit(RunEvent::Kind::error, description);
    return finish(RunStatus::failed);
}

AgentRunResult AgentLoop::run() {
    if (auto ended = prepare())
        return std::move(*ended);
    reportStatus(RunStatus::running);

    std::shared_ptr<LLMProvider> provider;
    try {
        provider = rt.deps().providers.provider(profile.model.provider);
        if (!provider)
            throw LLMError::missingCredential(profile.model.provider);
    } catch (...) {
        errors.push_back(describe(std::current_exception()));
        return finish(RunStatus::failed);
    }

    std::vector<std::string> delegationTargets;
    if (depth < rt.options().maxDelegationDepth && rt.deps().agents) {
        for (auto& name : rt.deps().agents->profileNames()) {
            if (name != profile.name)
                delegationTargets.push_back(std::move(name));
        }
    }
    internalDefinitions = InternalTool::definitions(!delegationTargets.empty(), delegationTargets);
    systemPrompt = Prompting::system(profile, task, loadMemories(), Date::now());

    while (true) {
        if (auto ended = stopOrBudgetEnding())
            return std::move(*ended);
        for (auto& instruction : control.drainSteering()) {
            messages.push_back(LLMMessage::user(
                "Instruction from the user while you were working: " + instruction.text));
            emit(RunEvent::Kind::userMessage, instruction.text,
                 instruction.id.empty()
                     ? JSONValue(nullptr)
                     : JSONValue::object(
                           {{std::string(RunControl::kInstructionKey), instruction.id}}));
        }
        compactIfNeeded(*provider);
        refreshManifests();
        auto tools = offeredTools();
        ++turn;
        ++usage.turns;

        LLMRequest request{.model = profile.model.model,
                           .system = systemPrompt,
                           .messages = normalized(messages),
                           .tools = std::move(tools),
                           .toolChoice = LLMToolChoice::Auto{},
                           .maxOutputTokens = rt.options().maxOutputTokensPerTurn,
                           .cacheSystemAndTools = true};
        LLMResponse reply;
        try {
            reply = callModel(*provider, request);
        } catch (...) {
            return endAfterFailedCall(std::current_exception());
        }
        account(reply.usage);
        if (!reply.reasoningSummary.empty())
            emit(RunEvent::Kind::reasoningSummary, reply.reasoningSummary);
        LLMMessage assistant{LLMRole::assistant, std::move(reply.content)};
        const std::string text = assistant.text();
        if (!text.empty())
            emit(RunEvent::Kind::assistantText, text);
        messages.push_back(assistant);

        const auto uses = assistant.toolUses();
        if (!uses.empty()) {
            TurnResults results = handle(uses);
            if (results.planRejected)
                return finish(RunStatus::canceled);
            messages.push_back({LLMRole::user, std::move(results.contents)});
            saveCheckpoint(std::nullopt, {});
            if (claimedDone)
                return finish(modelEndingStatus());
            if (results.stopMessage) {
                errors.push_back(*results.stopMessage);
                return finish(RunStatus::failed);
            }
            continue;
        }
        switch (reply.stopReason) {
        case LLMStopReason::maxTokens:
            if (truncationNudges < kMaxTruncationNudges) {
                ++truncationNudges;
                messages.push_back(LLMMessage::user(std::string(kNudge)));
                continue;
            }
            break;
        case LLMStopReason::refusal:
        case LLMStopReason::contentFilter:
            errors.push_back(fmt::format("The model declined to continue ({}).",
                                         enumName(reply.stopReason)));
            finalText = text;
            return finish(RunStatus::failed);
        case LLMStopReason::endTurn:
        case LLMStopReason::toolUse:
        case LLMStopReason::stopSequence:
        case LLMStopReason::other:
            break;
        }
        finalText = text;
        claimedDone = true;
        return finish(modelEndingStatus());
    }
}

} // namespace tarq::agent
