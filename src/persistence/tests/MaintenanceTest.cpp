#include "persistence/StoreSchema.h"
#include "persistence/tests/StoreFixture.h"

#include "core/UUID.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/Eventually.h"
#include "tests/support/Thrown.h"

#include <gmock/gmock.h>

#include <fmt/format.h>

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tarq::persistence {
namespace {

using test::StoreFixture;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

Date at(const char* iso) {
    return *Date::fromISO8601(iso);
}

struct RunRow {
    std::string id;
    std::string status;
    Date queuedAt;
    std::optional<Date> startedAt = std::nullopt;
    std::optional<Date> endedAt = std::nullopt;
    std::int64_t tokens = 0;
    double costUSD = 0;
};

class MaintenanceTest : public StoreFixture {
protected:
    // Rows as the run operations write them; only the columns read here matter.
    void insert(const RunRow& run) {
        inspect().run("INSERT INTO runs(id, kind, title, trigger_kind, mode, status, queued_at, "
                      "started_at, ended_at, tokens, cost_usd, updated_at, json) "
                      "VALUES(?, 'workflow', 't', 'manual', 'quick', ?, ?, ?, ?, ?, ?, 0, '{}')",
                      {run.id, run.status, run.queuedAt.referenceSeconds(), orNull(run.startedAt),
                       orNull(run.endedAt), run.tokens, run.costUSD});
    }
    void insertTimeline(const std::string& runID) {
        auto db = inspect();
        db.run("INSERT INTO events VALUES(?, 1, 'e', 0, 'log', NULL, '', 'null')", {runID});
        db.run("INSERT INTO receipts VALUES(?, 0, '{}')", {runID});
    }
    std::vector<std::string> runIDs() {
        return inspect().query("SELECT id FROM runs ORDER BY id", {},
                               [](const Row& row) { return row.text(0); });
    }
    std::vector<std::string> days(const std::vector<DailyUsage>& usage) {
        std::vector<std::string> texts;
        for (const auto& day : usage)
            texts.push_back(day.day);
        return texts;
    }
};

TEST_F(MaintenanceTest, UsageCoversAtLeastTodayAndEveryRequestedDayOldestFirst) {
    m_now = at("2024-05-02T10:00:00Z");
    for (const auto days : {0, -3, 1})
        EXPECT_THAT(this->days(store().usageByDay(days, "UTC")), ElementsAre("2024-05-02"));

    const auto week = store().usageByDay(7, "Europe/Berlin");
    EXPECT_THAT(days(week), ElementsAre("2024-04-26", "2024-04-27", "2024-04-28", "2024-04-29",
                                        "2024-04-30", "2024-05-01", "2024-05-02"));
    EXPECT_EQ(week.front().date, at("2024-04-25T22:00:00Z")); // Berlin midnight
    for (const auto& day : week)
        EXPECT_EQ(day, (DailyUsage{day.date, day.day, 0, 0, 0, 0, 0})) << day.day;

    auto error = tarq::test::thrown<StoreError>([&] { store().usageByDay(1, "Mars/Olympus"); });
    ASSERT_TRUE(error);
    EXPECT_STREQ(error->what(), "unknown time zone Mars/Olympus");
}

TEST_F(MaintenanceTest, UsageCountsRunsOnTheirLocalDayByStatusGroup) {
    m_now = at("2024-05-02T10:00:00Z");
    const struct {
        const char* status;
        const char* queued;
    } runs[] = {
        {"SUCCEEDED", "2024-05-01T21:59:00Z"},           // 23:59 in Berlin on the 1st
        {"FAILED", "2024-05-01T22:00:00Z"},              // midnight of the 2nd
        {"RECOVERY_REQUIRED", "2024-05-02T08:00:00Z"},   // failed
        {"PARTIALLY_SUCCEEDED", "2024-05-02T08:00:00Z"}, // neither
        {"CANCELED", "2024-05-02T08:00:00Z"},            // neither
        {"RUNNING", "2024-05-02T08:00:00Z"},             // neither
        {"SUCCEEDED", "2024-05-03T08:00:00Z"},           // after today: nowhere
        {"SUCCEEDED", "2024-04-29T08:00:00Z"},           // before the first day
    };
    int n = 0;
    for (const auto& run : runs)
        insert({std::to_string(n++), run.status, at(run.queued), std::nullopt, std::nullopt, 100,
                0.25});

    const auto usage = store().usageByDay(2, "Europe/Berlin");
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0], (DailyUsage{at("2024-04-30T22:00:00Z"), "2024-05-01", 1, 1, 0, 100, 0.25}));
    EXPECT_EQ(usage[1], (DailyUsage{at("2024-05-01T22:00:00Z"), "2024-05-02", 5, 0, 2, 500, 1.25}));
}

