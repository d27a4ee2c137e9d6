// A workflow run whose process is killed at chosen points and resumed by a
// new process from what the store kept: the real store (checkpoints, events,
// run records, grants), the real tool executor and policy engine, the engine.

#include "services/StoreWorkflowCheckpoints.h"

#include "services/tests/ServicePrinters.h"

#include "workflow/document/DocumentDecoder.h"
#include "workflow/engine/WorkflowEngine.h"
#include "workflow/document/YAMLParser.h"

#include "tools/ToolExecutor.h"
#include "tools/ToolRegistry.h"

#include "security/PolicyEngine.h"

#include "persistence/TARQStore.h"

#include "platform/InMemorySignal.h"

#include "core/UUID.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <signal.h>
#include <unistd.h>

namespace tarq::services {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using persistence::TARQStore;
using workflow::InFlightResolution;
using workflow::StepStatus;
using workflow::WorkflowOutcome;

constexpr const char* kRunID = "crash-run";
// The child's data folder: the store, the ledger and the files that steer the tools.
constexpr const char* kFolderVariable = "TARQ_CRASH_FOLDER";
// A fresh run pauses before its first step ("start") or at a breakpoint (a step id).
constexpr const char* kPauseVariable = "TARQ_CRASH_PAUSE";
// Set to resume the run; may carry a resolution: "rerun:<key>" or "markSucceeded:<key>".
constexpr const char* kResumeVariable = "TARQ_CRASH_RESUME";
// A step id: the process kills itself once a stored checkpoint records that step.
constexpr const char* kKillAfterVariable = "TARQ_CRASH_KILL_AFTER";
// Set: the process kills itself the moment the engine has removed the checkpoint
// of the run that succeeded.
constexpr const char* kKillAtEndVariable = "TARQ_CRASH_KILL_AT_END";

constexpr std::string_view kDocument = R"(apiVersion: tarqsys/v1
kind: Automation
metadata: {id: crash-flow, name: Crash flow}
spec:
  steps:
    - {id: first, tool: crash.record, with: {line: first}}
    - {id: slow, tool: crash.touch, needs: [first], with: {line: slow}}
    - {id: third, tool: crash.record, needs: [slow], with: {line: third}}
    - {id: last, tool: crash.touch, needs: [third], with: {line: last}}
)";
const std::vector<std::string> kSteps{"first", "slow", "third", "last"};

workflow::WorkflowDocument crashDocument() {
    workflow::YAMLParser parser(kDocument);
    workflow::DocumentDecoder decoder;
    return decoder.decode(parser.parseDocument()).value();
}

std::string readFile(const fs::path& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

bool recordsSuccess(const workflow::WorkflowCheckpoint& checkpoint, const std::string& stepID) {
    return std::ranges::any_of(checkpoint.results, [&](const auto& entry) {
        return entry.second.stepID == stepID && entry.second.status == StepStatus::succeeded;
    });
}

void appendLine(const fs::path& path, const std::string& line) {
    std::ofstream(path, std::ios::app) << line << '\n';
}

// Appends its "line" to the ledger of its folder, one line per execution, so
// a test counts how often each step acted. While a file "hold-<line>" exists
// it stops "before" or "after" writing (as the file says), having noted the
// stop in "holding", until the file goes or the call is stopped.
class LedgerTool final : public TARQTool {
public:
    LedgerTool(std::string identifier, bool idempotent, fs::path folder)
        : m_folder(std::move(folder)) {
        m_manifest.identifier = std::move(identifier);
        m_manifest.name = "Ledger line";
        m_manifest.version = "1.0.0";
        m_manifest.summary = "Appends a line to the ledger.";
        m_manifest.family = "crash";
        m_manifest.inputSchema =
            JSONSchema::object({{"line", JSONSchema::string()}}, {"line"}, false);
        m_manifest.sideEffect = SideEffect::write;
        m_manifest.defaultTier = ApprovalTier::reversibleWrite;
        m_manifest.defaultTimeoutSeconds = 600;
        m_manifest.idempotent = idempotent;
    }

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext&) const override {
        return {{Capability::FileWrite{(m_folder / "ledger").string()}},
                ApprovalTier::reversibleWrite,
                "Append " + input.string("line")};
    }
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override {
        const auto line = input.string("line");
        const auto hold = m_folder / ("hold-" + line);
        const bool holdBefore = fs::exists(hold) && readFile(hold) == "before";
        if (holdBefore && !holdUntilReleased(hold, line, context.stop))
            throw CancellationError();
        appendLine(m_folder / "ledger", line);
        if (!holdBefore && fs::exists(hold) && !holdUntilReleased(hold, line, context.stop))
            throw CancellationError();
        return ToolResult::success(JSONValue::object({{"line", line}}), "appended " + line);
    }

private:
    bool holdUntilReleased(const fs::path& hold, const std::string& line,
                           std::stop_token stop) const {
        appendLine(m_folder / "holding", line);
        return tarq::test::eventually([&] { return stop.stop_requested() || !fs::exists(hold); },
                                      10min) &&
               !stop.stop_requested();
    }

    ToolManifest m_manifest;
    fs::path m_folder;
};

