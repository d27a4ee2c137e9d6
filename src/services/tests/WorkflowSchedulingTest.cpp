#include "services/WorkflowScheduling.h"

#include "services/AgentRunRequest.h"
#include "services/Collections.h"

#include "platform/InMemorySignal.h"
#include "workflow/document/WorkflowDocument.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>

namespace tarq::services {
namespace {

using namespace scheduler;
using persistence::TARQStore;
using tarq::test::eventually;
using Status = QueueItem::Status;

const Date T = *Date::fromISO8601("2025-03-01T10:00:30Z");

// Runs as the workflow service would start them, ending as scripted.
class ScriptedRuns final : public ScheduledRunStarting {
public:
    std::string startRun(const ScheduledRunRequest& request) override {
        std::lock_guard lock(m_mutex);
        if (refusal)
            throw RunError::invalid(*refusal);
        requests.push_back(request);
        return "run-" + std::to_string(requests.size());
    }
    std::optional<RunRecord> wait(const std::string& runID) override {
        RunRecord record;
        record.id = runID;
        std::lock_guard lock(m_mutex);
        record.status = ending;
        record.errorSummary = errorSummary;
        return record;
    }
    void cancel(const std::string&) override {}

    std::vector<ScheduledRunRequest> taken() {
        std::lock_guard lock(m_mutex);
        return requests;
    }