TEST_F(MaintenanceTest, UsageFollowsDaylightSavingChangesOfTheZone) {
    // New York moved its clocks forward on 10 March 2024: a 23-hour day.
    m_now = at("2024-03-11T16:00:00Z");
    insert({"a", "SUCCEEDED", at("2024-03-10T05:30:00Z")}); // 00:30 EST, the 10th
    insert({"b", "SUCCEEDED", at("2024-03-11T03:30:00Z")}); // 23:30 EDT, the 10th
    insert({"c", "SUCCEEDED", at("2024-03-11T04:30:00Z")}); // 00:30 EDT, the 11th
    auto usage = store().usageByDay(3, "America/New_York");
    ASSERT_EQ(usage.size(), 3u);
    EXPECT_EQ(usage[0].date, at("2024-03-09T05:00:00Z"));
    EXPECT_EQ(usage[1].date, at("2024-03-10T05:00:00Z"));
    EXPECT_EQ(usage[2].date, at("2024-03-11T04:00:00Z"));
    EXPECT_THAT(days(usage), ElementsAre("2024-03-09", "2024-03-10", "2024-03-11"));
    EXPECT_EQ(usage[1].runs, 2);
    EXPECT_EQ(usage[2].runs, 1);

    // Santiago skipped the midnight of 8 September 2024: that day began at 01:00.
    m_now = at("2024-09-08T15:00:00Z");
    insert({"d", "SUCCEEDED", at("2024-09-08T03:59:00Z")}); // 23:59 on the 7th
    insert({"e", "SUCCEEDED", at("2024-09-08T04:00:00Z")}); // 01:00 on the 8th
    usage = store().usageByDay(2, "America/Santiago");
    ASSERT_EQ(usage.size(), 2u);
    EXPECT_EQ(usage[0].date, at("2024-09-07T04:00:00Z"));
    EXPECT_EQ(usage[1].date, at("2024-09-08T04:00:00Z"));
    EXPECT_THAT(days(usage), ElementsAre("2024-09-07", "2024-09-08"));
    EXPECT_EQ(usage[0].runs, 1);
    EXPECT_EQ(usage[1].runs, 1);
}

TEST_F(MaintenanceTest, StatusCountsOverAllTimeOrARollingWindow) {
    insert({"old", "SUCCEEDED", m_now.addingSeconds(-3 * 86400)});
    insert({"recent", "SUCCEEDED", m_now.addingSeconds(-3600)});
    insert({"failed", "FAILED", m_now.addingSeconds(-60)});
    insert({"future", "QUEUED", m_now});
    insert({"odd", "daily", m_now});
    insert({"blank", "", m_now});

    using Counts = std::map<RunStatus, std::int64_t>;
    EXPECT_EQ(store().statusCounts(),
              (Counts{{RunStatus::failed, 1}, {RunStatus::queued, 1}, {RunStatus::succeeded, 2}}));
    EXPECT_EQ(store().statusCounts(1),
              (Counts{{RunStatus::failed, 1}, {RunStatus::queued, 1}, {RunStatus::succeeded, 1}}));
    EXPECT_EQ(store().statusCounts(0), (Counts{{RunStatus::queued, 1}}));
    EXPECT_EQ(store().statusCounts(-5), store().statusCounts(0));
}