// Nobody is at the screen: every question goes unanswered at once.
class NoOneToAsk final : public ApprovalBroker {
public:
    ApprovalResponse requestApproval(const ApprovalRequest&, std::stop_token) override {
        return ApprovalResponse::Unanswered{};
    }
};

// Stores through the real adapter and kills its own process the moment a
// stored checkpoint records the step (or, without a step, the moment the
// checkpoint is removed), as a crash striking between that write and whatever
// the engine does next would.
class KillingCheckpoints final : public workflow::WorkflowCheckpointStoring {
public:
    KillingCheckpoints(TARQStore& store, std::string stepID)
        : m_store(store), m_inner(store), m_stepID(std::move(stepID)) {}

    void save(const workflow::WorkflowCheckpoint& checkpoint) override {
        m_inner.save(checkpoint);
        killOnceRecorded(checkpoint.runID);
    }
    bool saveChange(const workflow::WorkflowCheckpointChange& change) override {
        const bool saved = m_inner.saveChange(change);
        killOnceRecorded(change.runID);
        return saved;
    }
    std::optional<workflow::WorkflowCheckpoint> latest(const std::string& runID) override {
        return m_inner.latest(runID);
    }
    void remove(const std::string& runID) override {
        m_inner.remove(runID);
        if (m_stepID.empty())
            ::kill(::getpid(), SIGKILL);
    }

private:
    void killOnceRecorded(const std::string& runID) {
        if (m_stepID.empty())
            return;
        const auto checkpoint = m_inner.latest(runID);
        if (!checkpoint || !recordsSuccess(*checkpoint, m_stepID))
            return;
        // As in the field, the run record says the run is running by then.
        tarq::test::eventually(
            [&] {
                const auto record = m_store.run(runID);
                return record && record->status == RunStatus::running;
            },
            60s);
        ::kill(::getpid(), SIGKILL);
    }

    TARQStore& m_store;
    StoreWorkflowCheckpoints m_inner;
    std::string m_stepID;
};

// A store whose event writes lag, as on a busy disk: events still on their
// way when a checkpoint is written are the ones a crash would take.
class LaggingEvents final : public RunEventSink {
public:
    explicit LaggingEvents(std::shared_ptr<RunEventSink> store) : m_store(std::move(store)) {}
    void emit(const RunEvent& event) override {
        std::this_thread::sleep_for(20ms);
        m_store->emit(event);
    }

private:
    std::shared_ptr<RunEventSink> m_store;
};

std::optional<std::string> variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
}

std::map<std::string, InFlightResolution> resolutionFrom(const std::string& text) {
    const auto colon = text.find(':');
    if (colon == std::string::npos)
        return {};
    const auto key = text.substr(colon + 1);
    if (text.starts_with("rerun:"))
        return {{key, InFlightResolution::rerun()}};
    return {{key, InFlightResolution::markSucceeded(JSONValue::object({{"line", key}}))}};
}

