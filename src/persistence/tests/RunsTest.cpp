#include "persistence/tests/StoreFixture.h"

#include "core/Log.h"

#include "platform/ProcessIdentity.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Printers.h"
#include "tests/support/RegisteredSecret.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

RunRecord makeRun(const std::string& id, RunStatus status, Date queuedAt) {
    RunRecord run;
    run.id = id;
    run.kind = "workflow";
    run.title = "Run " + id;
    run.trigger = "manual";
    run.mode = ExecutionMode::quick;
    run.status = status;
    run.queuedAt = queuedAt;
    return run;
}

std::vector<std::string> idsOf(const std::vector<RunRecord>& runs) {
    std::vector<std::string> ids;
    for (const auto& run : runs)
        ids.push_back(run.id);
    return ids;
}

class RunsTest : public StoreFixture {
protected:
    RunRecord save(const std::string& id, RunStatus status, double queuedSecondsAgo = 0) {
        auto run = makeRun(id, status, m_now.addingSeconds(-queuedSecondsAgo));
        store().saveRun(run);
        return run;
    }
    std::optional<std::string> ownerOf(const std::string& id) {
        return *inspect().queryFirst("SELECT owner FROM runs WHERE id = ?", {id},
                                     [](const Row& row) -> std::optional<std::string> {
                                         if (row.isNull(0))
                                             return std::nullopt;
                                         return row.text(0);
                                     });
    }
    // What another process's store looks like once it stopped renewing.
    void expireOwner(const std::string& owner) {
        inspect().run("UPDATE owners SET expires_at = 0 WHERE id = ?", {owner});
    }
    std::unique_ptr<TARQStore> otherStore() {
        return std::make_unique<TARQStore>(m_url, std::make_shared<platform::InMemorySignal>());
    }
};

TEST_F(RunsTest, SavingWritesTheWholeRecordAndItsColumnsAndPublishes) {
    auto run = makeRun("r1", RunStatus::running, m_now.addingSeconds(-60));
    run.sessionID = "s1";
    run.workflowID = "w1";
    run.workflowVersion = 3;
    run.startedAt = m_now.addingSeconds(-50);
    run.usage.tokens = {
        .inputTokens = 100, .outputTokens = 20, .cacheReadTokens = 3, .cacheWriteTokens = 4};
    run.usage.costUSD = 0.25;
    run.errorSummary = "step 'a' failed";
    run.parentRunID = "p1";
    store().saveRun(run);

    EXPECT_EQ(store().run("r1"), run);
    EXPECT_EQ(store().run("absent"), std::nullopt);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::run("r1")));

    const auto columns = [&](const std::string& names, int count) {
        return *inspect().queryFirst("SELECT " + names + " FROM runs WHERE id = 'r1'", {},
                                     [count](const Row& row) {
                                         std::vector<std::string> texts;
                                         for (int i = 0; i < count; ++i)
                                             texts.push_back(row.text(i));
                                         return texts;
                                     });
    };
    EXPECT_EQ(columns("kind, title, session_id, workflow_id, workflow_version, trigger_kind, "
                      "mode, status, ended_at IS NULL, tokens, error_summary, parent_run_id, owner",
                      13),
              (std::vector<std::string>{"workflow", "Run r1", "s1", "w1", "3", "manual", "quick",
                                        "RUNNING", "1", "127", "step 'a' failed", "p1",
                                        store().ownerID()}));
    const auto times = *inspect().queryFirst(
        "SELECT queued_at, started_at, cost_usd, updated_at FROM runs", {}, [](const Row& row) {
            return std::vector<double>{row.real(0), row.real(1), row.real(2), row.real(3)};
        });
    EXPECT_EQ(times, (std::vector<double>{run.queuedAt.referenceSeconds(),
                                          run.startedAt->referenceSeconds(), 0.25,
                                          m_now.referenceSeconds()}));

    // A later save overwrites every column but the owner, even from another store.
    auto other = otherStore();
    other->setClock([this] { return m_now; });
    advance(5);
    run.status = RunStatus::succeeded;
    run.endedAt = m_now;
    run.errorSummary.reset();
    other->saveRun(run);
    EXPECT_EQ(store().run("r1"), run);
    EXPECT_EQ(ownerOf("r1"), store().ownerID());
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM runs WHERE error_summary IS NULL AND "
                                  "status = 'SUCCEEDED' AND updated_at = ?",
                                  {m_now.referenceSeconds()}),
              1);

    // writeRun takes its own time and publishes nothing.
    store().writeRun(run, Date::fromReferenceSeconds(1));
    EXPECT_EQ(inspect().scalarInt("SELECT updated_at FROM runs"), 1);
    EXPECT_THAT(changes(), ElementsAre());
}