    std::mutex m_mutex;
    std::vector<ScheduledRunRequest> requests;
    std::optional<std::string> refusal;
    RunStatus ending = RunStatus::succeeded;
    std::optional<std::string> errorSummary;
};

struct Fixture {
    Fixture() {
        options.clock = clock;
        options.changeSignal = &signal;
    }
    test::TempDir temp;
    platform::InMemorySignal signal;
    TARQStore store{temp / "tarq.sqlite", std::make_shared<platform::InMemorySignal>()};
    std::shared_ptr<ManualSchedulerClock> clock = std::make_shared<ManualSchedulerClock>(T);
    ScriptedRuns runs;
    WorkflowScheduling::Options options;
};

workflow::WorkflowDocument document(std::vector<workflow::WorkflowTrigger> triggers,
                                    std::string name = "Daily report") {
    workflow::WorkflowDocument made;
    made.metadata.id = "daily";
    made.metadata.name = std::move(name);
    made.spec.triggers = std::move(triggers);
    return made;
}

TEST(WorkflowSchedulingTest, DerivedSchedulesFollowTheDocumentsTriggers) {
    Fixture f;
    WorkflowScheduling scheduling(f.store, f.runs, f.options);
    Schedule handMade;
    handMade.id = "daily-by-hand";
    handMade.workflowID = "daily";
    handMade.trigger = TriggerCases::Interval{3600};
    f.store.put(handMade, Collections::schedules, handMade.id);
    Schedule stale = handMade;
    stale.id = "daily#5";
    f.store.put(stale, Collections::schedules, stale.id);
    Schedule foreign = handMade;
    foreign.id = "daily#7";
    foreign.workflowID = "other";
    f.store.put(foreign, Collections::schedules, foreign.id);

    scheduling.syncSchedules(
        "daily", document({workflow::IntervalTrigger{3600}, workflow::ManualTrigger{},
                           workflow::OnceTrigger{"2025-03-01T09:00:00Z"},
                           workflow::OnceTrigger{"2025-03-01T09:00:00.5Z"},
                           workflow::FileChangeTrigger{"~/inbox", "*.pdf", std::nullopt}}));
    std::vector<std::string> ids;
    for (const auto& s : scheduling.schedules())
        ids.push_back(s.id);
    std::ranges::sort(ids);
    EXPECT_EQ(ids, (std::vector<std::string>{"daily#0", "daily#2", "daily#4", "daily#7",
                                             "daily-by-hand"}));
    const auto first = *f.store.get<Schedule>(Collections::schedules, "daily#0");
    EXPECT_FALSE(first.enabled);
    EXPECT_EQ(first.name, "Daily report");
    EXPECT_EQ(first.missedRunPolicy, MissedRunPolicy(MissedRunCases::Skip{}));
    EXPECT_EQ(first.concurrency, ConcurrencyPolicy(ConcurrencyCases::SkipIfRunning{}));
    EXPECT_EQ(first.retryBackoffSeconds, 30);
    EXPECT_EQ(f.store.get<Schedule>(Collections::schedules, "daily#2")->trigger,
              TriggerSpec(TriggerCases::Once{*Date::fromISO8601("2025-03-01T09:00:00Z")}));
    const auto files = std::get<TriggerCases::FileChange>(
        f.store.get<Schedule>(Collections::schedules, "daily#4")->trigger);
    EXPECT_TRUE(files.path.starts_with("/")) << files.path;
    EXPECT_TRUE(files.path.ends_with("/inbox")) << files.path;
    EXPECT_TRUE(files.recursive);
    EXPECT_EQ(files.debounceSeconds, 2);

    // A re-save keeps what the user set; a moved trigger takes its new id.
    scheduling.setSchedule("daily#0", true);
    scheduling.syncSchedules("daily", document({workflow::IntervalTrigger{60}}, "Renamed"));
    const auto again = *f.store.get<Schedule>(Collections::schedules, "daily#0");
    EXPECT_TRUE(again.enabled);
    EXPECT_EQ(again.name, "Renamed");
    EXPECT_EQ(again.trigger, TriggerSpec(TriggerCases::Interval{60}));
    EXPECT_FALSE(f.store.get<Schedule>(Collections::schedules, "daily#2"));
    EXPECT_TRUE(f.store.get<Schedule>(Collections::schedules, "daily-by-hand"));

    EXPECT_THROW(scheduling.setSchedule("absent", true), RunError);
    Schedule invalid = handMade;
    invalid.workflowID = "";
    invalid.maxRetries = -1;
    try {
        scheduling.saveSchedule(invalid);
        FAIL();
    } catch (const RunError& error) {
        EXPECT_STREQ(error.what(), "workflowID is empty; maxRetries must be zero or positive");
    }
}

// Switching a schedule off and on cancels its pending items and catches up
// nothing of the time it was off, with or without a running engine.
TEST(WorkflowSchedulingTest, SwitchingOffAndOnActsAsDisableAndEnable) {
    for (const bool withEngine : {false, true}) {
        Fixture f;
        WorkflowScheduling scheduling(f.store, f.runs, f.options);
        Schedule hourly;
        hourly.id = "hourly";
        hourly.workflowID = "daily";
        hourly.trigger = TriggerCases::Cron{"0 * * * *", "UTC"};
        hourly.missedRunPolicy = MissedRunCases::RunAll{10};
        hourly.createdAt = T;
        scheduling.saveSchedule(hourly);
        QueueItem pending;
        pending.id = "pending";
        pending.scheduleID = "hourly";
        pending.workflowID = "daily";
        pending.dueAt = T.addingSeconds(86'400);
        // Enqueued now: a settled item older than the retention would be
        // pruned by the running engine as soon as it is canceled.
        pending.enqueuedAt = T;
        pending.dedupKey = "k";
        StoreScheduleStore(f.store).enqueue(pending);
        if (withEngine)
            scheduling.startScheduler("app-1");

        scheduling.setSchedule("hourly", false);
        const auto canceled = StoreScheduleStore(f.store).queueItem("pending");
        ASSERT_TRUE(canceled) << withEngine;
        EXPECT_EQ(canceled->status, Status::canceled) << withEngine;
        EXPECT_EQ(canceled->reason, "schedule disabled");
        f.clock->advance(5 * 3600);
        scheduling.setSchedule("hourly", true);
        const auto enabled = *StoreScheduleStore(f.store).schedule("hourly");
        EXPECT_EQ(enabled.lastEvaluatedAt, f.clock->now()) << withEngine;
        scheduling.stopScheduler();
        EXPECT_FALSE(scheduling.schedulerIsActive());
    }
}

// Without a system bus the sources fall back (power from /sys, wake from the
// clock) and nothing fails.
TEST(WorkflowSchedulingTest, StartsAndStopsOverTheRealSystemSources) {
    Fixture f;
    WorkflowScheduling scheduling(f.store, f.runs);
    Schedule login;
    login.id = "login";
    login.workflowID = "daily";
    login.trigger = TriggerCases::Login{};
    scheduling.saveSchedule(login);
    scheduling.startScheduler(WorkflowScheduling::ownerName(false));
    scheduling.startScheduler("agent-1"); // already started
    ASSERT_TRUE(eventually([&] { return scheduling.schedulerIsActive(); }));
    EXPECT_EQ(f.store.leaseOwner("tarq.scheduler"), WorkflowScheduling::ownerName(false));
    scheduling.stopScheduler();
    EXPECT_FALSE(scheduling.schedulerIsActive());
    EXPECT_EQ(f.store.leaseOwner("tarq.scheduler"), std::nullopt);
}

TEST(WorkflowSchedulingTest, StartingPrunesSettledItemsPastTheRetention) {
    Fixture f;
    f.options.retentionDays = [] { return std::int64_t(7); };
    WorkflowScheduling scheduling(f.store, f.runs, f.options);
    StoreScheduleStore queue(f.store);
    for (const auto& [id, age, status] : {std::tuple{"old", 8, Status::failed},
                                          std::tuple{"recent", 6, Status::failed},
                                          std::tuple{"waiting", 30, Status::pending}}) {
        QueueItem item;
        item.id = id;
        item.scheduleID = "gone";
        item.workflowID = "daily";
        item.enqueuedAt = T.addingSeconds(-86'400.0 * age);
        item.dueAt = T.addingSeconds(86'400.0 * 365); // never due here
        item.status = status;
        item.dedupKey = id;
        queue.enqueue(item);
    }
    scheduling.startScheduler("app-1");
    ASSERT_TRUE(eventually([&] { return !queue.queueItem("old"); }));
    EXPECT_TRUE(queue.queueItem("recent"));
    EXPECT_TRUE(queue.queueItem("waiting"));
}

struct LaunchRow {
    const char* label;
    RunStatus ending;
    std::optional<std::string> errorSummary;
    std::optional<std::string> refusal;
    Status settled;
    std::optional<std::string> lastError;
};

// A schedule of "daily" firing every minute, with the values given.
Schedule minutelyWith(std::optional<JSONValue::Object> values) {
    Schedule minutely;
    minutely.id = "minutely";
    minutely.workflowID = "daily";
    minutely.trigger = TriggerCases::Cron{"* * * * *", "UTC"};
    minutely.createdAt = T;
    minutely.parameters = std::move(values);
    return minutely;
}

// The acceptance holds the values of the run it was given for; a schedule
// runs with its own values, shown on its card, never those.
TEST(WorkflowSchedulingTest, ScheduledRunsStartWithTheSchedulesOwnValuesAndSettle) {
    const std::vector<LaunchRow> rows = {
        {"succeeds", RunStatus::succeeded, {}, {}, Status::succeeded, {}},
        {"blocked by a permission", RunStatus::blockedPermission, "Needs files.write", {},
         Status::failed, "Needs files.write"},
        {"waits for approval", RunStatus::waitingApproval, {}, {}, Status::failed,
         "WAITING_APPROVAL"},
        {"acceptance changed", RunStatus::succeeded, {},
         "The workflow changed since its permissions were accepted", Status::failed,
         "The workflow changed since its permissions were accepted"},
    };
    for (const auto& row : rows) {
        Fixture f;
        f.runs.ending = row.ending;
        f.runs.errorSummary = row.errorSummary;
        f.runs.refusal = row.refusal;
        f.store.put(JSONValue::parse(R"({"parameters":{"recipient":"ops@example.com"},"workflowID":"daily"})"),
                    "workflow-permissions", "daily");
        WorkflowScheduling scheduling(f.store, f.runs, f.options);
        scheduling.saveSchedule(
            minutelyWith(JSONValue::Object{{"recipient", JSONValue("team@example.com")}}));
        scheduling.startScheduler("app-1");
        ASSERT_TRUE(eventually([&] { return scheduling.schedulerIsActive(); })) << row.label;
        f.clock->set(*Date::fromISO8601("2025-03-01T10:01:00Z"));
        StoreScheduleStore queue(f.store);
        ASSERT_TRUE(eventually([&] {
            const auto items = queue.queueItems();
            return items.size() == 1 && isTerminal(items[0].status);
        })) << row.label;
        const auto item = queue.queueItems()[0];
        EXPECT_EQ(item.status, row.settled) << row.label;
        EXPECT_EQ(item.lastError, row.lastError) << row.label;
        if (!row.refusal) {
            ASSERT_EQ(f.runs.taken().size(), 1u) << row.label;
            EXPECT_EQ(f.runs.taken()[0],
                      (ScheduledRunRequest{"daily", {{"recipient", JSONValue("team@example.com")}}, "cron"}))
                << row.label;
        }
        scheduling.stopScheduler();
    }

    // A schedule without values of its own runs with the workflow's defaults.
    Fixture f;
    f.store.put(JSONValue::parse(R"({"parameters":{"recipient":"ops@example.com"},"workflowID":"daily"})"),
                "workflow-permissions", "daily");
    WorkflowScheduling scheduling(f.store, f.runs, f.options);
    scheduling.saveSchedule(minutelyWith(std::nullopt));
    scheduling.startScheduler("app-1");
    ASSERT_TRUE(eventually([&] { return scheduling.schedulerIsActive(); }));
    f.clock->set(*Date::fromISO8601("2025-03-01T10:01:00Z"));
    ASSERT_TRUE(eventually([&] { return f.runs.taken().size() == 1; }));
    EXPECT_EQ(f.runs.taken()[0], (ScheduledRunRequest{"daily", {}, "cron"}));
    scheduling.stopScheduler();
}

// Another process's engine over the same store: it ticks only when told.
struct OtherEngine {
    explicit OtherEngine(Fixture& f)
        : store(f.store), engine(
                              store, *f.clock,
                              [](const QueueItem&, const Schedule&, std::stop_token) {
                                  return RunLaunchResult(RunLaunchCases::Succeeded{});
                              },
                              "agent-other") {}
    StoreScheduleStore store;
    SchedulerEngine engine;
};

Schedule everyTenMinutes() {
    Schedule schedule;
    schedule.id = "report";
    schedule.workflowID = "daily";
    schedule.name = "Report";
    schedule.trigger = TriggerCases::Interval{600};
    schedule.missedRunPolicy = MissedRunCases::RunAll{10}; // catch up on several
    schedule.createdAt = T;
    return schedule;
}

TEST(WorkflowSchedulingTest, PausingKeepsWhatTheEngineWroteAfterTheScreenRead) {
    Fixture f;
    WorkflowScheduling scheduling(f.store, f.runs, f.options);
    scheduling.saveSchedule(everyTenMinutes());
    const Schedule shown = *f.store.get<Schedule>(Collections::schedules, "report");
    OtherEngine other(f);
    f.clock->advance(60);
    other.engine.runNow("report");
    const auto fired = f.store.get<Schedule>(Collections::schedules, "report")->lastFiredAt;
    ASSERT_TRUE(fired);
    ASSERT_NE(shown.lastFiredAt, fired);

    scheduling.setPaused("report", true);
    const auto paused = *f.store.get<Schedule>(Collections::schedules, "report");
    EXPECT_TRUE(paused.paused);
    EXPECT_EQ(paused.lastFiredAt, fired);
    EXPECT_EQ(paused.nextFireAt, std::nullopt);

    try {
        scheduling.setPaused("absent", true);
        FAIL() << "an unknown schedule was paused";
    } catch (const RunError& error) {
        EXPECT_EQ(error.errorCase(), RunError::Case::notFound);
        EXPECT_STREQ(error.what(), "Schedule was not found.");
    }
}

TEST(WorkflowSchedulingTest, AResumedCatchUpScheduleQueuesNothingForThePausedTime) {
    for (const bool withEngine : {false, true}) {
        Fixture f;
        WorkflowScheduling scheduling(f.store, f.runs, f.options);
        scheduling.saveSchedule(everyTenMinutes());
        if (withEngine)
            scheduling.startScheduler("app-1");
        scheduling.setPaused("report", true);
        f.clock->advance(3600);
        scheduling.setPaused("report", false);
        scheduling.stopScheduler();

        const auto resumed = *f.store.get<Schedule>(Collections::schedules, "report");
        EXPECT_FALSE(resumed.paused) << withEngine;
        EXPECT_EQ(resumed.lastEvaluatedAt, f.clock->now()) << withEngine;
        EXPECT_EQ(resumed.nextFireAt, nextFireDate(resumed.trigger, f.clock->now(), T))
            << withEngine;
        OtherEngine other(f);
        EXPECT_EQ(other.engine.tick().enqueued, 0) << withEngine;
        EXPECT_TRUE(StoreScheduleStore(f.store).queueItems().empty()) << withEngine;
    }
}

TEST(WorkflowSchedulingTest, AnEditorUpdateKeepsTheEnginesTimesAndTakesTheEditedFields) {
    Fixture f;
    WorkflowScheduling scheduling(f.store, f.runs, f.options);
    scheduling.saveSchedule(everyTenMinutes());
    Schedule edited = *f.store.get<Schedule>(Collections::schedules, "report");
    OtherEngine other(f);
    f.clock->advance(1800);
    other.engine.tick(); // evaluates and fires after the editor read
    const auto engineLeft = *f.store.get<Schedule>(Collections::schedules, "report");
    ASSERT_NE(engineLeft.lastEvaluatedAt, edited.lastEvaluatedAt);

    edited.name = "Morning report";
    edited.maxRetries = 2;
    edited.retryBackoffSeconds = 90;
    edited.missedRunPolicy = MissedRunCases::Skip{};
    edited.concurrency = ConcurrencyCases::Queue{};
    edited.parameters = JSONValue::Object{{"day", JSONValue("Tue")}};
    edited.paused = true;              // not the editor's to change
    edited.lastFiredAt = std::nullopt; // a stale read
    scheduling.updateSchedule(edited);
    const auto updated = *f.store.get<Schedule>(Collections::schedules, "report");
    EXPECT_EQ(updated.name, "Morning report");
    EXPECT_EQ(updated.maxRetries, 2);
    EXPECT_EQ(updated.retryBackoffSeconds, 90);
    EXPECT_EQ(updated.missedRunPolicy, MissedRunPolicy(MissedRunCases::Skip{}));
    EXPECT_EQ(updated.concurrency, ConcurrencyPolicy(ConcurrencyCases::Queue{}));
    EXPECT_EQ(updated.parameters, edited.parameters);
    EXPECT_FALSE(updated.paused);
    EXPECT_EQ(updated.lastEvaluatedAt, engineLeft.lastEvaluatedAt);
    EXPECT_EQ(updated.lastFiredAt, engineLeft.lastFiredAt);
    EXPECT_EQ(updated.nextFireAt, engineLeft.nextFireAt);
    EXPECT_EQ(updated.createdAt, engineLeft.createdAt);

    // A new trigger fires at new times, counted from the engine's evaluation.
    f.clock->advance(5);
    edited.trigger = TriggerCases::Interval{7200};
    scheduling.updateSchedule(edited);
    const auto retimed = *f.store.get<Schedule>(Collections::schedules, "report");
    EXPECT_EQ(retimed.lastEvaluatedAt, engineLeft.lastEvaluatedAt);
    EXPECT_EQ(retimed.nextFireAt, nextFireDate(edited.trigger, f.clock->now(), T));

    // Refusals write nothing.
    Schedule absent = edited;
    absent.id = "absent";
    Schedule invalid = edited;
    invalid.maxRetries = -1;
    for (const auto& [refused, errorCase] : {std::pair{absent, RunError::Case::notFound},
                                             std::pair{invalid, RunError::Case::invalid}}) {
        try {
            scheduling.updateSchedule(refused);
            FAIL() << refused.id;
        } catch (const RunError& error) {
            EXPECT_EQ(error.errorCase(), errorCase) << error.what();
        }
    }
    EXPECT_EQ(*f.store.get<Schedule>(Collections::schedules, "report"), retimed);
    EXPECT_EQ(scheduling.schedules().size(), 1u);
}

} // namespace
} // namespace tarq::services