// The process the test kills: opens the store in the folder and runs the
// workflow afresh, or resumes it from the stored checkpoint once it has
// claimed the run (starting over when nothing was stored). Keeps the run
// record's status in step with the run, as the workflow service does, and
// leaves the outcome in "outcome.json".
TARQ_CHILD_BODY(crashRun) {
    const fs::path folder = *variable(kFolderVariable);
    auto store = std::make_shared<TARQStore>(folder / "tarq.sqlite",
                                             std::make_shared<platform::InMemorySignal>());
    tools::ToolRegistry registry;
    registry.registerAll({std::make_shared<LedgerTool>("crash.record", false, folder),
                          std::make_shared<LedgerTool>("crash.touch", true, folder)});
    security::PolicyEngine policy(*store);
    NoOneToAsk nobody;
    std::shared_ptr<workflow::WorkflowCheckpointStoring> checkpoints;
    std::shared_ptr<RunEventSink> events = store;
    if (const auto step = variable(kKillAfterVariable)) {
        checkpoints = std::make_shared<KillingCheckpoints>(*store, *step);
        events = std::make_shared<LaggingEvents>(store);
    } else if (variable(kKillAtEndVariable)) {
        checkpoints = std::make_shared<KillingCheckpoints>(*store, "");
        events = std::make_shared<LaggingEvents>(store);
    } else {
        checkpoints = std::make_shared<StoreWorkflowCheckpoints>(*store);
    }

    workflow::EngineDependencies dependencies;
    dependencies.tools = std::make_shared<tools::ToolExecutor>(
        tools::ToolExecutor::Services{registry, policy, nobody, nullptr, store.get()});
    dependencies.events = events;
    dependencies.checkpoints = checkpoints;
    dependencies.clock = std::make_shared<workflow::SystemWorkflowClock>();
    workflow::WorkflowEngine engine(dependencies);

    workflow::WorkflowRunOptions options;
    options.runID = kRunID;
    options.workingDirectory = folder.string();
    options.artifactsDirectory = (folder / "artifacts").string();
    std::shared_ptr<workflow::WorkflowRun> run;
    RunRecord record;
    if (const auto resume = variable(kResumeVariable)) {
        if (!store->claimRun(kRunID)) {
            fmt::print("the run could not be claimed\n");
            return 3;
        }
        record = store->run(kRunID).value();
        record.errorSummary.reset();
        options.inFlightResolutions = resolutionFrom(*resume);
        if (const auto checkpoint = checkpoints->latest(kRunID)) {
            options.mode = checkpoint->mode;
            run = engine.resume(*checkpoint, options);
        } else {
            run = engine.start(crashDocument(), options);
        }
    } else {
        record.id = kRunID;
        record.kind = "workflow";
        record.title = "Crash flow";
        record.workflowID = "crash-flow";
        record.trigger = "manual";
        record.queuedAt = Date::now();
        store->saveRun(record);
        if (const auto pause = variable(kPauseVariable)) {
            options.startPaused = *pause == "start";
            if (!options.startPaused)
                options.breakpoints = {*pause};
        }
        run = engine.start(crashDocument(), options);
    }

    const auto states = run->states();
    while (const auto state = states->next({})) {
        if (state->status == record.status)
            continue;
        record.status = state->status;
        record.startedAt = record.startedAt.value_or(Date::now());
        store->saveRun(record);
    }
    const WorkflowOutcome outcome = run->outcome();
    run->join();
    record.status = outcome.status;
    if (!outcome.errors.empty())
        record.errorSummary = outcome.errors.front();
    // A run that waits for a resolution has not ended: it can be claimed again.
    if (outcome.status != RunStatus::recoveryRequired)
        record.endedAt = Date::now();
    store->saveRun(record);
    store->releaseRun(kRunID);
    std::ofstream(folder / "outcome.json") << tarq::encode(outcome).serialized();
    return 0;
}

const std::map<std::string, int> kEachOnce{{"first", 1}, {"slow", 1}, {"third", 1}, {"last", 1}};