TEST_F(RunsTest, PagesFilterAndOrderNewestFirst) {
    auto tie1 = makeRun("a", RunStatus::failed, m_now);
    auto tie2 = makeRun("b", RunStatus::failed, m_now);
    tie2.workflowID = "w1";
    tie2.errorSummary = "disk 100% full";
    auto older = makeRun("c", RunStatus::succeeded, m_now.addingSeconds(-10));
    older.workflowID = "w1";
    older.title = "Copy under_score files";
    auto oldest = makeRun("d", RunStatus::failed, m_now.addingSeconds(-20));
    oldest.workflowID = "w1";
    oldest.title = R"(Back\slash LITERAL)";
    for (const auto& run : {tie1, tie2, older, oldest})
        store().saveRun(run);

    const struct {
        const char* label;
        std::int64_t limit, offset;
        std::optional<RunStatus> status;
        std::optional<std::string> workflowID, search;
        std::vector<std::string> expected;
    } cases[] = {
        {"everything", 10, 0, {}, {}, {}, {"b", "a", "c", "d"}},
        {"a page", 2, 1, {}, {}, {}, {"a", "c"}},
        {"negative limit", -1, 0, {}, {}, {}, {}},
        {"negative offset", 1, -5, {}, {}, {}, {"b"}},
        {"status", 10, 0, RunStatus::failed, {}, {}, {"b", "a", "d"}},
        {"status and workflow", 10, 0, RunStatus::failed, "w1", {}, {"b", "d"}},
        {"workflow", 10, 0, {}, "w1", {}, {"b", "c", "d"}},
        {"percent in a summary", 10, 0, {}, {}, "100%", {"b"}},
        {"a lone percent", 10, 0, {}, {}, "%", {"b"}},
        {"underscore", 10, 0, {}, {}, "r_s", {"c"}},
        {"a lone underscore", 10, 0, {}, {}, "_", {"c"}},
        {"backslash", 10, 0, {}, {}, R"(k\s)", {"d"}},
        {"ASCII case ignored", 10, 0, {}, {}, "literal", {"d"}},
        {"trimmed", 10, 0, {}, {}, "\n literal\t\u00a0", {"d"}},
        {"only spaces", 10, 0, {}, {}, " \n\u2028 ", {"b", "a", "c", "d"}},
        {"no match", 10, 0, {}, "w1", "Run a", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(idsOf(store().runs(c.limit, c.offset, c.status, c.workflowID, c.search)),
                  c.expected)
            << c.label;
}

TEST_F(RunsTest, ListsSkipUnreadableRowsButASingleReadThrows) {
    save("good", RunStatus::running);
    inspect().run("INSERT INTO runs(id, kind, title, trigger_kind, mode, status, queued_at, "
                  "updated_at, json) VALUES('bad', 'agent', 't', 'manual', 'quick', 'RUNNING', ?, "
                  "0, '{\"id\": 1}')",
                  {m_now.referenceSeconds()});
    const auto failures = Log::failureCount("persistence");
    EXPECT_THAT(idsOf(store().runs(10, 0)), ElementsAre("good"));
    EXPECT_THAT(idsOf(store().activeRuns()), ElementsAre("good"));
    EXPECT_EQ(Log::failureCount("persistence"), failures + 2);
    EXPECT_TRUE(tarq::test::thrown<StoreError>([&] { store().run("bad"); }));
}

TEST_F(RunsTest, ActiveRunsAreUnfinishedByStatusAndByEndTime) {
    for (const auto status : allCases<RunStatus>())
        save(std::string(enumName(status)), status, static_cast<int>(status));
    auto endedButRunning = makeRun("ended", RunStatus::running, m_now);
    endedButRunning.endedAt = m_now;
    store().saveRun(endedButRunning);

    EXPECT_THAT(idsOf(store().activeRuns()),
                ElementsAre("QUEUED", "RUNNING", "PAUSED", "RECOVERING", "WAITING_APPROVAL"));
}

TEST_F(RunsTest, DeletingARunTakesItsTimelineAndReceipt) {
    save("r1", RunStatus::succeeded);
    save("r2", RunStatus::succeeded);
    for (const auto* id : {"r1", "r2"}) {
        store().append(RunEvent{.id = "e", .runID = id, .timestamp = m_now});
        store().saveReceipt(RunReceipt{.runID = id});
    }
    changes();

    EXPECT_TRUE(store().deleteRun("r1"));
    EXPECT_FALSE(store().deleteRun("unknown"));
    EXPECT_THAT(changes(), ElementsAre(StoreChange::run("r1"), StoreChange::run("unknown")));
    EXPECT_EQ(store().run("r1"), std::nullopt);
    EXPECT_EQ(store().eventCount("r1"), 0);
    EXPECT_EQ(store().receipt("r1"), std::nullopt);
    EXPECT_EQ(store().eventCount("r2"), 1);
    EXPECT_TRUE(store().receipt("r2"));
}

TEST_F(RunsTest, AReceiptPerRunReplacedByTheLaterSave) {
    RunReceipt receipt{.runID = "r1", .title = "first", .agentSummary = "done"};
    store().saveReceipt(receipt);
    const double firstSave = m_now.referenceSeconds();
    advance(3);
    receipt.title = "second";
    store().saveReceipt(receipt);

    EXPECT_EQ(store().receipt("r1"), receipt);
    EXPECT_EQ(store().receipt("r2"), std::nullopt);
    EXPECT_EQ(
        inspect().scalarInt("SELECT COUNT(*) FROM receipts WHERE saved_at = ?", {firstSave + 3}),
        1);
    EXPECT_THAT(changes(), ElementsAre(StoreChange::run("r1"), StoreChange::run("r1")));

    inspect().run("UPDATE receipts SET json = 'not json'");
    EXPECT_TRUE(tarq::test::thrown<StoreError>([&] { store().receipt("r1"); }));
}

// A title taken from an objective or an error that quotes a tool's failure is
// stored redacted whoever saved it, in the columns and the record alike;
// token counts stay.
TEST_F(RunsTest, RunRecordsAndReceiptsAreStoredWithSecretsRedacted) {
    const tarq::test::RegisteredSecret secret("copper-meadow-8812");
    auto run = makeRun("r1", RunStatus::failed, m_now);
    run.title = "Use " + secret.value();
    run.errorSummary = "denied: " + secret.value();
    run.usage.tokens.inputTokens = 40;
    store().saveRun(run);
    store().saveReceipt(RunReceipt{.runID = "r1",
                                   .title = run.title,
                                   .objective = "Use " + secret.value() + " to log in",
                                   .errors = {*run.errorSummary}});

    auto expected = run;
    expected.title = "Use «redacted»";
    expected.errorSummary = "denied: «redacted»";
    EXPECT_EQ(store().run("r1"), expected);
    EXPECT_EQ(inspect().queryFirst("SELECT title || ' / ' || error_summary FROM runs", {},
                                   [](const Row& row) { return row.text(0); }),
              "Use «redacted» / denied: «redacted»");
    const auto receipt = store().receipt("r1");
    ASSERT_TRUE(receipt);
    EXPECT_EQ(receipt->objective, "Use «redacted» to log in");
    EXPECT_EQ(receipt->errors, std::vector<std::string>{"denied: «redacted»"});

    EXPECT_FALSE(fileHolds(secret.value()));
}

TEST_F(RunsTest, InterruptedRunsAreThoseOfGoneOwnersUpdatedBeforeTheCutoff) {
    auto other = otherStore();
    other->setClock([this] { return m_now; });
    const auto saveBy = [&](TARQStore& owner, const std::string& id, RunStatus status,
                            double queuedSecondsAgo) {
        auto run = makeRun(id, status, m_now.addingSeconds(-queuedSecondsAgo));
        owner.saveRun(run);
        return run;
    };
    saveBy(*other, "gone-running", RunStatus::running, 30);
    auto summarised = makeRun("gone-waiting", RunStatus::waitingApproval, m_now.addingSeconds(-40));
    summarised.errorSummary = "kept as it was";
    other->saveRun(summarised);
    saveBy(*other, "gone-finished", RunStatus::succeeded, 20);
    auto ended = makeRun("gone-ended", RunStatus::running, m_now.addingSeconds(-20));
    ended.endedAt = m_now;
    other->saveRun(ended);
    saveBy(store(), "mine", RunStatus::running, 50);
    const auto otherOwner = other->ownerID();
    const Date cutoff = m_now.addingSeconds(1);
    advance(2);
    saveBy(*other, "gone-but-recent", RunStatus::running, 10);
    changes();

    // The other store is still there: nothing of it is interrupted.
    EXPECT_THAT(store().markInterruptedRuns(cutoff), ElementsAre());

    other.reset(); // its owner row goes with it
    const auto marked = store().markInterruptedRuns(cutoff);
    EXPECT_THAT(idsOf(marked), ElementsAre("gone-waiting", "gone-running"));
    EXPECT_THAT(changes(),
                ElementsAre(StoreChange::run("gone-waiting"), StoreChange::run("gone-running")));
    const auto running = store().run("gone-running");
    EXPECT_EQ(running->status, RunStatus::recoveryRequired);
    EXPECT_EQ(running->errorSummary, "Interrupted while RUNNING: the process running it stopped "
                                     "before it finished.");
    EXPECT_EQ(store().run("gone-waiting")->errorSummary, "kept as it was");
    EXPECT_EQ(marked[1], *running);
    EXPECT_EQ(store().run("gone-ended")->status, RunStatus::running);
    EXPECT_EQ(store().run("mine")->status, RunStatus::running);
    EXPECT_EQ(store().run("gone-but-recent")->status, RunStatus::running);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM owners WHERE id = ?", {otherOwner}), 0);

    EXPECT_THAT(store().markInterruptedRuns(cutoff), ElementsAre());
}

// The watch looks every few seconds; while nothing is to be marked it must not
// queue behind, or block, the other process's writes.
TEST_F(RunsTest, ALookThatFindsNothingTakesNoWriteLock) {
    auto other = otherStore();
    other->setClock([this] { return m_now; });
    other->saveRun(makeRun("theirs", RunStatus::running, m_now));
    advance(2);
    Database writer = inspect();
    writer.exec("BEGIN IMMEDIATE");
    std::vector<RunRecord> marked{makeRun("untouched", RunStatus::running, m_now)};
    EXPECT_NO_THROW(marked = store().markInterruptedRuns(
                        m_now, TARQStore::ExpiredOwners::unlessTheirProcessRuns));
    EXPECT_THAT(marked, ElementsAre());
    writer.exec("ROLLBACK");
    EXPECT_EQ(store().run("theirs")->status, RunStatus::running);
}

// At start an expired row counts as gone; the watch of a running process
// spares one whose process still runs here (its heartbeat late after a
// suspend), though not a run without an owner.
TEST_F(RunsTest, RunsWithoutAnOwnerOrWithAnExpiredOneCountAsInterrupted) {
    auto other = otherStore();
    other->setClock([this] { return m_now; });
    other->saveRun(makeRun("expired", RunStatus::running, m_now));
    save("legacy", RunStatus::paused, 10);
    inspect().run("UPDATE runs SET owner = NULL WHERE id = 'legacy'");
    advance(1);

    expireOwner(other->ownerID());
    EXPECT_THAT(
        idsOf(store().markInterruptedRuns(m_now, TARQStore::ExpiredOwners::unlessTheirProcessRuns)),
        ElementsAre("legacy"));
    EXPECT_EQ(store().run("expired")->status, RunStatus::running);
    EXPECT_THAT(idsOf(store().markInterruptedRuns(m_now)), ElementsAre("expired"));
}

// The executing store writes a run's end only over the live state it moved
// from, and the interruption mark only over a live one: whichever lands first
// stands. The spending of a run whose end was refused is still counted.
TEST_F(RunsTest, ARunsEndAndItsInterruptionMarkNeverOverwriteEachOther) {
    auto watcher = otherStore();
    watcher->setClock([this] { return m_now; });
    const auto marked = save("marked", RunStatus::running);
    const auto ended = save("ended", RunStatus::waitingApproval);
    advance(1);

    auto end = ended;
    end.status = RunStatus::succeeded;
    end.endedAt = m_now;
    EXPECT_TRUE(store().advanceRun(end));
    expireOwner(store().ownerID());
    EXPECT_THAT(idsOf(watcher->markInterruptedRuns(m_now)), ElementsAre("marked"));
    EXPECT_EQ(store().run("ended")->status, RunStatus::succeeded) << "a mark never lands on an end";

    auto late = marked;
    late.status = RunStatus::succeeded;
    late.endedAt = m_now;
    late.usage.costUSD = 0.25;
    changes();
    EXPECT_FALSE(store().advanceRun(late));
    EXPECT_THAT(changes(), ElementsAre());
    const auto stored = store().run("marked");
    EXPECT_EQ(stored->status, RunStatus::recoveryRequired) << "an end never lands on a mark";
    EXPECT_EQ(stored->endedAt, std::nullopt);
    EXPECT_EQ(stored->usage.costUSD, 0.25);
    EXPECT_EQ(inspect().queryFirst("SELECT cost_usd FROM runs WHERE id = 'marked'", {},
                                   [](const Row& row) { return row.real(0); }),
              0.25);
    EXPECT_TRUE(store().advanceRun(makeRun("new", RunStatus::failed, m_now)));
    EXPECT_EQ(store().run("new")->status, RunStatus::failed);

    // Claimed and resumed by the watcher meanwhile: that execution's own.
    ASSERT_TRUE(watcher->claimRun("marked"));
    auto resumed = *watcher->run("marked");
    resumed.status = RunStatus::recovering;
    watcher->saveRun(resumed);
    late.usage.costUSD = 0.5;
    EXPECT_FALSE(store().advanceRun(late));
    EXPECT_EQ(store().run("marked")->status, RunStatus::recovering);
    EXPECT_EQ(store().run("marked")->usage.costUSD, 0.25) << "the watcher's record, untouched";
}

// An owner in another pid namespace (a container) cannot be looked up in our
// /proc: the watch of a running process counts it gone only once its row has
// stayed expired for a whole lease while it looked, so a heartbeat late after
// a suspend costs it nothing. At start, as before, expired is gone.
TEST_F(RunsTest, TheWatchJudgesAnOwnerItCannotSeeByItsHeartbeat) {
    const auto watch = [&] {
        return idsOf(store().markInterruptedRuns(m_now, TARQStore::ExpiredOwners::unlessTheirProcessRuns));
    };
    const auto setExpiry = [&](double expiresAt) {
        inspect().run("UPDATE owners SET expires_at = ? WHERE id = 'contained'", {expiresAt});
    };
    inspect().run("INSERT INTO owners(id, started_at, expires_at, pid, start_time, pid_space) "
                  "VALUES('contained', 0, 1, 1, 1, 'another boot pid:[1]')");
    save("theirs", RunStatus::running);
    inspect().run("UPDATE runs SET owner = 'contained'");
    advance(1);

    EXPECT_THAT(watch(), ElementsAre()) << "first seen expired";
    advance(TARQStore::kOwnerLeaseSeconds - 1);
    EXPECT_THAT(watch(), ElementsAre());
    setExpiry(Date::now().addingSeconds(3600).referenceSeconds()); // its heartbeat came
    EXPECT_THAT(watch(), ElementsAre());
    setExpiry(2); // and stopped again
    advance(TARQStore::kOwnerLeaseSeconds - 1);
    EXPECT_THAT(watch(), ElementsAre()) << "a renewal starts the lease over";
    EXPECT_EQ(store().run("theirs")->status, RunStatus::running);
    advance(TARQStore::kOwnerLeaseSeconds);
    EXPECT_THAT(watch(), ElementsAre("theirs"));

    save("again", RunStatus::running);
    inspect().run("UPDATE runs SET owner = 'contained' WHERE id = 'again'");
    advance(1);
    EXPECT_THAT(idsOf(store().markInterruptedRuns(m_now)), ElementsAre("again"));
}

TEST_F(RunsTest, ARunIsClaimedOnlyFromAGoneOwnerAndNeverTwice) {
    auto other = otherStore();
    other->saveRun(makeRun("r1", RunStatus::running, m_now));
    auto finished = makeRun("done", RunStatus::failed, m_now);
    other->saveRun(finished);

    EXPECT_FALSE(store().claimRun("r1")) << "the other store still executes it";
    EXPECT_FALSE(other->claimRun("r1")) << "its own store executes it already";
    EXPECT_FALSE(store().claimRun("absent"));

    other.reset();
    store().markInterruptedRuns(m_now.addingSeconds(1));
    EXPECT_TRUE(store().claimRun("r1"));
    EXPECT_EQ(ownerOf("r1"), store().ownerID());
    EXPECT_FALSE(store().claimRun("r1")) << "a second resume";
    EXPECT_FALSE(store().claimRun("done"));

    auto third = otherStore();
    EXPECT_FALSE(third->claimRun("r1"));
    EXPECT_FALSE(third->releaseRun("r1"));
    EXPECT_TRUE(store().releaseRun("r1"));
    EXPECT_EQ(ownerOf("r1"), std::nullopt);
    EXPECT_TRUE(third->claimRun("r1"));

    auto ended = makeRun("r1", RunStatus::recovering, m_now);
    ended.endedAt = m_now;
    third->saveRun(ended);
    EXPECT_TRUE(third->releaseRun("r1"));
    EXPECT_FALSE(store().claimRun("r1")) << "a run with an end time is finished";
}

TEST_F(RunsTest, AStoreKeepsItsOwnerRowForAsLongAsItIsOpen) {
    const auto row = [&](const std::string& owner) {
        return inspect().queryFirst("SELECT expires_at - started_at FROM owners WHERE id = ?",
                                    {owner}, [](const Row& row) { return row.real(0); });
    };
    EXPECT_EQ(row(store().ownerID()), TARQStore::kOwnerLeaseSeconds);
    auto other = otherStore();
    EXPECT_NE(other->ownerID(), store().ownerID());
    const auto otherOwner = other->ownerID();
    expireOwner(store().ownerID());
    other.reset();
    EXPECT_EQ(row(otherOwner), std::nullopt);

    // A new store tidies expired rows away; a gone owner needs none.
    auto third = otherStore();
    EXPECT_EQ(row(store().ownerID()), std::nullopt);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM owners"), 1);
}

constexpr const char* kStoreFile = "TARQ_RUNS_STORE";
constexpr const char* kReadyFile = "TARQ_RUNS_READY";

// Saves a running run and then waits to be killed, as a process stopped mid-run.
TARQ_CHILD_BODY(runUntilKilled) {
    TARQStore store(std::getenv(kStoreFile), nullptr);
    store.saveRun(makeRun("child-run", RunStatus::running, Date::now()));
    std::ofstream(std::getenv(kReadyFile)) << store.ownerID();
    std::this_thread::sleep_for(10min);
    return 1;
}

// The owner row of a process that was killed stays unexpired for a whole
// lease; its process having ended on this machine is enough.
TEST_F(RunsTest, ARunOfAKilledProcessIsInterruptedAtOnce) {
    const auto ready = m_temp / "ready";
    tarq::test::ChildProcess child("runUntilKilled",
                                   {{kStoreFile, m_url.string()}, {kReadyFile, ready.string()}});
    ASSERT_TRUE(tarq::test::eventually([&] {
        std::error_code missing;
        return std::filesystem::file_size(ready, missing) == 36; // a whole owner id
    })) << child.output();
    std::string owner;
    std::ifstream(ready) >> owner;
    const Date cutoff = Date::now().addingSeconds(3600);

    EXPECT_THAT(store().markInterruptedRuns(cutoff), ElementsAre()) << "the child is running it";
    EXPECT_FALSE(store().claimRun("child-run"));
    ::kill(child.pid(), SIGKILL);
    ASSERT_TRUE(child.waitForExit(60s));

    EXPECT_THAT(idsOf(store().markInterruptedRuns(cutoff)), ElementsAre("child-run"));
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM owners WHERE id = ?", {owner}), 0);
    EXPECT_TRUE(store().claimRun("child-run"));
}

// A row that names no process (written before owners named theirs), or one
// of another machine, boot or pid namespace, says nothing about a pid here.
TEST_F(RunsTest, OwnersWhoseProcessCannotBeSeenHereWaitForTheirRowToExpire) {
    const auto self = platform::currentProcessIdentity();
    ASSERT_TRUE(self);
    const struct {
        const char* owner;
        SQLValue pidSpace;
    } rows[] = {{"elsewhere", std::string("another-boot pid:[1]")}, {"unnamed", nullptr}};
    for (const auto& row : rows) {
        // This process's pid with another start time: ended, were it of this pid space.
        inspect().run("INSERT INTO owners(id, started_at, expires_at, pid, start_time, pid_space) "
                      "VALUES(?, 0, ?, ?, ?, ?)",
                      {row.owner, Date::now().addingSeconds(3600).referenceSeconds(),
                       std::int64_t(self->pid), std::int64_t(self->startTime + 1), row.pidSpace});
        save(row.owner, RunStatus::running, 10);
        inspect().run("UPDATE runs SET owner = ?1 WHERE id = ?1", {row.owner});
    }
    advance(1);
    EXPECT_THAT(store().markInterruptedRuns(m_now), ElementsAre());
    EXPECT_FALSE(store().claimRun("elsewhere"));
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM owners"), 3);
}

} // namespace
} // namespace tarq::persistence