TEST_F(MaintenanceTest, BackupWritesAnOwnerOnlyCopyIntoNewFolders) {
    store().saveWorkflowVersion("w1", "A", "steps: []", "yaml", "");
    const auto copy = m_temp / "backups" / "2024" / "tarq-backup.sqlite";
    store().backup(copy);

    EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
    Database backup(copy.string(), 1000);
    EXPECT_EQ(backup.quickCheck(), std::nullopt);
    EXPECT_EQ(backup.scalarInt("PRAGMA user_version"), kStoreSchemaVersion);
    EXPECT_EQ(backup.queryFirst("SELECT source FROM workflow_versions", {},
                                [](const Row& row) { return row.text(0); }),
              "steps: []");
    std::vector<std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(copy.parent_path()))
        files.push_back(entry.path().filename().string());
    EXPECT_THAT(files, ElementsAre("tarq-backup.sqlite"));
}

// Put back in place, a backup tells what it is: the runs going when it was
// taken are marked so in the copy (the store copied is left as it is), free
// to claim, and the first store to open it says so once.
TEST_F(MaintenanceTest, ABackupPutBackTellsWhichRunsWereGoingWhenItWasTaken) {
    RunRecord going;
    going.id = "going";
    going.kind = "workflow";
    going.title = "Going";
    going.trigger = "schedule";
    going.status = RunStatus::running;
    going.queuedAt = m_now;
    RunRecord done = going;
    done.id = "done";
    done.status = RunStatus::succeeded;
    done.endedAt = m_now;
    store().saveRun(going);
    store().saveRun(done);
    const auto copy = m_temp / "backup.sqlite";
    store().backup(copy);
    EXPECT_EQ(store().run("going")->status, RunStatus::running);
    EXPECT_FALSE(store().restoredBackup());

    {
        TARQStore restored(copy, nullptr);
        ASSERT_TRUE(restored.restoredBackup());
        EXPECT_EQ(*restored.restoredBackup(),
                  (TARQStore::RestoredBackup{m_now, std::vector<std::string>{"going"}}));
        EXPECT_EQ(restored.run("going")->status, RunStatus::recoveryRequired);
        EXPECT_EQ(restored.run("going")->errorSummary,
                  "Interrupted while RUNNING in the backup put back here: it was taken before the "
                  "run finished.");
        EXPECT_EQ(restored.run("done")->status, RunStatus::succeeded);
        EXPECT_TRUE(restored.markInterruptedRuns(m_now.addingSeconds(3600)).empty())
            << "nothing was closed on here";
        EXPECT_TRUE(restored.claimRun("going"));
    }
    EXPECT_FALSE(TARQStore(copy, nullptr).restoredBackup()) << "told once";
}

TEST_F(MaintenanceTest, BackupNeverOverwritesAnything) {
    const auto existing = m_temp.write("taken.sqlite", "keep me");
    const auto link = m_temp / "dangling.sqlite";
    std::filesystem::create_symlink(m_temp / "nowhere", link);
    for (const auto& path : {existing, link}) {
        auto error = tarq::test::thrown<StoreError>([&] { store().backup(path); });
        ASSERT_TRUE(error) << path;
        EXPECT_EQ(*error, StoreError::fileExists(path.string()));
    }
    std::ifstream in(existing);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "keep me");
    EXPECT_FALSE(std::filesystem::exists(m_temp / "nowhere"));
}

TARQ_CHILD_BODY(takeABackup) {
    TARQStore store(std::getenv("STORE"), nullptr);
    store.backup(std::getenv("BACKUP"));
    return 0;
}

