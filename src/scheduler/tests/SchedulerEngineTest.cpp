#include "scheduler/tests/SchedulerEngineFixture.h"

#include "platform/SystemWake.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

namespace tarq::scheduler {
namespace {

using test::EngineFixture;
using tarq::test::eventually;
using test::utc;
using Status = QueueItem::Status;

const TriggerSpec kHourly = TriggerCases::Cron{"0 * * * *", "UTC"};

TEST(SchedulerEngineTest, StandsByWhileAnotherOwnerHoldsTheLease) {
    EngineFixture f(utc("2024-03-01T10:00:00Z"));
    ASSERT_TRUE(f.store.acquireLease("tarq.scheduler", "agent-2", 30));
    f.store.saveSchedule(f.schedule("s", TriggerCases::Interval{1}, utc("2024-03-01T09:00:00Z")));
    EXPECT_EQ(f.engine->tick(), TickSummary{});
    EXPECT_FALSE(f.engine->isActive());
    EXPECT_TRUE(f.store.queueItems().empty());

    f.clock.advance(30); // the other owner's lease expires
    EXPECT_TRUE(f.engine->tick().active);
    EXPECT_TRUE(f.engine->isActive());
    EXPECT_EQ(f.store.leaseOwner("tarq.scheduler"), "app-1");
}

// Recovery runs each time the lease is gained, and spares the running items
// of a claimer whose process is alive.
TEST(SchedulerEngineTest, RecoveryFailsInterruptedItemsOfGoneClaimers) {
    std::set<std::string> alive = {"agent-7"};
    SchedulerHooks hooks;
    hooks.claimerIsGone = [&](const std::string& owner) { return !alive.contains(owner); };
    EngineFixture f(utc("2024-03-01T10:00:00Z"), {}, hooks);
    const auto s = f.schedule("s", TriggerCases::Manual{}, f.clock.now());
    f.store.saveSchedule(s);
    auto legacy = f.item("legacy", s, f.clock.now(), Status::running);
    auto dead = f.item("dead", s, f.clock.now(), Status::running);
    dead.claimedBy = "agent-6";
    auto live = f.item("live", s, f.clock.now(), Status::running);
    live.claimedBy = "agent-7";
    for (const auto& i : {legacy, dead, live})
        f.store.enqueue(i);

    f.engine->tick();
    const std::string interrupted = "interrupted: the scheduler stopped while this run was in "
                                    "flight; it is not retried automatically";
    EXPECT_EQ(f.stored("legacy").status, Status::failed);
    EXPECT_EQ(f.stored("legacy").lastError, interrupted);
    EXPECT_EQ(f.stored("dead").status, Status::failed);
    EXPECT_EQ(f.stored("live").status, Status::running);

    alive.clear();
    f.engine->tick(); // still active: no second recovery
    EXPECT_EQ(f.stored("live").status, Status::running);
    f.store.releaseLease("tarq.scheduler", "app-1");
    f.store.acquireLease("tarq.scheduler", "agent-7", 30);
    EXPECT_FALSE(f.engine->tick().active);
    f.clock.advance(31);
    f.engine->tick();
    EXPECT_EQ(f.stored("live").status, Status::failed);
}

struct EvaluationRow {
    const char* label;
    MissedRunPolicy policy;
    std::int64_t cap;
    std::vector<std::string> pendingDue; // UTC times
    std::optional<std::string> record;
};

// An hourly schedule last evaluated at 06:30 and evaluated at 10:01.
TEST(SchedulerEngineTest, EvaluationAppliesTheMissedRunPolicy) {
    const std::vector<EvaluationRow> rows = {
        {"skip",
         MissedRunCases::Skip{},
         10000,
         {"10:00"},
         "missed: 3 scheduled firings between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 3 not run (policy skip)"},
        {"runOnce with an on-time run",
         MissedRunCases::RunOnce{},
         10000,
         {"10:00"},
         "missed: 3 scheduled firings between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 3 not run (policy runOnce (covered by the "
         "on-time run))"},
        {"runAll(2)",
         MissedRunCases::RunAll{2},
         10000,
         {"08:00", "09:00", "10:00"},
         "missed: 3 scheduled firings between 2024-03-01T07:00:00Z and 2024-03-01T09:00:00Z "
         "passed while the scheduler was not running; 1 not run (policy runAll(max: 2))"},
        {"runAll(5)",
         MissedRunCases::RunAll{5},
         10000,
         {"07:00", "08:00", "09:00", "10:00"},
         std::nullopt},
        {"capped count",
         MissedRunCases::RunAll{50},
         2,
         {"08:00", "09:00", "10:00"},
         "missed: at least 2 scheduled firings between 2024-03-01T07:00:00Z and "
         "2024-03-01T09:00:00Z passed while the scheduler was not running; at least 2 not run "
         "(policy runAll(max: 50))"},
    };
    for (const auto& row : rows) {
        SchedulerConfiguration configuration;
        configuration.missedCountCap = row.cap;
        EngineFixture f(utc("2024-03-01T10:01:00Z"), configuration);
        auto s = f.schedule("s", kHourly, utc("2024-03-01T00:00:00Z"));
        s.missedRunPolicy = row.policy;
        s.lastEvaluatedAt = utc("2024-03-01T06:30:00Z");
        f.store.saveSchedule(s);
        f.store.acquireLease("tarq.scheduler", "other", 30); // evaluate without dispatching
        f.store.releaseLease("tarq.scheduler", "other");

        const auto summary = f.engine->tick();
        std::vector<std::string> due;
        for (const auto& i : f.itemsOf(Status::running))
            due.push_back(i.dueAt.iso8601().substr(11, 5));
        for (const auto& i : f.itemsOf(Status::pending))
            due.push_back(i.dueAt.iso8601().substr(11, 5));
        std::ranges::sort(due);
        EXPECT_EQ(due, row.pendingDue) << row.label;
        EXPECT_EQ(summary.enqueued, std::int64_t(row.pendingDue.size())) << row.label;
        const auto records = f.itemsOf(Status::skipped);
        ASSERT_EQ(records.size(), row.record ? 1u : 0u) << row.label;
        if (row.record) {
            EXPECT_EQ(records[0].reason, *row.record) << row.label;
            EXPECT_EQ(summary.skipped, 1) << row.label;
        }
        const auto after = *f.store.schedule("s");
        EXPECT_EQ(after.lastFiredAt, utc("2024-03-01T10:00:00Z")) << row.label;
        EXPECT_EQ(after.lastEvaluatedAt, utc("2024-03-01T10:01:00Z")) << row.label;
        EXPECT_EQ(after.nextFireAt, utc("2024-03-01T11:00:00Z")) << row.label;

        // The same window again adds nothing.
        f.store.saveSchedule(s);
        EXPECT_EQ(f.engine->tick().enqueued, 0) << row.label;
    }
}

// The in-memory store, counting how items reach the queue.
class CountingStore final : public ScheduleStoring {
public:
    explicit CountingStore(std::function<Date()> now) : m_inner(std::move(now)) {}

