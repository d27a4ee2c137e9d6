// The run side of the studio model: following one run (live through its
// engine handle, or as the store holds it), rebuilding it from the store, and
// starting runs and steering them from the debugger controls.

#include "features/workflow/WorkflowStudioModel.h"
#include "features/workflow/WorkflowStudioRunFollowing.h"

#include "workflow/engine/WorkflowCheckpoint.h"
#include "workflow/engine/WorkflowRun.h"

#include "persistence/TARQStore.h"
#include "services/LiveHub.h"
#include "services/RunManager.h"
#include "services/StoreWorkflowCheckpoints.h"
#include "services/WorkflowService.h"
#include "ui/AppModel.h"
#include "ui/Background.h"

#include "core/Cancellation.h"
#include "core/Coding.h"

#include <QPointer>
#include <QTimer>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <ranges>
#include <set>
#include <stop_token>
#include <utility>

namespace tarq::features::workflow {

using tarq::workflow::StepResult;
using tarq::workflow::StepStatus;
using tarq::workflow::WorkflowOutcome;
using tarq::workflow::WorkflowRunState;

namespace {

// Higher wins when several executions fold into one step.
int precedence(StepStatus status) {
    switch (status) {
    case StepStatus::running:
        return 6;
    case StepStatus::failed:
    case StepStatus::timedOut:
    case StepStatus::notApproved:
    case StepStatus::blockedPermission:
    case StepStatus::budgetExceeded:
    case StepStatus::recoveryRequired:
        return 5;
    case StepStatus::canceled:
        return 4;
    case StepStatus::succeeded:
        return 3;
    case StepStatus::simulated:
        return 2;
    case StepStatus::skipped:
        return 1;
    case StepStatus::pending:
        return 0;
    }
    return 0;
}

// Queued, running, paused, recovering or waiting for an approval.
bool isLiveStatus(RunStatus status) {
    return !isTerminal(status);
}

StepRunInfo defaultEntry(StepStatus status) {
    StepRunInfo entry;
    entry.status = status;
    return entry;
}

// What the store holds of one run; a failed read is nothing held.
struct StoredRun {
    std::optional<RunRecord> record;
    std::optional<RunReceipt> receipt;
    std::map<std::string, StepRunInfo> steps; // from every step event stored
    std::optional<tarq::workflow::WorkflowCheckpoint> checkpoint;
};

// Events are read in pages of this many and folded as they come, so a run of
// any size is read whole without holding all its events at once.
constexpr std::int64_t kEventPage = 2000;

// How often the window is told of a followed run at most: often enough to
// look live, seldom enough that a run of thousands of steps leaves the main
// thread nearly idle (each look at the run passes over every result it has).
constexpr auto kFollowInterval = std::chrono::milliseconds(100);

// Waits until `deadline`; false when a stop came first.
bool sleepUntil(std::chrono::steady_clock::time_point deadline, std::stop_token stop) {
    std::mutex mutex;
    std::condition_variable_any woken;
    std::unique_lock lock(mutex);
    return !woken.wait_until(lock, stop, deadline, [] { return false; }) && !stop.stop_requested();
}

// What a reader thread gathers for the main thread, waiting to be taken.
// put() merges into the waiting value and answers whether nothing was
// waiting before, that is whether a delivery must be posted; the main
// thread's take() empties it.
template <class T> class Mailbox {
public:
    template <class Merge> bool put(Merge merge) {
        std::lock_guard lock(m_mutex);
        const bool wasEmpty = !m_full;
        merge(m_waiting);
        m_full = true;
        return wasEmpty;
    }
    T take() {
        std::lock_guard lock(m_mutex);
        m_full = false;
        return std::exchange(m_waiting, T{});
    }

private:
    std::mutex m_mutex; // guards the two below
    T m_waiting{};
    bool m_full = false;
};

template <class F> auto orNothing(F read) -> decltype(read()) {
    try {
        return read();
    } catch (...) {
        return {};
    }
}

// Folds one stored event into the state of the step it names.
void foldStepEvent(std::map<std::string, StepRunInfo>& entries, const RunEvent& event) {
    if (!event.stepID)
        return;
    if (event.kind == RunEvent::Kind::stepStarted) {
        auto& entry =
            entries.try_emplace(*event.stepID, defaultEntry(StepStatus::pending)).first->second;
        entry.status = StepStatus::running;
        entry.startedAt = event.timestamp;
        entry.endedAt.reset();
    } else if (event.kind == RunEvent::Kind::stepFinished) {
        auto& entry =
            entries.try_emplace(*event.stepID, defaultEntry(StepStatus::pending)).first->second;
        const auto member = [&](std::string_view name) -> const JSONValue* {
            return event.data.find(name);
        };
        if (const auto* status = member("status"); status && status->asString())
            if (const auto named = enumFromName<StepStatus>(*status->asString()))
                entry.status = *named;
        if (const auto* attempts = member("attempts"))
            if (const auto value = attempts->intValue())
                entry.attempts = static_cast<int>(*value);
        const auto text = [&](std::string_view name) -> std::optional<std::string> {
            const auto* value = member(name);
            if (value && value->asString())
                return *value->asString();
            return std::nullopt;
        };
        entry.error = text("error");
        entry.note = text("note");
        entry.endedAt = event.timestamp;
        const auto* duration = member("durationMs");
        if (const auto ms = duration ? duration->intValue() : std::nullopt)
            entry.startedAt = event.timestamp.addingSeconds(-static_cast<double>(*ms) / 1000);
        else if (!entry.startedAt)
            entry.startedAt = event.timestamp;
    }
}

} // namespace

std::string WorkflowStudioModel::stepName(const std::string& key) {
    std::string last;
    for (std::size_t start = 0; start <= key.size();) {
        const std::size_t end = std::min(key.find('/', start), key.size());
        if (end > start)
            last = key.substr(start, end - start);
        start = end + 1;
    }
    return last.empty() ? key : last;
}

std::map<std::string, WorkflowStudioModel::Aggregate>
WorkflowStudioModel::aggregate(const std::map<std::string, StepStatus>& steps) {
    std::map<std::string, Aggregate> result;
    for (const auto& [key, status] : steps) {
        const std::string name = stepName(key);
        const auto found = result.find(name);
        if (found == result.end()) {
            result.emplace(name, Aggregate{status, 1});
            continue;
        }
        if (precedence(found->second.status) < precedence(status))
            found->second.status = status;
        ++found->second.instances;
    }
    return result;
}

// ---- following ----

void WorkflowStudioModel::attach(const std::string& runID, Done done,
                                 std::shared_ptr<tarq::workflow::WorkflowRun> run) {
    detachRun();
    assign(m_activeRunID, std::optional<std::string>(runID), Field::activeRunID);
    if (!run)
        run = m_services.workflows.handle(runID);
    if (run)
        assignAlways(m_runHandle, std::move(run), Field::runHandle);
    const std::uint64_t generation = m_runGeneration;
    // The rebuild reads the record too; the readers start once it is shown.
    refreshRunFromStore([this, runID, generation, done = std::move(done)] {
        if (follows(generation, runID) && m_runHandle)
            startFollowers(runID);
        if (done)
            done();
    });
}

void WorkflowStudioModel::stopFollowers() {
    for (auto& task : m_runTasks)
        task.request_stop();
    // The readers answer a stop at once; joining keeps none of them past the
    // model.
    for (auto& task : m_runTasks)
        if (task.joinable())
            task.join();
    m_runTasks.clear();
}

void WorkflowStudioModel::startFollowers(const std::string& runID) {
    const std::uint64_t generation = m_runGeneration;
    QPointer<QObject> guard(this);

    // One reader looks at the run at most every kFollowInterval and hands
    // the window one delivery: the newest live change of each step, the
    // newest state, and the results read for it. A fast run changes steps
    // far quicker than the window repaints; however many changes come in
    // between, the main thread's queue holds at most one delivery, whose size
    // is bounded by the workflow's steps, not by the changes.
    struct Delivery {
        RunFollowing::Notes notes;
        std::optional<RunFollowing::Look> look;
    };
    auto waiting = std::make_shared<Mailbox<Delivery>>();
    auto updates = std::make_shared<services::Subscription<services::LiveUpdate>>(
        m_services.runs.live().subscribe(runID));
    auto handle = m_runHandle;
    m_runTasks.emplace_back([this, guard, generation, runID, updates, handle,
                             waiting](std::stop_token stop) {
        const auto deliver = [&](RunFollowing::Notes notes, std::optional<RunFollowing::Look> look) {
            const bool post = waiting->put([&](Delivery& held) {
                RunFollowing::merge(held.notes, std::move(notes));
                if (!look)
                    return;
                if (!held.look)
                    held.look = std::move(look);
                else
                    RunFollowing::merge(*held.look, std::move(*look));
            });
            if (!post)
                return;
            ui::postToMainThread(guard, [this, generation, runID, waiting] {
                auto taken = waiting->take();
                if (!follows(generation, runID))
                    return;
                if (!taken.notes.empty()) {
                    auto entries = m_stepInfo;
                    for (const auto& [name, note] : taken.notes) {
                        if (note.startedAt && *note.startedAt != note.at)
                            noteIn(entries, name, StepStatus::running, *note.startedAt);
                        noteIn(entries, name, note.status, note.at);
                    }
                    assign(m_stepInfo, std::move(entries), Field::stepInfo);
                }
                if (taken.look)
                    applyState(std::move(taken.look->state), taken.look->folded,
                               std::move(taken.look->results));
            });
        };
        RunFollowing following;
        RunFollowing::Notes notes;      // since the last look
        std::set<std::string> touched;  // steps the live changes named since the last look
        std::optional<std::int64_t> shownSequence;
        bool liveEnded = false;
        auto nextLook = std::chrono::steady_clock::now();
        try {
            for (;;) {
                // A busy stream hands out what it holds past the deadline too.
                while (!liveEnded && std::chrono::steady_clock::now() < nextLook) {
                    auto update = updates->nextUntil(nextLook, stop);
                    if (!update) {
                        liveEnded = updates->isFinished();
                        break;
                    }
                    if (std::holds_alternative<services::LiveUpdateCases::Finished>(*update)) {
                        liveEnded = true;
                        break;
                    }
                    const auto* step = std::get_if<services::LiveUpdateCases::StepStatus>(&*update);
                    const auto status = step ? enumFromName<StepStatus>(step->status) : std::nullopt;
                    if (!status)
                        continue;
                    const auto name = stepName(step->stepID);
                    RunFollowing::note(notes, name, *status, Date::now());
                    touched.insert(name);
                }
                if (liveEnded && !sleepUntil(nextLook, stop))
                    return;
                // Read before the state, so that the last state read is the final one.
                const bool finished = handle->isFinished();
                std::optional<RunFollowing::Look> look;
                if (finished || shownSequence != handle->stateSequence()) {
                    look = following.look(handle->state(), touched, [&](const std::string& name) {
                        return handle->inspect(name);
                    });
                    shownSequence = look->state.sequence;
                }
                if (look || !notes.empty())
                    deliver(std::exchange(notes, {}), std::move(look));
                touched.clear();
                if (finished)
                    break;
                nextLook = std::chrono::steady_clock::now() + kFollowInterval;
            }
        } catch (const CancellationError&) {
            return; // no longer followed: nothing of the outcome is applied
        }
        auto finished = std::make_shared<Finished>(Finished::of(handle->outcome()));
        // Posted after any waiting delivery, so the outcome is applied last.
        ui::postToMainThread(guard, [this, generation, runID, finished] {
            if (follows(generation, runID))
                finish(std::move(*finished));
        });
    });
    Q_EMIT changed(Field::runTasks);
}

void WorkflowStudioModel::replaceRunState(std::optional<WorkflowRunState> state) {
    // Every publication raises the sequence: most states differ there, and
    // are not compared instance by instance.
    const bool same =
        m_runState.has_value() == state.has_value() &&
        (!state || (m_runState->sequence == state->sequence && *m_runState == *state));
    if (!same)
        std::swap(m_runState, state);
    if (state)
        ui::releaseInBackground(std::move(state));
    if (!same)
        Q_EMIT changed(Field::runState);
}

void WorkflowStudioModel::applyState(WorkflowRunState state,
                                     const std::map<std::string, Aggregate>& folded,
                                     std::map<std::string, StepResult> results) {
    replaceRunState(std::move(state));
    const Date now = Date::now();
    std::optional<std::map<std::string, StepRunInfo>> entries; // copied at the first change
    for (const auto& [name, fold] : folded) {
        const auto result = results.find(name);
        const auto held = m_stepInfo.find(name);
        // An entry that already shows this fold, with no new result, would
        // not change.
        if (result == results.end() && held != m_stepInfo.end() &&
            held->second.status == fold.status && held->second.instances == fold.instances)
            continue;
        if (!entries)
            entries = m_stepInfo;
        noteIn(*entries, name, fold.status, now);
        (*entries)[name].instances = fold.instances;
        if (result != results.end())
            fillIn(*entries, name, std::move(result->second));
    }
    if (entries)
        assign(m_stepInfo, std::move(*entries), Field::stepInfo);
    if ((m_runState->status == RunStatus::paused || !m_runState->pausedAt.empty()) && m_runHandle)
        assign(m_runVariables, m_runHandle->variables(), Field::runVariables);
}

void WorkflowStudioModel::noteIn(std::map<std::string, StepRunInfo>& entries,
                                 const std::string& step, StepStatus status, Date at) const {
    const auto found = entries.find(step);
    StepRunInfo entry = found == entries.end() ? defaultEntry(status) : found->second;
    if (status == StepStatus::running) {
        if (entry.status != StepStatus::running || !entry.startedAt) {
            entry.startedAt = at;
            entry.endedAt.reset();
        }
    } else if (tarq::workflow::isTerminal(status)) {
        if (!entry.endedAt || entry.status == StepStatus::running) {
            entry.endedAt = at;
            if (!entry.startedAt)
                entry.startedAt = at;
        }
    }
    entry.status = status;
    entries.insert_or_assign(step, std::move(entry));
}

void WorkflowStudioModel::note(const std::string& step, StepStatus status, Date at) {
    auto entries = m_stepInfo;
    noteIn(entries, step, status, at);
    assign(m_stepInfo, std::move(entries), Field::stepInfo);
}

void WorkflowStudioModel::fillIn(std::map<std::string, StepRunInfo>& entries,
                                 const std::string& step, StepResult result) {
    const auto found = entries.find(step);
    StepRunInfo entry = found == entries.end() ? defaultEntry(result.status) : found->second;
    entry.attempts = static_cast<int>(result.attempts);
    entry.error = std::move(result.error);
    entry.note = std::move(result.note);
    entry.output = StepOutput(std::move(result.output));
    if (result.startedAt)
        entry.startedAt = result.startedAt;
    if (result.endedAt)
        entry.endedAt = result.endedAt;
    entries.insert_or_assign(step, std::move(entry));
}

void WorkflowStudioModel::fill(const std::string& step, const StepResult& result) {
    auto entries = m_stepInfo;
    fillIn(entries, step, result);
    assign(m_stepInfo, std::move(entries), Field::stepInfo);
}

std::vector<std::string> WorkflowStudioModel::outcomeErrors(const WorkflowOutcome& outcome) {
    std::vector<std::string> errors = outcome.errors;
    const auto named = [&](const std::string& stepID) {
        const std::string mention = "step '" + stepID + "' ";
        return std::ranges::any_of(errors, [&](const std::string& line) {
            return line.find(mention) != std::string::npos;
        });
    };
    for (const auto& result : outcome.steps) {
        // Nested results reach the run through their container's failure; a
        // stop's cancellations are the stop's, said once.
        const bool fault = result.status == StepStatus::failed ||
                           result.status == StepStatus::timedOut ||
                           result.status == StepStatus::notApproved ||
                           result.status == StepStatus::blockedPermission ||
                           result.status == StepStatus::budgetExceeded;
        if (result.stepID.empty() || result.key != result.stepID || !fault || result.continued ||
            result.handledBy || named(result.stepID))
            continue;
        errors.push_back(fmt::format("step '{}' {}: {}", result.stepID,
                                     tarq::workflow::rawValue(result.status),
                                     result.error.value_or("no detail")));
    }
    return errors;
}

WorkflowStudioModel::Finished WorkflowStudioModel::Finished::of(WorkflowOutcome outcome) {
    Finished finished;
    std::map<std::string, StepStatus> byKey;
    for (const auto& result : outcome.steps)
        if (!result.stepID.empty())
            byKey.insert_or_assign(result.key, result.status);
    finished.folded = aggregate(byKey);
    // A step's newest result is its last in the list.
    for (const auto& result : outcome.steps | std::views::reverse)
        if (finished.folded.contains(result.stepID))
            finished.results.try_emplace(result.stepID, result);
    finished.outcome = std::move(outcome);
    return finished;
}

void WorkflowStudioModel::finish(Finished finished) {
    auto entries = m_stepInfo;
    for (const auto& [name, folded] : finished.folded) {
        auto& entry = entries.try_emplace(name, defaultEntry(folded.status)).first->second;
        entry.status = folded.status;
        entry.instances = folded.instances;
        if (const auto result = finished.results.find(name); result != finished.results.end())
            fillIn(entries, name, std::move(result->second));
    }
    // The outcome (a result per item of a long loop) is moved, never copied,
    // and what it replaces is freed off the main thread.
    const std::string runID = finished.outcome.runID;
    const RunStatus status = finished.outcome.status;
    ui::releaseInBackground(std::exchange(m_runOutcome, std::move(finished.outcome)));
    Q_EMIT changed(Field::runOutcome);
    assign(m_stepInfo, std::move(entries), Field::stepInfo);
    assign(m_runVariables, {}, Field::runVariables);

    struct Ended {
        std::optional<RunRecord> record;
        std::optional<RunReceipt> receipt;
    };
    const std::uint64_t generation = m_runGeneration;
    auto& runs = m_services.runs;
    auto& store = m_services.store;
    // Waiting for the run manager's final record blocks: off the main thread.
    ui::runInBackground<Ended>(
        this,
        [&runs, &store, runID] {
            return Ended{orNothing([&] { return runs.wait(runID); }),
                         orNothing([&] { return store.receipt(runID); })};
        },
        [this, generation, runID, status](auto ended) {
            if (!follows(generation, runID))
                return;
            if (ended && ended->record)
                assign(m_runRecord, std::move(ended->record), Field::runRecord);
            assign(m_runReceipt, ended ? std::move(ended->receipt) : std::nullopt,
                   Field::runReceipt);
            if (m_runHandle) {
                // The run holds every result it made: freed off the main thread.
                ui::releaseInBackground(std::exchange(m_runHandle, {}));
                Q_EMIT changed(Field::runHandle);
            }
            if (m_runState && (m_runState->status != status || !m_runState->pausedAt.empty() ||
                               !m_runState->running.empty())) {
                m_runState->status = status;
                m_runState->pausedAt.clear();
                m_runState->pausedItems.clear();
                m_runState->running.clear();
                Q_EMIT changed(Field::runState);
            }
        });
}

void WorkflowStudioModel::detachRun() {
    ++m_runGeneration;
    const bool hadTasks = !m_runTasks.empty();
    stopFollowers();
    if (hadTasks)
        Q_EMIT changed(Field::runTasks);
    assign(m_activeRunID, std::optional<std::string>(), Field::activeRunID);
    assign(m_runRecord, std::optional<RunRecord>(), Field::runRecord);
    replaceRunState(std::nullopt);
    assign(m_stepInfo, {}, Field::stepInfo);
    if (m_runOutcome) {
        ui::releaseInBackground(std::exchange(m_runOutcome, std::nullopt));
        Q_EMIT changed(Field::runOutcome);
    }
    assign(m_runReceipt, std::optional<RunReceipt>(), Field::runReceipt);
    assign(m_runVariables, {}, Field::runVariables);
    if (m_runHandle) {
        ui::releaseInBackground(std::exchange(m_runHandle, {}));
        Q_EMIT changed(Field::runHandle);
    }
}

void WorkflowStudioModel::adoptLatestRun(Done done) {
    if (!m_workflowID || m_activeRunID) {
        if (done)
            done();
        return;
    }
    const std::string workflowID = *m_workflowID;
    const std::optional<std::string> selected = app().selectedRunID();
    auto& store = m_services.store;
    ui::runInBackground<std::optional<std::string>>(
        this,
        [&store, workflowID, selected]() -> std::optional<std::string> {
            if (selected) {
                const auto record = orNothing([&] { return store.run(*selected); });
                if (record && record->workflowID == workflowID)
                    return selected;
            }
            const auto newest = store.runs(1, 0, std::nullopt, workflowID);
            if (newest.empty())
                return std::nullopt;
            return newest.front().id;
        },
        [this, workflowID, done = std::move(done)](auto found) mutable {
            // Another workflow opened, or a run followed, meanwhile: stay.
            if (found && *found && m_workflowID == workflowID && !m_activeRunID) {
                attach(**found, std::move(done));
                return;
            }
            if (done)
                done();
        });
}

// ---- rebuilt from the store ----

void WorkflowStudioModel::refreshRunFromStore(Done done) {
    if (!m_activeRunID) {
        if (done)
            done();
        return;
    }
    const std::string runID = *m_activeRunID;
    const std::uint64_t generation = m_runGeneration;
    auto& store = m_services.store;
    const auto rebuildFrom = [this, runID](StoredRun& stored) {
        if (stored.record)
            assign(m_runRecord, std::move(stored.record), Field::runRecord);
        assign(m_runReceipt, std::move(stored.receipt), Field::runReceipt);

        std::map<std::string, StepRunInfo> entries = std::move(stored.steps);

        // Steps of a run that no longer goes on never finish: show them canceled.
        if (!m_runRecord || !isLiveStatus(m_runRecord->status)) {
            const std::optional<Date> ended =
                m_runRecord ? m_runRecord->endedAt : std::optional<Date>();
            for (auto& [step, entry] : entries)
                if (entry.status == StepStatus::running) {
                    entry.status = StepStatus::canceled;
                    entry.endedAt = ended;
                }
        }
        if (stored.checkpoint)
            for (const auto& [key, result] : stored.checkpoint->results)
                if (const auto found = entries.find(result.stepID);
                    found != entries.end() && !result.output.isNull())
                    found->second.output = StepOutput(result.output);
        if (m_runOutcome && m_runOutcome->runID == runID)
            for (const auto& result : m_runOutcome->steps)
                if (const auto found = entries.find(result.stepID); found != entries.end())
                    found->second.output = StepOutput(result.output);

        if (m_runHandle) {
            auto merged = m_stepInfo;
            for (auto& [step, entry] : entries)
                merged.try_emplace(step, std::move(entry));
            entries = std::move(merged);
        }
        assign(m_stepInfo, std::move(entries), Field::stepInfo);
    };
    ui::runInBackground<StoredRun>(
        this,
        [&store, runID] {
            StoredRun stored;
            stored.record = orNothing([&] { return store.run(runID); });
            stored.receipt = orNothing([&] { return store.receipt(runID); });
            // Every event, however many: a step whose end lies past a bounded read would
            // read as running, and then be drawn canceled.
            for (std::int64_t after = 0;;) {
                const auto page = orNothing([&] { return store.events(runID, after, kEventPage); });
                for (const auto& event : page)
                    foldStepEvent(stored.steps, event);
                if (static_cast<std::int64_t>(page.size()) < kEventPage)
                    break;
                after = page.back().seq;
            }
            // The stored document with the changes written since: the document
            // alone can be behind.
            stored.checkpoint = services::StoreWorkflowCheckpoints(store).latest(runID);
            return stored;
        },
        [this, runID, generation, rebuildFrom, done = std::move(done)](auto stored) {
            // A rebuild for a run no longer followed writes nothing.
            if (stored && follows(generation, runID))
                rebuildFrom(*stored);
            if (done)
                done();
        });
}

// ---- getters ----

std::optional<RunStatus> WorkflowStudioModel::runStatus() const {
    if (m_runOutcome)
        return m_runOutcome->status;
    if (m_runState)
        return m_runState->status;
    if (m_runRecord)
        return m_runRecord->status;
    return std::nullopt;
}

bool WorkflowStudioModel::runIsLive() const {
    if (m_runState)
        return isLiveStatus(m_runState->status);
    if (m_runRecord && isLiveStatus(m_runRecord->status))
        return m_runHandle != nullptr;
    return false;
}

bool WorkflowStudioModel::runIsDry() const {
    if (m_runOutcome)
        return m_runOutcome->dryRun;
    if (m_runRecord)
        return m_runRecord->title.ends_with("(dry run)");
    return m_runKind == RunKind::dryRun;
}

bool WorkflowStudioModel::runIsPaused() const {
    if (!runIsLive() || !m_runState)
        return false;
    return m_runState->status == RunStatus::paused || !m_runState->pausedAt.empty() ||
           m_runState->pauseRequested;
}

bool WorkflowStudioModel::isWaitingApproval(const std::string& stepID) const {
    if (!m_activeRunID)
        return false;
    const auto entry = m_stepInfo.find(stepID);
    if (entry == m_stepInfo.end() || entry->second.status != StepStatus::running)
        return false;
    for (const auto& request : app().pendingApprovals()) {
        if (request.access.runID != *m_activeRunID)
            continue;
        const auto* step = request.access.argumentsPreview.find("step");
        if (step && step->asString() && *step->asString() == stepID)
            return true;
    }
    return m_runState && m_runState->status == RunStatus::waitingApproval;
}

// ---- starting runs ----

void WorkflowStudioModel::requestRun(RunKind kind, bool alwaysReview, Done done) {
    if (!m_workflowID || m_isStartingRun) {
        if (done)
            done();
        return;
    }
    assign(m_isStartingRun, true, Field::isStartingRun);
    auto finish = [this, done = std::move(done)] {
        assign(m_isStartingRun, false, Field::isStartingRun);
        if (done)
            done();
    };
    auto review = [this, kind, alwaysReview, finish]() mutable {
        if (!m_workflowID) {
            finish();
            return;
        }
        auto& service = m_services.workflows;
        ui::runInBackground<services::PermissionReview>(
            this, [&service, id = *m_workflowID] { return service.permissionReview(id, {}); },
            [this, kind, alwaysReview, finish](auto review) mutable {
                // A failed review (a required parameter without a default)
                // shows in the sheet, where the value can be given.
                if (!review || !review->accepted || alwaysReview) {
                    setRunRequest(kind);
                    finish();
                    return;
                }
                start(kind, {}, std::nullopt, false,
                      [finish](std::optional<std::string>) mutable { finish(); });
            });
    };
    if (!isDirty()) {
        review();
        return;
    }
    save(false, [review, finish](bool saved) mutable {
        if (saved)
            review();
        else
            finish();
    });
}

void WorkflowStudioModel::start(RunKind kind, const JSONValue::Object& parameters,
                                const std::optional<ShownReview>& shown, bool accept,
                                StartDone done) {
    const auto answer = [done](std::optional<std::string> id) {
        if (done)
            done(std::move(id));
    };
    if (!m_workflowID || (accept && !shown)) {
        answer(std::nullopt);
        return;
    }
    services::WorkflowRunRequest request(*m_workflowID);
    if (shown)
        request.version = shown->version;
    request.parameters = parameters;
    request.mode = app().settings().defaultMode;
    request.dryRun = kind == RunKind::dryRun;
    request.trigger = kind == RunKind::debug ? "debug" : "manual";
    // The person is here: without an acceptance each uncovered call asks.
    request.canAsk = true;
    if (kind == RunKind::debug) {
        request.breakpoints = m_breakpoints;
        request.startPaused = true;
    }
    m_startFailure.reset();
    auto& service = m_services.workflows;
    ui::runInBackground<services::WorkflowService::StartedRun>(
        this,
        [&service, request, accept, digest = shown ? shown->digest : std::string(),
         root = app().services().paths().root] {
            // Only what the person saw is accepted: the service refuses a
            // digest that no longer matches.
            return ui::attempting(
                persistence::WriteAttempt::run,
                [&] {
                    if (!accept)
                        return service.start(request);
                    service.acceptPermissions(request.workflowID, request.parameters, digest);
                    try {
                        return service.start(request);
                    } catch (const std::exception&) {
                        // The acceptance stays: the next Run starts without the review.
                        throw persistence::PartialWrite("the permissions were accepted",
                                                        "the run did not start");
                    }
                },
                root);
        },
        [this, kind, answer](auto started) {
            if (!started) {
                // The review sheet, when open, says it on top; a banner behind
                // the sheet would be cut off by it.
                m_startFailure = started.error();
                if (!m_runRequest)
                    app().report(started.error());
                answer(std::nullopt);
                return;
            }
            m_startFailure.reset();
            app().runStarted();
            assign(m_runKind, kind, Field::runKind);
            const std::string runID = started->id;
            // The run may have ended already; its own handle still gives its outcome.
            attach(
                runID,
                [this, runID, answer] {
                    setShowDrawer(true);
                    answer(runID);
                },
                std::move(started->run));
        });
}

// ---- the debugger ----

std::optional<std::string> WorkflowStudioModel::setVariable(const std::string& name,
                                                            std::string_view text) {
    // An ended run's handle lingers until its final record is read.
    if (!m_runHandle || m_runOutcome)
        return tr("The run is not active any more.").toStdString();
    // The run holds its lock only briefly.
    m_runHandle->setVariable(name, ArgumentForm::parseLoose(text));
    assign(m_runVariables, m_runHandle->variables(), Field::runVariables);
    return std::nullopt;
}

namespace {
// Handed to the run after this event; the state it publishes comes back
// through the state follower.
void sendLater(QObject* context, std::shared_ptr<tarq::workflow::WorkflowRun> handle,
               void (tarq::workflow::WorkflowRun::*command)()) {
    if (!handle)
        return;
    QTimer::singleShot(0, context,
                       [handle = std::move(handle), command] { ((*handle).*command)(); });
}
} // namespace

void WorkflowStudioModel::pauseRun() {
    sendLater(this, m_runHandle, &tarq::workflow::WorkflowRun::pause);
}
void WorkflowStudioModel::resumeRun() {
    sendLater(this, m_runHandle, &tarq::workflow::WorkflowRun::resume);
}
void WorkflowStudioModel::stepOver() {
    sendLater(this, m_runHandle, &tarq::workflow::WorkflowRun::stepOver);
}

} // namespace tarq::features::workflow