// Killed the moment its file appears, a backup leaves nothing at its final
// name: only a partial file that is never taken for a backup, and that the
// next backup into the folder removes.
TEST_F(MaintenanceTest, ABackupKilledMidwayLeavesNothingAtItsName) {
    // Enough pages that the copy takes a while after its file appears.
    inspect().run("CREATE TABLE filler(b BLOB)");
    inspect().run("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 40000) "
                  "INSERT INTO filler SELECT randomblob(1024) FROM n");
    const auto folder = m_temp / "backups";
    std::filesystem::create_directories(folder);
    const auto destination = folder / "tarq-backup.sqlite";

    const int watch = ::inotify_init1(IN_CLOEXEC);
    ASSERT_GE(watch, 0);
    ASSERT_GE(::inotify_add_watch(watch, folder.c_str(), IN_CREATE), 0);
    tarq::test::ChildProcess child("takeABackup",
                             {{"STORE", m_url.string()}, {"BACKUP", destination.string()}});
    pollfd ready{watch, POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 60'000), 1) << "the backup never made its file";
    ::kill(child.pid(), SIGKILL);
    ASSERT_EQ(child.waitForExit(std::chrono::seconds(60)), 128 + SIGKILL) << child.output();
    ::close(watch);

    std::vector<std::filesystem::path> left;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        left.push_back(entry.path());
    EXPECT_FALSE(std::filesystem::exists(destination)) << "a copy not known to be whole";
    ASSERT_FALSE(left.empty());
    for (const auto& file : left)
        EXPECT_TRUE(TARQStore::isPartialBackup(file)) << file;
    EXPECT_FALSE(TARQStore::isPartialBackup(destination));

    store().backup(destination);
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    EXPECT_THAT(names, ElementsAre("tarq-backup.sqlite")) << "the leftover is removed";
    EXPECT_TRUE(TARQStore(destination, nullptr).restoredBackup()) << "whole and marked";
}

TEST_F(MaintenanceTest, SizeIsTheFileAndItsLog) {
    store().put(JSONValue("x"), "c", "1");
    const auto wal = std::filesystem::path(m_url.string() + "-wal");
    ASSERT_TRUE(std::filesystem::exists(wal));
    EXPECT_EQ(store().databaseSizeBytes(),
              static_cast<std::int64_t>(std::filesystem::file_size(m_url) +
                                        std::filesystem::file_size(wal)));
    store().backup(m_temp / "copy.sqlite"); // a store whose file has no log beside it
    TARQStore copy(m_temp / "copy.sqlite", nullptr);
    EXPECT_GT(copy.databaseSizeBytes(), 0);
    EXPECT_GT(TARQStore::inMemory()->databaseSizeBytes(), 0);
}

TEST_F(MaintenanceTest, PruneDeletesFinishedRunsBeforeTheCutoffWithTheirTimelines) {
    const Date cutoff = m_now.addingSeconds(-30 * 86400);
    const Date old = cutoff.addingSeconds(-1);
    const Date recent = cutoff.addingSeconds(1);
    insert({"ended-old", "SUCCEEDED", old, old, old});
    insert({"started-old", "FAILED", old, old});
    insert({"queued-old", "CANCELED", old});
    insert({"running-old", "RUNNING", old, old});
    insert({"running-but-ended", "RUNNING", old, old, old});
    insert({"waiting-old", "WAITING_APPROVAL", old});
    insert({"ended-recently", "SUCCEEDED", old, old, recent});
    insert({"ended-at-cutoff", "SUCCEEDED", old, old, cutoff});
    for (const auto& id : {"ended-old", "running-old", "ended-recently"})
        insertTimeline(id);

    EXPECT_EQ(store().pruneRuns(30), 3);
    EXPECT_THAT(runIDs(), ElementsAre("ended-at-cutoff", "ended-recently", "running-but-ended",
                                      "running-old", "waiting-old"));
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM events WHERE run_id = 'ended-old'"), 0);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM receipts WHERE run_id = 'ended-old'"), 0);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM events"), 2);
    EXPECT_THAT(changes(),
                UnorderedElementsAre(StoreChange::run("ended-old"), StoreChange::run("started-old"),
                                     StoreChange::run("queued-old")));

    EXPECT_EQ(store().pruneRuns(30), 0);
    EXPECT_TRUE(changes().empty());
    EXPECT_EQ(store().pruneRuns(-1), 2); // 0 days: everything finished before now
    EXPECT_THAT(runIDs(), ElementsAre("running-but-ended", "running-old", "waiting-old"));
}