// Where the first process is killed, how the run goes on, and what the
// ledger must hold at the end.
struct KillPoint {
    std::string label;
    std::string pause;    // the first process pauses at "start" or at this step
    std::string holdStep; // or this tool step holds
    std::string holdWhen; // "before" or "after" its effect
    // The last step finished before the kill: the kill comes as soon as the
    // stored checkpoint records it, without waiting for anything the engine
    // may still be handing to the store, so its events must be there by then.
    std::string checkpointedStep;
    // Or the process kills itself right after storing the checkpoint that
    // records this step.
    std::string killedRightAfter;
    RunStatus statusAtKill = RunStatus::running; // of the run record
    // Each later process's resolution: "" for none; the last one ends the run.
    std::vector<std::string> resumes{""};
    std::map<std::string, int> ledger = kEachOnce; // executions of each step at the end
    std::string markedSucceeded;                   // the step an operator recorded, if any
    int resumedFromCheckpoint = 1;                 // resumes that found a checkpoint
};

void PrintTo(const KillPoint& point, std::ostream* out) {
    *out << point.label;
}

std::map<std::string, int> ledgerCounts(const fs::path& ledger) {
    std::map<std::string, int> counts;
    std::istringstream lines(readFile(ledger));
    for (std::string line; std::getline(lines, line);)
        ++counts[line];
    return counts;
}

class WorkflowCrashTest : public ::testing::TestWithParam<KillPoint> {
protected:
    void SetUp() override {
        // What a user granted once: the ledger's folder may be written.
        PermissionGrant grant;
        grant.id = randomUUIDString();
        grant.capability = Capability::FileWrite{m_temp.path().string()};
        grant.scope = GrantScope::Persistent{};
        grant.maxTier = ApprovalTier::reversibleWrite;
        grant.createdAt = Date::now();
        grant.source = "user";
        grant.note = "crash test";
        m_store->writeGrant(grant);
    }

    // Starts the run in a process and kills it once the point is reached.
    void killAt(const KillPoint& point) {
        if (!point.holdStep.empty())
            std::ofstream(m_temp / ("hold-" + point.holdStep)) << point.holdWhen;
        std::map<std::string, std::string> steering;
        if (!point.pause.empty())
            steering.emplace(kPauseVariable, point.pause);
        if (!point.killedRightAfter.empty()) {
            steering.emplace(kKillAfterVariable, point.killedRightAfter);
            tarq::test::ChildProcess first("crashRun", environment(std::move(steering)));
            ASSERT_EQ(first.waitForExit(120s), 128 + SIGKILL) << first.output();
            fs::remove(m_temp / ("hold-" + point.holdStep));
            return;
        }
        tarq::test::ChildProcess first("crashRun", environment(std::move(steering)));
        const auto reached = tarq::test::eventually(
            [&] {
                if (!point.holdStep.empty() &&
                    readFile(m_temp / "holding").find(point.holdStep) == std::string::npos)
                    return false;
                if (!point.checkpointedStep.empty() && !checkpointRecords(point.checkpointedStep))
                    return false;
                const auto stored = record();
                return stored && stored->status == point.statusAtKill;
            },
            120s);
        ASSERT_TRUE(reached) << first.output();
        ::kill(first.pid(), SIGKILL);
        ASSERT_EQ(first.waitForExit(60s), 128 + SIGKILL);
        fs::remove(m_temp / ("hold-" + point.holdStep));
    }

    // The dead process's store is gone at once, though its liveness row has
    // not expired: its process on this machine has ended.
    void expectMarkedInterruptedOnceItsOwnerIsGone(RunStatus statusAtKill) {
        const auto interrupted = m_store->markInterruptedRuns(Date::now());
        ASSERT_EQ(interrupted.size(), 1U);
        EXPECT_EQ(interrupted[0].status, RunStatus::recoveryRequired);
        EXPECT_EQ(interrupted[0].errorSummary,
                  fmt::format("Interrupted while {}: the process running it stopped before it "
                              "finished.",
                              enumName(statusAtKill)));
    }

