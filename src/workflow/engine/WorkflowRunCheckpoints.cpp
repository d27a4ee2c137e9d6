// Checkpoints of a run, its restore from one, and the expression context of a
// scope, which reads the same state.

#include "workflow/engine/WorkflowRun.h"

#include "core/Log.h"
#include "core/Redactor.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <ranges>

namespace tarq::workflow {

namespace {

bool isKeptOnResume(const StepResult& result)
{
    return isSuccess(result.status) || result.continued;
}

void saveWithoutThrowing(WorkflowCheckpointStoring& store, const WorkflowCheckpoint& checkpoint)
{
    try {
        store.save(checkpoint);
    } catch (const std::exception& error) {
        Logger("workflow").error("checkpoint {} of run {} was not kept: {}", checkpoint.sequence,
                                 checkpoint.runID, error.what());
    }
}

bool saveChangeWithoutThrowing(WorkflowCheckpointStoring& store,
                               const WorkflowCheckpointChange& change)
{
    try {
        return store.saveChange(change);
    } catch (const std::exception& error) {
        Logger("workflow").error("checkpoint {} of run {} was not kept: {}", change.sequence,
                                 change.runID, error.what());
        return false;
    }
}

// The change with the step's events in one write. A store that throws has
// written neither, so the events still go to the sink.
bool saveChangeWithoutThrowing(WorkflowCheckpointStoring& store, RunEventSink& sink,
                               const WorkflowCheckpointChange& change,
                               const std::vector<RunEvent>& events)
{
    try {
        return store.saveChange(change, events);
    } catch (const std::exception& error) {
        Logger("workflow").error("checkpoint {} of run {} was not kept: {}", change.sequence,
                                 change.runID, error.what());
    }
    for (const auto& event : events)
        sink.emit(event);
    return false;
}

} // namespace

void WorkflowRun::saveCheckpoint(std::optional<std::string> stepID, bool announce, bool keepWhole)
{
    std::lock_guard writing(m_checkpointWriteMutex);
    std::int64_t sequence = 0;
    std::optional<WorkflowCheckpoint> whole;
    std::optional<WorkflowCheckpointChange> change;
    {
        std::lock_guard lock(m_mutex);
        sequence = ++m_checkpointSequence;
        // The first checkpoint this object writes is whole: after a restore
        // the stored one no longer matches the run's state.
        if (!m_changes.base || keepWhole)
            whole = checkpointLocked(sequence);
        if (m_changes.base)
            change = checkpointChangeLocked(sequence);
        checkpointWrittenLocked(sequence);
    }
    // A step's events are emitted before its result enters the state taken
    // above; they must be stored before the checkpoint that records the step,
    // or a crash in between would lose them for good (a resumed run does not
    // repeat the step).
    bool saved = false;
    const auto announcement = [&] { return JSONValue::object({{"sequence", sequence}}); };
    if (change && m_deps.events && m_deps.checkpoints->keepsEventsOf(*m_deps.events)) {
        // One write for both, so the events cannot be lost ahead of it either;
        // the announcement rides along rather than costing a write of its own.
        m_events.flushInto([&](const std::vector<RunEvent>& events) {
            std::vector<RunEvent> written = events;
            if (announce)
                written.push_back(RunEvent{.id = randomUUIDString(),
                                           .runID = m_runID,
                                           .seq = 0,
                                           .timestamp = m_deps.clock->now(),
                                           .kind = RunEvent::Kind::checkpoint,
                                           .stepID = stepID,
                                           .text = fmt::format("checkpoint {}", sequence),
                                           .data = announcement()}
                                      .redacted(Redactor::shared()));
            saved = saveChangeWithoutThrowing(*m_deps.checkpoints, *m_deps.events, *change,
                                              written);
        });
        // Whatever became of the change, the announcement was written or emitted.
        announce = false;
    } else {
        m_events.flush();
        if (change)
            saved = saveChangeWithoutThrowing(*m_deps.checkpoints, *change);
    }
    if (change && !saved) {
        // The store did not hold the change's base: write the state as it
        // is now, which also covers anything changed meanwhile.
        std::lock_guard lock(m_mutex);
        whole = checkpointLocked(sequence);
        checkpointWrittenLocked(sequence);
    }
    if (!saved)
        saveWithoutThrowing(*m_deps.checkpoints, *whole);
    if (keepWhole) {
        std::lock_guard lock(m_mutex);
        m_lastCheckpoint = std::move(whole);
    }
    if (announce)
        emitEvent(RunEvent::Kind::checkpoint, std::move(stepID),
                  fmt::format("checkpoint {}", sequence), announcement());
}

bool WorkflowRun::writesAheadLocked(bool idempotent, bool container) const
{
    return !idempotent || container || !m_changes.base || !m_deps.events
        || !m_deps.checkpoints->keepsEventsOf(*m_deps.events);
}

void WorkflowRun::skipCheckpoint()
{
    std::lock_guard writing(m_checkpointWriteMutex);
    std::lock_guard lock(m_mutex);
    ++m_checkpointSequence;
}

WorkflowCheckpoint WorkflowRun::checkpointLocked(std::int64_t sequence) const
{
    WorkflowCheckpoint checkpoint;
    checkpoint.runID = m_runID;
    checkpoint.workflowID = m_workflowID;
    checkpoint.sequence = sequence;
    checkpoint.savedAt = m_deps.clock->now();
    checkpoint.document = *m_document;
    const auto root = m_frames.find("");
    checkpoint.parameters = root == m_frames.end() ? m_options.parameters : root->second.params;
    checkpoint.dryRun = m_options.dryRun;
    checkpoint.mode = m_options.mode;
    for (const auto& [frameID, frame] : m_frames)
        checkpoint.variables.emplace(frameID, frame.vars);
    checkpoint.results = m_results;
    checkpoint.containerState = m_containerState;
    for (const auto& marker : m_inFlight | std::views::values)
        checkpoint.inFlight.push_back(marker);
    checkpoint.usage = m_usage;
    checkpoint.artifacts = m_artifacts;
    checkpoint.verifications = m_verifications;
    checkpoint.outputs = m_frameOutputs;
    checkpoint.startedAt = m_startedAt;
    return checkpoint;
}

WorkflowCheckpointChange WorkflowRun::checkpointChangeLocked(std::int64_t sequence) const
{
    WorkflowCheckpointChange change;
    change.runID = m_runID;
    change.baseSequence = *m_changes.base;
    change.sequence = sequence;
    change.savedAt = m_deps.clock->now();
    if (m_changes.parameters) {
        const auto root = m_frames.find("");
        change.parameters = root == m_frames.end() ? m_options.parameters : root->second.params;
    }
    for (const auto& frameID : m_changes.variables) {
        if (const auto frame = m_frames.find(frameID); frame != m_frames.end())
            change.variables.emplace(frameID, frame->second.vars);
    }
    for (const auto& key : m_changes.results)
        change.results.push_back(m_results.at(key));
    for (const auto& key : m_changes.containerState) {
        if (const auto value = m_containerState.find(key); value != m_containerState.end())
            change.containerState.insert_or_assign(key, value->second);
        else
            change.containerStateRemoved.push_back(key);
    }
    for (const auto& key : m_changes.inFlight) {
        if (const auto marker = m_inFlight.find(key); marker != m_inFlight.end())
            change.inFlightSet.push_back(marker->second);
        else
            change.inFlightCleared.push_back(key);
    }
    change.usage = m_usage;
    change.artifactsAdded.assign(m_artifacts.begin() + m_changes.artifactsWritten,
                                 m_artifacts.end());
    change.verificationsAdded.assign(m_verifications.begin() + m_changes.verificationsWritten,
                                     m_verifications.end());
    for (const auto& frameID : m_changes.outputs) {
        if (const auto outputs = m_frameOutputs.find(frameID); outputs != m_frameOutputs.end())
            change.outputs.emplace(frameID, outputs->second);
    }
    return change;
}

void WorkflowRun::checkpointWrittenLocked(std::int64_t sequence)
{
    m_changes = CheckpointChanges{};
    m_changes.base = sequence;
    m_changes.artifactsWritten = m_artifacts.size();
    m_changes.verificationsWritten = m_verifications.size();
}

bool WorkflowRun::restore(const WorkflowCheckpoint& checkpoint)
{
    std::lock_guard lock(m_mutex);
    m_restoredVariables = checkpoint.variables;
    m_containerState = checkpoint.containerState;
    m_usage = checkpoint.usage;
    m_artifacts = checkpoint.artifacts;
    m_verifications = checkpoint.verifications;
    m_frameOutputs = checkpoint.outputs;
    m_checkpointSequence = checkpoint.sequence;

    std::vector<const StepResult*> kept;
    for (const auto& result : checkpoint.results | std::views::values) {
        if (isKeptOnResume(result))
            kept.push_back(&result);
    }
    // In the order they ended, so the outcome lists them as they completed.
    const auto endedAt = [](const StepResult* result) {
        return result->endedAt ? result->endedAt->referenceSeconds()
                               : -std::numeric_limits<double>::infinity();
    };
    std::ranges::sort(kept, [&](const StepResult* left, const StepResult* right) {
        if (endedAt(left) != endedAt(right))
            return endedAt(left) < endedAt(right);
        return left->key < right->key;
    });
    for (const auto* result : kept)
        storeLocked(*result);
    m_anyContinued = std::ranges::any_of(kept, &StepResult::continued);

    auto markers = checkpoint.inFlight;
    std::ranges::sort(markers, {}, &InFlightStep::key);
    std::vector<InFlightStep> unresolved;
    for (const auto& marker : markers) {
        if (m_results.contains(marker.key) || marker.isContainer)
            continue;
        if (const auto resolution = m_options.inFlightResolutions.find(marker.key);
            resolution != m_options.inFlightResolutions.end()) {
            if (const auto* done = std::get_if<InFlightResolution::MarkSucceeded>(
                    &resolution->second.value)) {
                const auto now = m_deps.clock->now();
                storeLocked(StepResult{marker.key, marker.stepID, marker.kind,
                                       StepStatus::succeeded, done->output, 1, now, now, {}, {}, {},
                                       false, "marked as succeeded by the operator during recovery"});
            }
            continue;
        }
        if (!marker.idempotent)
            unresolved.push_back(marker);
    }
    // With nothing kept there is nothing to say about steps.
    emitEvent(RunEvent::Kind::log, std::nullopt,
              kept.empty() ? fmt::format("resumed from checkpoint {}", checkpoint.sequence)
              : kept.size() == 1
                  ? fmt::format("resumed from checkpoint {}: 1 completed step will not run again",
                                checkpoint.sequence)
                  : fmt::format("resumed from checkpoint {}: {} completed steps will not run again",
                                checkpoint.sequence, kept.size()));
    if (unresolved.empty())
        return false;
    for (const auto& marker : unresolved) {
        auto detail = fmt::format("step '{}' was running when the previous process stopped and is "
                                  "not idempotent; it was not run again",
                                  marker.stepID);
        m_errors.push_back(fmt::format("{}. Check its effect, then resume with a resolution (rerun "
                                       "or markSucceeded) for key '{}'.",
                                       detail, marker.key));
        storeLocked(StepResult{marker.key, marker.stepID, marker.kind, StepStatus::recoveryRequired,
                               {}, 0, {}, {}, std::move(detail), "recovery_required", {}, false,
                               {}});
    }
    m_lastCheckpoint = checkpoint;
    return true;
}

ExpressionContext WorkflowRun::context(const Scope& scope) const
{
    std::lock_guard lock(m_mutex);
    return contextLocked(scope);
}

ExpressionContext WorkflowRun::contextLocked(const Scope& scope) const
{
    auto context = ExpressionContext::withEnvironment(m_environment, m_deps.clock->now().timePoint(),
                                                      m_timeZone);
    // Outermost first, so a step of an inner scope hides one of the same id.
    for (const auto& prefix : scope.chain | std::views::reverse) {
        if (const auto views = m_views.find(prefix); views != m_views.end()) {
            for (const auto& [stepID, stepView] : views->second)
                context.steps.insert_or_assign(stepID, stepView);
        }
    }
    if (const auto frame = m_frames.find(scope.frame); frame != m_frames.end()) {
        context.params = frame->second.params;
        context.vars = frame->second.vars;
    }
    context.locals = scope.locals;
    return context;
}

void WorkflowRun::setInFlightLocked(InFlightStep marker)
{
    m_changes.inFlight.insert(marker.key);
    auto key = marker.key;
    m_inFlight.insert_or_assign(std::move(key), std::move(marker));
}

void WorkflowRun::clearInFlightLocked(const std::string& key)
{
    if (m_inFlight.erase(key) != 0)
        m_changes.inFlight.insert(key);
}

void WorkflowRun::setVariableLocked(const std::string& frame, const std::string& name,
                                    JSONValue value)
{
    const auto found = m_frames.find(frame);
    if (found == m_frames.end())
        return;
    found->second.vars.insert_or_assign(name, std::move(value));
    m_changes.variables.insert(frame);
    if (const auto unknown = m_unknownVariables.find(frame); unknown != m_unknownVariables.end())
        unknown->second.erase(name);
}

void WorkflowRun::setFrameOutputLocked(const std::string& frame, const std::string& name,
                                       JSONValue value)
{
    m_frameOutputs[frame].insert_or_assign(name, std::move(value));
    m_changes.outputs.insert(frame);
}

void WorkflowRun::setContainerStateLocked(const std::string& key, std::optional<JSONValue> value)
{
    if (value)
        m_containerState.insert_or_assign(key, std::move(*value));
    else
        m_containerState.erase(key);
    m_changes.containerState.insert(key);
}

} // namespace tarq::workflow