// Every file of the data folder: the database, its log and the log's index.
std::int64_t folderBytes(const std::filesystem::path& folder) {
    std::int64_t bytes = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        bytes += static_cast<std::int64_t>(entry.file_size());
    return bytes;
}

// Freed pages are zeroed, so a large deletion writes them all into the log;
// the log's file must not keep that size once the pages are back in the file.
TEST_F(MaintenanceTest, PruningManyRunsLeavesTheFolderSmaller) {
    const Date old = m_now.addingSeconds(-86400);
    const std::string text(600, 'x');
    for (int i = 0; i < 2000; ++i) {
        RunRecord run;
        run.id = fmt::format("run-{:04}", i);
        run.kind = "workflow";
        run.title = "Run " + run.id;
        run.trigger = "manual";
        run.mode = ExecutionMode::quick;
        run.status = RunStatus::succeeded;
        run.queuedAt = old;
        run.endedAt = old;
        store().saveRun(run);
        std::vector<RunEvent> events(4);
        for (auto& event : events) {
            event.id = randomUUIDString();
            event.runID = run.id;
            event.kind = RunEvent::Kind::log;
            event.timestamp = old;
            event.text = text;
        }
        store().appendAll(events);
    }
    const auto before = folderBytes(m_temp.path());

    EXPECT_EQ(store().pruneRuns(0), 2000);
    EXPECT_LT(folderBytes(m_temp.path()), before);
    // Emptied: what remains is at most the few pages the store's heartbeat may
    // have committed since (one page each), where a kept log holds megabytes.
    EXPECT_LT(std::filesystem::file_size(m_url.string() + "-wal"), 64U * 1024);

    // A log that grew past its size limit while a reader kept it from
    // starting again is cut back to the limit once later commits restart it.
    const std::filesystem::path log = m_url.string() + "-wal";
    const auto limit = static_cast<std::uintmax_t>(Database::kLogSizeLimitBytes);
    const JSONValue chunk(std::string(64 * 1024, 'y'));
    store().put(JSONValue("x"), "c", "first");
    {
        auto reader = inspect();
        reader.exec("BEGIN");
        EXPECT_EQ(reader.scalarInt("SELECT COUNT(*) FROM runs"), 0);
        for (int i = 0; i < 400 && std::filesystem::file_size(log) <= 2 * limit; ++i)
            store().put(chunk, "c", std::to_string(i));
        ASSERT_GT(std::filesystem::file_size(log), 2 * limit) << "the reader keeps the log growing";
        reader.exec("COMMIT");
    }
    // The checkpoints run on the store's own thread: the commits go on until
    // one has restarted the log, however long a loaded machine takes to get there.
    int i = 0;
    EXPECT_TRUE(tarq::test::eventually(
        [&] {
            store().put(chunk, "c", std::to_string(i++ % 64));
            return std::filesystem::file_size(log) <= limit;
        },
        std::chrono::seconds(120)))
        << "later commits restart the log within " << limit << " bytes";
}

// A reader inside the log keeps it; the prune still succeeds.
TEST_F(MaintenanceTest, PruningLeavesALogThatAReaderHolds) {
    const Date old = m_now.addingSeconds(-86400);
    insert({"ended-old", "SUCCEEDED", old, old, old});
    insertTimeline("ended-old");
    auto reader = inspect();
    reader.exec("BEGIN");
    EXPECT_EQ(reader.scalarInt("SELECT COUNT(*) FROM runs"), 1);

    EXPECT_EQ(store().pruneRuns(0), 1);
    EXPECT_GT(std::filesystem::file_size(m_url.string() + "-wal"), 0U);
    EXPECT_EQ(reader.scalarInt("SELECT COUNT(*) FROM runs"), 1); // its snapshot is intact
    reader.exec("COMMIT");
    EXPECT_EQ(reader.scalarInt("SELECT COUNT(*) FROM runs"), 0);
}

} // namespace
} // namespace tarq::persistence