    // Resumes the run in one process after another, each with its
    // resolution; every one but the last waits for a decision, having run
    // nothing.
    void resumeUntilTheEnd(const KillPoint& point) {
        const auto ledgerAtKill = ledgerCounts(m_ledger);
        for (std::size_t index = 0; index < point.resumes.size(); ++index) {
            tarq::test::ChildProcess next("crashRun",
                                          environment({{kResumeVariable, point.resumes[index]}}));
            const auto status = next.waitForExit(120s);
            ASSERT_TRUE(status) << "the process did not end";
            ASSERT_EQ(*status, 0) << next.output();
            if (index + 1 == point.resumes.size())
                return;
            const auto waiting = lastOutcome();
            EXPECT_EQ(waiting.status, RunStatus::recoveryRequired);
            EXPECT_EQ(record()->status, RunStatus::recoveryRequired);
            EXPECT_EQ(ledgerCounts(m_ledger), ledgerAtKill);
            ASSERT_EQ(waiting.errors.size(), 1U);
            EXPECT_NE(
                waiting.errors[0].find("resume with a resolution (rerun or markSucceeded) for key"),
                std::string::npos)
                << waiting.errors[0];
        }
    }

    // One timeline across the processes: numbered without gaps, no event
    // twice, each step finished once (unless the operator recorded it), and
    // the run's last status its end.
    void expectOneConsistentTimeline(const KillPoint& point) {
        const auto timeline = m_store->events(kRunID, 0, 1'000'000);
        std::set<std::string> ids;
        std::map<std::string, int> finishedSteps;
        std::string lastStatus;
        int resumedFromCheckpoint = 0;
        for (std::size_t index = 0; index < timeline.size(); ++index) {
            const auto& event = timeline[index];
            EXPECT_EQ(event.seq, static_cast<std::int64_t>(index + 1));
            EXPECT_TRUE(ids.insert(event.id).second) << event.id;
            if (event.kind == RunEvent::Kind::stepFinished &&
                event.data.find("status")->stringValue() == "succeeded")
                ++finishedSteps[*event.stepID];
            if (event.kind == RunEvent::Kind::statusChanged)
                lastStatus = event.data.find("to")->stringValue().value_or("");
            if (event.kind == RunEvent::Kind::log &&
                event.text.starts_with("resumed from checkpoint"))
                ++resumedFromCheckpoint;
        }
        for (const auto& step : kSteps)
            EXPECT_EQ(finishedSteps[step], step == point.markedSucceeded ? 0 : 1) << step;
        EXPECT_EQ(lastStatus, "SUCCEEDED");
        EXPECT_EQ(resumedFromCheckpoint, point.resumedFromCheckpoint);
    }

    std::map<std::string, std::string> environment(std::map<std::string, std::string> more) const {
        more.emplace(kFolderVariable, m_temp.path().string());
        return more;
    }
    std::optional<RunRecord> record() { return m_store->run(kRunID); }
    bool checkpointRecords(const std::string& stepID) {
        const auto checkpoint = StoreWorkflowCheckpoints(*m_store).latest(kRunID);
        return checkpoint && recordsSuccess(*checkpoint, stepID);
    }
    WorkflowOutcome lastOutcome() {
        return tarq::decode<WorkflowOutcome>(JSONValue::parse(readFile(m_temp / "outcome.json")));
    }

    tarq::test::TempDir m_temp;
    fs::path m_url = m_temp / "tarq.sqlite";
    fs::path m_ledger = m_temp / "ledger";
    std::unique_ptr<TARQStore> m_store =
        std::make_unique<TARQStore>(m_url, std::make_shared<platform::InMemorySignal>());
};