    int singles = 0;
    std::vector<std::size_t> batches; // the size of each

    std::vector<Schedule> schedules() override { return m_inner.schedules(); }
    std::optional<Schedule> schedule(const std::string& id) override {
        return m_inner.schedule(id);
    }
    void saveSchedule(const Schedule& schedule) override { m_inner.saveSchedule(schedule); }
    void removeSchedule(const std::string& id) override { m_inner.removeSchedule(id); }
    std::vector<QueueItem> queueItems() override { return m_inner.queueItems(); }
    std::optional<QueueItem> queueItem(const std::string& id) override {
        return m_inner.queueItem(id);
    }
    std::optional<QueueItem> queueItemByDedupKey(const std::string& key) override {
        return m_inner.queueItemByDedupKey(key);
    }
    bool enqueue(const QueueItem& item) override {
        ++singles;
        return m_inner.enqueue(item);
    }
    std::vector<bool> enqueueAll(const std::vector<QueueItem>& items) override {
        batches.push_back(items.size());
        return m_inner.enqueueAll(items);
    }
    void updateQueueItem(const QueueItem& item) override { m_inner.updateQueueItem(item); }
    void removeQueueItem(const std::string& id) override { m_inner.removeQueueItem(id); }
    std::optional<QueueItem> claimNext(Date now,
                                       const std::function<bool(const QueueItem&)>& eligible,
                                       const std::optional<std::string>& claimer) override {
        return m_inner.claimNext(now, eligible, claimer);
    }
    using ScheduleStoring::claimNext;
    bool acquireLease(const std::string& name, const std::string& owner,
                      double ttlSeconds) override {
        return m_inner.acquireLease(name, owner, ttlSeconds);
    }
    void releaseLease(const std::string& name, const std::string& owner) override {
        m_inner.releaseLease(name, owner);
    }
    std::optional<std::string> leaseOwner(const std::string& name) override {
        return m_inner.leaseOwner(name);
    }

private:
    InMemoryScheduleStore m_inner;
};

// A store reads its queue for each enqueue it checks: a backlog near the cap
// queued one item at a time costs the square of its length.
TEST(SchedulerEngineTest, AnEvaluationQueuesItsFiringsInOneBatch) {
    ManualSchedulerClock clock(utc("2024-03-01T10:00:30Z"));
    CountingStore store([&] { return clock.now(); });
    test::ScriptedLauncher launcher;
    SchedulerConfiguration configuration;
    configuration.observesSystemWake = false;
    SchedulerEngine engine(store, clock, launcher.function(), "app-1", configuration);
    Schedule s;
    s.id = "s";
    s.workflowID = "flow";
    s.trigger = TriggerCases::Interval{60};
    s.missedRunPolicy = MissedRunCases::RunAll{400};
    s.concurrency = ConcurrencyCases::Queue{};
    s.createdAt = utc("2024-03-01T00:00:00Z");
    s.lastEvaluatedAt = s.createdAt;
    store.saveSchedule(s);

    const auto summary = engine.tick();
    EXPECT_EQ(summary.error, std::nullopt);
    EXPECT_EQ(summary.enqueued, 400 + 1); // the newest 400 of 599 missed, and 10:00 on time
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(store.singles, 0);
    EXPECT_EQ(store.batches, (std::vector<std::size_t>{400 + 1 + 1}));
}

TEST(SchedulerEngineTest, EvaluationEdges) {
    // Created 08:15, first looked at 10:30: 09:00 and 10:00 are missed, none on time.
    EngineFixture f(utc("2024-03-01T10:30:00Z"));
    auto fresh = f.schedule("fresh", kHourly, utc("2024-03-01T08:15:00Z"));
    fresh.missedRunPolicy = MissedRunCases::RunOnce{};
    f.store.saveSchedule(fresh);
    // Nothing due: only nextFireAt is kept current, and repeated ticks write nothing.
    auto idle = f.schedule("idle", kHourly, utc("2024-03-01T10:29:00Z"));
    f.store.saveSchedule(idle);
    // Firings exactly at the tolerance are missed, a millisecond later on time.
    auto tight = f.schedule("tight", TriggerCases::Once{utc("2024-03-01T10:28:00Z")},
                            utc("2024-03-01T10:00:00Z"));
    f.store.saveSchedule(tight);
    auto onTime = f.schedule("ontime", TriggerCases::Once{f.clock.now().addingSeconds(-119.999)},
                             utc("2024-03-01T10:00:00Z"));
    f.store.saveSchedule(onTime);

    const auto summary = f.engine->tick();
    EXPECT_EQ(summary.error, std::nullopt);
    const auto items = f.store.queueItems();
    auto of = [&](const std::string& id) {
        std::vector<QueueItem> found;
        for (const auto& i : items)
            if (i.scheduleID == id)
                found.push_back(i);
        return found;
    };
    auto freshItems = of("fresh");
    ASSERT_EQ(freshItems.size(), 2u);
    std::ranges::sort(freshItems, {}, [](const QueueItem& i) { return i.status; });
    EXPECT_EQ(freshItems[1].reason,
              "missed: 2 scheduled firings between 2024-03-01T09:00:00Z and "
              "2024-03-01T10:00:00Z passed while the scheduler was not running; 1 not run (policy "
              "runOnce)");
    EXPECT_EQ(freshItems[0].reason,
              "catch-up: scheduled for 2024-03-01T10:00:00Z, missed while the scheduler was not "
              "running");
    EXPECT_TRUE(of("idle").empty());
    EXPECT_EQ(f.store.schedule("idle")->nextFireAt, utc("2024-03-01T11:00:00Z"));
    EXPECT_EQ(f.store.schedule("idle")->lastEvaluatedAt, std::nullopt);
    ASSERT_EQ(of("tight").size(), 1u);
    EXPECT_EQ(of("tight")[0].status, Status::skipped);
    EXPECT_EQ(f.store.schedule("tight")->nextFireAt, std::nullopt);
    ASSERT_EQ(of("ontime").size(), 1u);
    EXPECT_NE(of("ontime")[0].status, Status::skipped);
}

// A write-back made after the schedule was removed does not bring it back.
TEST(SchedulerEngineTest, RemovedSchedulesStayRemoved) {
    EngineFixture f(utc("2024-03-01T10:00:00Z"));
    const auto s = f.engine->save(f.schedule("s", TriggerCases::Login{}, f.clock.now()));
    f.engine->remove("s");
    EXPECT_EQ(f.engine->fire("s", "login"), std::nullopt);
    EXPECT_THROW(f.engine->runNow("s"), SchedulerError);
    EXPECT_EQ(f.store.schedule("s"), std::nullopt);
}

TEST(SchedulerEngineTest, DispatchHonoursConcurrencyPausesAndRemovals) {
    EngineFixture f(utc("2024-03-01T10:00:00Z"));
    const Date now = f.clock.now();
    auto parallel = f.schedule("par", TriggerCases::Manual{}, now);
    parallel.concurrency = ConcurrencyCases::Parallel{2};
    auto skipper = f.schedule("skip", TriggerCases::Manual{}, now);
    skipper.concurrency = ConcurrencyCases::SkipIfRunning{};
    auto paused = f.schedule("paused", TriggerCases::Manual{}, now);
    paused.paused = true;
    for (const auto& s : {parallel, skipper, paused})
        f.store.saveSchedule(s);
    for (const char* id : {"p1", "p2", "p3"})
        f.store.enqueue(f.item(id, parallel, now));
    auto approval = f.item("approval", skipper, now, Status::waitingApproval);
    approval.enqueuedAt = now.addingSeconds(-60); // an earlier firing's run
    f.store.enqueue(approval);
    f.store.enqueue(f.item("skipped", skipper, now));
    f.store.enqueue(f.item("held", paused, now));
    auto manual = f.item("manual", paused, now);
    manual.dedupKey = "paused@manual-1";
    f.store.enqueue(manual);
    auto orphan = f.item("orphan", f.schedule("gone", TriggerCases::Manual{}, now), now);
    f.store.enqueue(orphan);

    const auto summary = f.engine->tick();
    EXPECT_EQ(summary.launched, 3);
    EXPECT_EQ(summary.skipped, 1);
    EXPECT_EQ(f.stored("p3").status, Status::pending);
    EXPECT_EQ(f.stored("skipped").reason,
              "skipped: a previous run of this workflow was still active (policy skipIfRunning)");
    EXPECT_EQ(f.stored("held").status, Status::pending);
    EXPECT_EQ(f.stored("manual").status, Status::running);
    EXPECT_EQ(f.stored("manual").claimedBy, "app-1");
    EXPECT_EQ(f.stored("orphan").status, Status::canceled);
    EXPECT_EQ(f.stored("orphan").reason, "schedule removed");

    // A finished run makes room for the next item of its workflow.
    f.launcher.answer("p1", RunLaunchCases::Succeeded{"run-1"});
    ASSERT_TRUE(eventually([&] { return f.stored("p3").status == Status::running; }));
    EXPECT_EQ(f.stored("p1").status, Status::succeeded);
    EXPECT_EQ(f.stored("p1").runID, "run-1");
}

// Window and agent killed during the 10:00 run of an every-minute schedule,
// started again at 10:03:20: 10:01 is past the tolerance, 10:02 within it but
// overtaken by 10:03. Both were missed; each missed-run policy keeps its word
// under every overlap policy, and the overlap policy only paces the runs.
TEST(SchedulerEngineTest, AfterAGapEachMissedRunPolicyHoldsUnderEveryOverlapPolicy) {
    struct Missed {
        const char* label;
        MissedRunPolicy policy;
        std::vector<std::string> runs; // in the order they start
        std::optional<std::string> notRun;
    };
    const std::vector<Missed> missed = {
        {"skip", MissedRunCases::Skip{}, {"10:03"}, "2 not run (policy skip)"},
        {"runOnce",
         MissedRunCases::RunOnce{},
         {"10:03"},
         "2 not run (policy runOnce (covered by the on-time run))"},
        {"runAll(3)", MissedRunCases::RunAll{3}, {"10:01", "10:02", "10:03"}, std::nullopt},
        {"runAll(1)",
         MissedRunCases::RunAll{1},
         {"10:02", "10:03"},
         "1 not run (policy runAll(max: 1))"},
    };
    struct Overlap {
        const char* label;
        ConcurrencyPolicy policy;
        std::size_t atOnce;
    };
    const std::vector<Overlap> overlaps = {
        {"skipIfRunning", ConcurrencyCases::SkipIfRunning{}, 1},
        {"queue", ConcurrencyCases::Queue{}, 1},
        {"parallel(2)", ConcurrencyCases::Parallel{2}, 2},
    };
    const auto minute = [](const QueueItem& i) { return i.dueAt.iso8601().substr(11, 5); };
    for (const auto& m : missed) {
        for (const auto& o : overlaps) {
            const std::string label = std::string(m.label) + " with " + o.label;
            EngineFixture f(utc("2024-03-01T10:03:20Z"));
            auto s = f.schedule("s", TriggerCases::Cron{"* * * * *", "UTC"},
                                utc("2024-03-01T09:00:00Z"));
            s.missedRunPolicy = m.policy;
            s.concurrency = o.policy;
            s.lastEvaluatedAt = utc("2024-03-01T10:00:05Z");
            s.lastFiredAt = utc("2024-03-01T10:00:00Z");
            f.store.saveSchedule(s);
            auto interrupted =
                f.item("interrupted", s, utc("2024-03-01T10:00:00Z"), Status::running);
            interrupted.claimedBy = "agent-killed";
            f.store.enqueue(interrupted);

            f.engine->tick();
            EXPECT_EQ(f.stored("interrupted").status, Status::failed) << label;
            std::vector<std::string> ran;
            for (int round = 0; round < 5; ++round) {
                auto running = f.itemsOf(Status::running);
                if (running.empty())
                    break;
                EXPECT_LE(running.size(), o.atOnce) << label;
                std::ranges::sort(running, {}, &QueueItem::dueAt);
                for (const auto& r : running) {
                    ran.push_back(minute(r));
                    f.launcher.answer(r.id, RunLaunchCases::Succeeded{});
                }
                // Read under the engine's lock: a finish writes its result and
                // dispatches the next item in one step.
                ASSERT_TRUE(eventually([&] {
                    const auto settled = f.engine->queue(Status::succeeded);
                    return std::ranges::all_of(running, [&](const QueueItem& r) {
                        return std::ranges::find(settled, r.id, &QueueItem::id) != settled.end();
                    });
                })) << label;
            }
            EXPECT_EQ(ran, m.runs) << label;
            EXPECT_TRUE(f.itemsOf(Status::pending).empty()) << label;
            const auto skipped = f.itemsOf(Status::skipped);
            ASSERT_EQ(skipped.size(), m.notRun ? 1u : 0u) << label;
            if (m.notRun) {
                EXPECT_TRUE(skipped[0].reason.ends_with(*m.notRun))
                    << label << ": " << skipped[0].reason;
            }
        }
    }
}

TEST(SchedulerEngineTest, GlobalLimitAndRetriesWithBackoff) {
    SchedulerConfiguration configuration;
    configuration.maxConcurrentRuns = 1;
    EngineFixture f(utc("2024-03-01T10:00:00Z"), configuration);
    auto s = f.schedule("s", TriggerCases::Manual{}, f.clock.now());
    s.concurrency = ConcurrencyCases::Parallel{5};
    s.maxRetries = 3;
    s.retryBackoffSeconds = 1000;
    f.store.saveSchedule(s);
    f.store.enqueue(f.item("a", s, f.clock.now()));
    f.store.enqueue(f.item("b", s, f.clock.now().addingSeconds(1)));
    f.clock.advance(1);
    EXPECT_EQ(f.engine->tick().launched, 1);
    EXPECT_EQ(f.engine->tick().launched, 0); // the slot is taken

    std::vector<double> delays;
    for (int attempt = 1; attempt <= 4; ++attempt) {
        f.launcher.answer("a", RunLaunchCases::Failed{std::nullopt, "boom", true});
        if (attempt == 1) { // b takes the freed slot
            ASSERT_TRUE(eventually([&] { return f.stored("b").status == Status::running; }));
            f.launcher.answer("b", RunLaunchCases::Canceled{});
        }
        f.engine->settle();
        const auto a = f.stored("a");
        if (a.status == Status::failed)
            break;
        delays.push_back(a.dueAt.secondsSince(f.clock.now()));
        EXPECT_EQ(a.attempt, attempt + 1);
        f.clock.set(a.dueAt);
        ASSERT_EQ(f.engine->tick().launched, 1);
    }
    EXPECT_EQ(delays, (std::vector<double>{1000, 2000, 3600}));
    EXPECT_EQ(f.stored("a").status, Status::failed);
    EXPECT_EQ(f.stored("a").lastError, "boom");
}

TEST(SchedulerEngineTest, ApprovalsAndCancellation) {
    EngineFixture f(utc("2024-03-01T10:00:00Z"));
    auto s = f.schedule("s", TriggerCases::Manual{}, f.clock.now());
    s.concurrency = ConcurrencyCases::Parallel{5};
    f.store.saveSchedule(s);
    auto waiting = f.item("w", s, f.clock.now());
    waiting.reason = "scheduled for x";
    f.store.enqueue(waiting);
    f.store.enqueue(f.item("c", s, f.clock.now()));
    f.engine->tick();
    f.launcher.answer("w", RunLaunchCases::WaitingApproval{"run-w"});
    f.engine->cancel("c"); // cancels the run of a running item
    ASSERT_TRUE(eventually([&] { return f.launcher.stopped() == std::vector<std::string>{"c"}; }));
    f.engine->settle();
    EXPECT_EQ(f.stored("c").status, Status::canceled);
    EXPECT_EQ(f.stored("c").reason, "canceled");
    EXPECT_EQ(f.stored("w").reason, "scheduled for x \u2014 waiting for approval");
    EXPECT_EQ(f.stored("w").status, Status::waitingApproval);

    EXPECT_THROW(f.engine->resolveApproval("c", RunLaunchCases::Succeeded{}), SchedulerError);
    f.engine->resolveApproval("w", RunLaunchCases::Succeeded{});
    EXPECT_EQ(f.stored("w").status, Status::succeeded);
    EXPECT_EQ(f.stored("w").runID, "run-w");
    f.engine->cancel("w"); // settled: no change, no error
    EXPECT_EQ(f.stored("w").status, Status::succeeded);
    try {
        f.engine->cancel("nope");
        FAIL();
    } catch (const SchedulerError& error) {
        EXPECT_STREQ(error.what(), "No queue item with id nope.");
    }
}

TEST(SchedulerEngineTest, SwitchingOperations) {
    EngineFixture f(utc("2024-03-01T10:30:00Z"));
    auto bad = f.schedule("bad", TriggerCases::Interval{0.5}, f.clock.now());
    try {
        f.engine->save(bad);
        FAIL();
    } catch (const SchedulerError& error) {
        EXPECT_STREQ(error.what(),
                     "The schedule is not valid: interval must be at least 1 second (got 0.5)");
    }
    EXPECT_TRUE(f.store.schedules().empty());

    auto saved = f.engine->save(f.schedule("s", kHourly, utc("2024-03-01T00:00:00Z")));
    EXPECT_EQ(saved.lastEvaluatedAt, f.clock.now());
    EXPECT_EQ(saved.nextFireAt, utc("2024-03-01T11:00:00Z"));
    f.engine->tick(); // gains the lease: no recovery of the items below
    f.store.enqueue(f.item("p1", saved, f.clock.now().addingSeconds(99'999)));
    f.store.enqueue(f.item("r", saved, f.clock.now(), Status::running));

    f.engine->pause("s");
    EXPECT_EQ(f.store.schedule("s")->nextFireAt, std::nullopt);
    f.clock.set(utc("2024-03-01T12:30:00Z"));
    f.engine->resume("s"); // 11:00 and 12:00 fell in the pause
    EXPECT_EQ(f.store.schedule("s")->nextFireAt, utc("2024-03-01T13:00:00Z"));
    f.engine->tick();
    EXPECT_EQ(f.store.queueItems().size(), 2u);

    f.engine->disable("s");
    EXPECT_EQ(f.stored("p1").status, Status::canceled);
    EXPECT_EQ(f.stored("p1").reason, "schedule disabled");
    EXPECT_EQ(f.stored("r").status, Status::running);
    f.clock.set(utc("2024-03-01T14:30:00Z"));
    f.engine->enable("s");
    f.engine->tick();
    EXPECT_EQ(f.store.queueItems().size(), 2u);

    const auto first = f.engine->fire("s", "login", "s@login-1");
    ASSERT_TRUE(first);
    EXPECT_EQ(f.engine->fire("s", "login", "s@login-1"), std::nullopt);
    const auto a = f.engine->fire("s", "event");
    const auto b = f.engine->fire("s", "event");
    EXPECT_NE(a->dedupKey, b->dedupKey);
    EXPECT_TRUE(a->dedupKey.starts_with("s@event-"));
    EXPECT_EQ(f.store.schedule("s")->lastFiredAt, f.clock.now());
    f.engine->pause("s");
    EXPECT_EQ(f.engine->fire("s", "event"), std::nullopt);
    const auto manual = f.engine->runNow("s");
    EXPECT_EQ(manual.reason, "manual: run now");
    EXPECT_TRUE(manual.dedupKey.starts_with("s@manual-"));
}

TEST(SchedulerEngineTest, UpcomingListsTheNextFiringsInOrder) {
    EngineFixture f(utc("2024-03-01T10:00:30Z"));
    EXPECT_TRUE(f.engine->upcoming(0).empty());
    f.engine->save(f.schedule("b", TriggerCases::Cron{"* * * * *", "UTC"}, f.clock.now()));
    f.engine->save(f.schedule("a", TriggerCases::Cron{"*/2 * * * *", "UTC"}, f.clock.now()));
    f.engine->save(f.schedule("event", TriggerCases::Login{}, f.clock.now()));
    const auto next = f.engine->upcoming(3);
    std::vector<std::string> got;
    for (const auto& [schedule, date] : next)
        got.push_back(schedule.id + " " + date.iso8601().substr(11, 5));
    EXPECT_EQ(got, (std::vector<std::string>{"b 10:01", "a 10:02", "b 10:02"}));
}

// The loop sleeps until the next due moment, at most the heartbeat, wakes at
// a store change or a system wake, and stop() ends it and frees the lease.
TEST(SchedulerEngineTest, TheLoopSleepsUntilTheNextDueMoment) {
    platform::InMemorySystemWake systemWake;
    SchedulerHooks hooks;
    hooks.systemWake = &systemWake;
    EngineFixture f(utc("2024-03-01T10:00:00Z"), {}, hooks);
    const Date t = f.clock.now();
    f.engine->save(f.schedule("s", TriggerCases::Interval{3}, t));

    std::jthread loop([&](std::stop_token stop) { f.engine->run(stop); });
    ASSERT_TRUE(eventually([&] { return f.clock.sleeperCount() == 1; }));
    EXPECT_EQ(systemWake.observerCount(), 1u);
    f.clock.set(t.addingSeconds(3)); // wakes at the firing, which is launched
    ASSERT_TRUE(eventually([&] { return f.launcher.started().size() == 1; }));

    const auto ticks = [&] { return f.store.schedule("s")->lastEvaluatedAt; };
    ASSERT_TRUE(eventually([&] { return f.clock.sleeperCount() == 1; }));
    f.store.saveSchedule([&] { auto s = *f.store.schedule("s"); s.lastEvaluatedAt = t; return s; }());
    f.engine->storeDidChange();
    ASSERT_TRUE(eventually([&] { return ticks() == t.addingSeconds(3); }));
    f.store.saveSchedule([&] { auto s = *f.store.schedule("s"); s.lastEvaluatedAt = t; return s; }());
    systemWake.post();
    ASSERT_TRUE(eventually([&] { return ticks() == t.addingSeconds(3); }));

    f.engine->stop();
    loop.join();
    EXPECT_FALSE(f.engine->isActive());
    EXPECT_EQ(f.store.leaseOwner("tarq.scheduler"), std::nullopt);
    EXPECT_EQ(systemWake.observerCount(), 0u);
}

} // namespace
} // namespace tarq::scheduler