TEST_P(WorkflowCrashTest, ResumesFromTheStoredCheckpointWithoutRepeatingCompletedWork) {
    const auto& point = GetParam();
    ASSERT_NO_FATAL_FAILURE(killAt(point));
    ASSERT_NO_FATAL_FAILURE(expectMarkedInterruptedOnceItsOwnerIsGone(point.statusAtKill));
    ASSERT_NO_FATAL_FAILURE(resumeUntilTheEnd(point));

    // Every step done, the non-idempotent ones exactly once.
    EXPECT_EQ(ledgerCounts(m_ledger), point.ledger);
    const auto outcome = lastOutcome();
    EXPECT_EQ(outcome.status, RunStatus::succeeded)
        << fmt::format("{}", fmt::join(outcome.errors, "; "));
    std::map<std::string, StepStatus> steps;
    for (const auto& step : outcome.steps)
        steps.emplace(step.key, step.status);
    for (const auto& step : kSteps)
        EXPECT_EQ(steps[step], StepStatus::succeeded) << step;
    const auto finished = record();
    EXPECT_EQ(finished->status, RunStatus::succeeded);
    EXPECT_TRUE(finished->endedAt);
    // A run that succeeded keeps no checkpoint.
    EXPECT_FALSE(StoreWorkflowCheckpoints(*m_store).latest(kRunID));
    EXPECT_EQ(m_store->count(StoreWorkflowCheckpoints::collection), 0);
    EXPECT_EQ(m_store->count(StoreWorkflowCheckpoints::changesCollection), 0);

    expectOneConsistentTimeline(point);
}

std::vector<KillPoint> killPoints() {
    return {
        // Nothing ran and nothing was stored: the run starts over.
        {.label = "PausedBeforeTheFirstStep",
         .pause = "start",
         .statusAtKill = RunStatus::paused,
         .resumedFromCheckpoint = 0},
        // In flight, so possibly done: a non-idempotent step waits for the
        // operator, who finds no effect and has it run.
        {.label = "FirstStepStartedBeforeItsEffect",
         .holdStep = "first",
         .holdWhen = "before",
         .resumes = {"", "rerun:first"},
         .resumedFromCheckpoint = 2},
        // An idempotent step runs again on its own.
        {.label = "IdempotentStepMidway",
         .holdStep = "slow",
         .holdWhen = "after",
         .checkpointedStep = "first",
         .ledger = {{"first", 1}, {"slow", 2}, {"third", 1}, {"last", 1}}},
        // The operator finds the effect done and records the step.
        {.label = "NonIdempotentStepAfterItsEffect",
         .holdStep = "third",
         .holdWhen = "after",
         .checkpointedStep = "slow",
         .resumes = {"", "markSucceeded:third"},
         .markedSucceeded = "third",
         .resumedFromCheckpoint = 2},
        // Struck the moment the first step's result is stored; the next step
        // (idempotent) has not acted yet and simply runs.
        {.label = "RightAfterAStepIsCheckpointed",
         .holdStep = "slow",
         .holdWhen = "before",
         .killedRightAfter = "first"},
        // Paused at the next step's gate, the last one's result stored.
        {.label = "BetweenSteps",
         .pause = "third",
         .checkpointedStep = "slow",
         .statusAtKill = RunStatus::paused},
    };
}

using WorkflowEndCrashTest = WorkflowCrashTest;

// Struck the moment the checkpoint of a run that succeeded is gone, while its
// last events may still be on their way: the timeline must already say how it
// ended, since nothing is left to resume.
TEST_F(WorkflowEndCrashTest, TheEndIsStoredBeforeTheCheckpointGoes) {
    tarq::test::ChildProcess run("crashRun", environment({{kKillAtEndVariable, "1"}}));
    ASSERT_EQ(run.waitForExit(120s), 128 + SIGKILL) << run.output();
    EXPECT_FALSE(StoreWorkflowCheckpoints(*m_store).latest(kRunID));
    EXPECT_EQ(ledgerCounts(m_ledger), kEachOnce);
    KillPoint straight;
    straight.resumedFromCheckpoint = 0;
    expectOneConsistentTimeline(straight);
}

INSTANTIATE_TEST_SUITE_P(KillPoints, WorkflowCrashTest, ::testing::ValuesIn(killPoints()),
                         [](const ::testing::TestParamInfo<KillPoint>& info) {
                             return info.param.label;
                         });

} // namespace
} // namespace tarq::services
