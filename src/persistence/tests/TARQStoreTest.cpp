#include "persistence/TARQStore.h"

#include "persistence/StoreError.h"
#include "persistence/StoreSchema.h"
#include "persistence/tests/ChildRace.h"
#include "persistence/tests/DamagedFile.h"

#include "platform/FileLock.h"
#include "platform/InMemorySignal.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <future>
#include <iterator>
#include <regex>
#include <set>

#include <unistd.h>

namespace tarq::persistence {
namespace {

using ::testing::HasSubstr;
using ::testing::MatchesRegex;
using namespace std::chrono_literals;

std::string contents(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

class TARQStoreTest : public ::testing::Test {
protected:
    std::unique_ptr<TARQStore> open() { return std::make_unique<TARQStore>(m_url, m_signal); }
    // A second connection to the store's file, as another process would have.
    Database inspect() const { return Database(m_url.string(), 1000); }

    test::TempDir m_temp;
    std::filesystem::path m_url = m_temp / "data" / "nested" / "tarq.sqlite";
    std::shared_ptr<platform::InMemorySignal> m_signal =
        std::make_shared<platform::InMemorySignal>();
};

TEST_F(TARQStoreTest, CreatesItsFolderAndAMigratedDatabaseInWriteAheadMode) {
    auto store = open();
    EXPECT_EQ(store->url(), m_url);
    EXPECT_EQ(store->recoveryNote(), std::nullopt);
    EXPECT_EQ(store->quarantinedFile(), std::nullopt);

    auto db = inspect();
    EXPECT_EQ(db.schemaVersion(), kStoreSchemaVersion);
    EXPECT_EQ(db.query("PRAGMA journal_mode", {}, [](const Row& row) { return row.text(0); }),
              std::vector<std::string>{"wal"});
}

TEST_F(TARQStoreTest, ReopensAnExistingFileWithItsData) {
    open().reset();
    inspect().run("INSERT INTO documents VALUES ('settings', 'app', 1, 1, '{}')");
    auto store = open();
    EXPECT_EQ(store->recoveryNote(), std::nullopt);
    EXPECT_EQ(inspect().scalarInt("SELECT count(*) FROM documents"), 1);
}

TEST_F(TARQStoreTest, CompletesAFileLeftAtVersionOne) {
    std::filesystem::create_directories(m_url.parent_path());
    inspect().migrate(storeMigrations(), 1);
    auto store = open();
    EXPECT_EQ(inspect().schemaVersion(), kStoreSchemaVersion);
    EXPECT_EQ(inspect().scalarInt("SELECT count(*) FROM sqlite_master WHERE name = 'leases'"), 1);
}

TEST_F(TARQStoreTest, RefusesANewerSchemaAndLeavesTheFileAlone) {
    std::filesystem::create_directories(m_url.parent_path());
    inspect().exec("CREATE TABLE future(x); PRAGMA user_version = 5;");
    const auto before = contents(m_url);
    try {
        open();
        FAIL() << "a newer schema was opened";
    } catch (const StoreError& error) {
        EXPECT_EQ(error, StoreError::newerSchema(5, 4));
        EXPECT_THAT(error.what(), HasSubstr("schema 5, newer than this version supports (4)"));
    }
    EXPECT_EQ(contents(m_url), before);
    EXPECT_EQ(
        inspect().query("PRAGMA journal_mode", {}, [](const Row& row) { return row.text(0); }),
        std::vector<std::string>{"delete"});
}

TEST_F(TARQStoreTest, SetsAsideAFileThatIsNotADatabase) {
    std::filesystem::create_directories(m_url.parent_path());
    std::ofstream(m_url) << std::string(5000, 'r');

    auto store = open();
    ASSERT_TRUE(store->quarantinedFile());
    const auto moved = *store->quarantinedFile();
    EXPECT_EQ(moved.parent_path(), m_url.parent_path());
    EXPECT_THAT(moved.filename().string(),
                MatchesRegex(R"(tarq\.sqlite\.corrupt-[0-9]{8}-[0-9]{6})"));
    EXPECT_EQ(contents(moved), std::string(5000, 'r'));

    EXPECT_EQ(store->recoveryNote(),
              "The database tarq.sqlite was damaged (file is not a database). It was kept as " +
                  moved.filename().string() +
                  " and a new, empty database was created. Workflows can be restored from an "
                  "export or a backup.");
    EXPECT_EQ(inspect().schemaVersion(), kStoreSchemaVersion);
    EXPECT_EQ(inspect().quickCheck(), std::nullopt);
}

TEST_F(TARQStoreTest, SetsAsideAFileThatFailsTheIntegrityCheck) {
    std::filesystem::create_directories(m_url.parent_path());
    test::writeDamagedDatabase(m_url);
    const auto before = contents(m_url);

    auto store = open();
    ASSERT_TRUE(store->quarantinedFile());
    EXPECT_EQ(contents(*store->quarantinedFile()), before);
    EXPECT_THAT(*store->recoveryNote(), HasSubstr("was damaged (integrity check failed: "));
    EXPECT_EQ(inspect().schemaVersion(), kStoreSchemaVersion);
}

// The commits still in the log are set aside with the file, not checked into
// the damaged file and the log removed by the connection that found the damage.
TEST_F(TARQStoreTest, SetsAsideTheWriteAheadLogWithItsCommits) {
    std::filesystem::create_directories(m_url.parent_path());
    test::writeDamagedDatabaseWithLog(m_url, 25);
    const auto file = contents(m_url);
    const auto log = contents(m_url.string() + "-wal");
    ASSERT_FALSE(log.empty());

    auto store = open();
    ASSERT_TRUE(store->quarantinedFile());
    const std::string moved = store->quarantinedFile()->string();
    // Compared as booleans: a difference would print megabytes.
    EXPECT_TRUE(contents(moved) == file) << "the damaged file was written to";
    EXPECT_TRUE(contents(moved + "-wal") == log) << "the log was changed or removed";
    EXPECT_TRUE(std::filesystem::exists(moved + "-shm"));
    // The commits read back from what was set aside.
    Database rescued(moved, 1000);
    EXPECT_EQ(rescued.scalarInt("SELECT count(*) FROM kept"), 25);
}

// SQLite removes the "-wal" and "-shm" files when its last connection closes, so
// they are left for quarantine() only while another process has the file open.
TEST_F(TARQStoreTest, QuarantineMovesSidecarsAndNumbersTakenNames) {
    const auto moment = std::chrono::system_clock::now();
    std::vector<std::filesystem::path> moved;
    for (int i = 0; i < 3; ++i) {
        auto file = m_temp.write("tarq.sqlite", std::to_string(i));
        if (i == 0) {
            m_temp.write("tarq.sqlite-wal", "log");
            m_temp.write("tarq.sqlite-shm", "index");
        }
        moved.push_back(TARQStore::quarantine(file, moment));
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_EQ(contents(moved.back()), std::to_string(i));
    }
    EXPECT_THAT(moved[0].filename().string(),
                MatchesRegex(R"(tarq\.sqlite\.corrupt-[0-9]{8}-[0-9]{6})"));
    EXPECT_EQ(moved[1].string(), moved[0].string() + "-2");
    EXPECT_EQ(moved[2].string(), moved[0].string() + "-3");
    EXPECT_EQ(contents(moved[0].string() + "-wal"), "log");
    EXPECT_EQ(contents(moved[0].string() + "-shm"), "index");
    EXPECT_FALSE(std::filesystem::exists(m_temp / "tarq.sqlite-wal"));
    EXPECT_THROW(TARQStore::quarantine(m_temp / "absent", moment),
                 std::filesystem::filesystem_error);
}

TEST_F(TARQStoreTest, OtherFailuresAreThrownAndNothingIsMoved) {
    std::filesystem::create_directories(m_url); // a folder where the file should be
    try {
        open();
        FAIL() << "a folder opened as the store";
    } catch (const SQLiteError& error) {
        EXPECT_FALSE(error.isCorruption()) << error.what();
    }
    EXPECT_TRUE(std::filesystem::is_directory(m_url));
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(m_url.parent_path()))
        names.insert(entry.path().filename().string());
    EXPECT_EQ(names, (std::set<std::string>{"tarq.sqlite", "tarq.sqlite.lock"}));

    m_temp.write("blocker", "a file where a folder should be");
    EXPECT_THROW(TARQStore(m_temp / "blocker" / "tarq.sqlite", m_signal),
                 std::filesystem::filesystem_error);
}

std::vector<std::filesystem::path> setAside(const std::filesystem::path& folder) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().find(".corrupt-") != std::string::npos &&
            !entry.path().filename().string().ends_with("-wal") &&
            !entry.path().filename().string().ends_with("-shm"))
            found.push_back(entry.path());
    }
    return found;
}

// A damaged file that another store still has open is not moved from under it.
TEST_F(TARQStoreTest, LeavesADamagedFileThatAnotherStoreHasOpen) {
    std::filesystem::create_directories(m_url.parent_path());
    test::writeDamagedDatabase(m_url);
    const auto before = contents(m_url);
    platform::FileLock other(m_url.string() + ".lock"); // as an open store holds it
    ASSERT_TRUE(other.tryLock(platform::FileLock::Mode::shared));

    try {
        open();
        FAIL() << "a damaged file was opened";
    } catch (const SQLiteError& error) {
        EXPECT_TRUE(error.isCorruption()) << error.what();
    }
    EXPECT_EQ(contents(m_url), before);
    EXPECT_TRUE(setAside(m_url.parent_path()).empty());

    other.unlock(); // once it is closed, the next open sets the file aside
    EXPECT_TRUE(open()->quarantinedFile());
}

// How many descriptors of this process are open on `file`.
int descriptorsOn(const std::filesystem::path& file) {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code gone;
        if (std::filesystem::read_symlink(entry.path(), gone) == file)
            ++count;
    }
    return count;
}

TEST_F(TARQStoreTest, OpeningWaitsForAProcessThatIsSettingTheFileAside) {
    std::filesystem::create_directories(m_url.parent_path());
    test::writeDamagedDatabase(m_url);
    const auto lockFile = m_url.string() + ".lock";
    platform::FileLock recovering(lockFile);
    ASSERT_TRUE(recovering.tryLock(platform::FileLock::Mode::exclusive));

    auto opening = std::async(std::launch::async, [&] { return open(); });
    ASSERT_TRUE(test::eventually([&] { return descriptorsOn(lockFile) == 2; }));
    // What the other process does meanwhile: set the file aside, make a new one.
    const auto moved = TARQStore::quarantine(m_url, std::chrono::system_clock::now());
    {
        Database fresh(m_url.string(), 1000);
        fresh.configure();
        fresh.migrate(storeMigrations());
    }
    recovering.unlock();

    const auto store = opening.get();
    EXPECT_EQ(store->recoveryNote(), std::nullopt);
    EXPECT_EQ(setAside(m_url.parent_path()), std::vector<std::filesystem::path>{moved});
}

constexpr const char* kStoreFile = "TARQ_OPEN_STORE";
constexpr int kOpenedSound = 20;
constexpr int kRecovered = 21;

// Opens the store once the race starts and leaves a document.
TARQ_CHILD_BODY(openDamagedStore) {
    if (!test::waitForRaceStart())
        return 2;
    TARQStore store(std::getenv(kStoreFile), nullptr);
    store.put(JSONValue(true), "opened", std::to_string(::getpid()));
    return store.recoveryNote() ? kRecovered : kOpenedSound;
}

TEST_F(TARQStoreTest, ProcessesOpeningADamagedFileTogetherSetItAsideOnce) {
    std::filesystem::create_directories(m_url.parent_path());
    // Large enough that the checks of several processes overlap.
    test::writeDamagedDatabase(m_url, 200'000);
    const auto before = contents(m_url);
    constexpr int kChildren = 4;
    test::ChildRace race("openDamagedStore", kChildren, m_temp.path(),
                         {{kStoreFile, m_url.string()}});
    race.start();
    const auto ends = race.finish(60s);
    EXPECT_EQ(race.tally(ends),
              (std::map<int, int>{{kRecovered, 1}, {kOpenedSound, kChildren - 1}}))
        << race.outputs(ends);
    const auto moved = setAside(m_url.parent_path());
    ASSERT_EQ(moved.size(), 1u);
    EXPECT_EQ(contents(moved.front()), before);
    EXPECT_EQ(inspect().scalarInt("SELECT COUNT(*) FROM documents WHERE collection = 'opened'"),
              kChildren);
}

TEST_F(TARQStoreTest, InMemoryStoreHasNoFileAndNeverPosts) {
    auto store = TARQStore::inMemory();
    EXPECT_EQ(store->url(), std::nullopt);
    EXPECT_EQ(store->recoveryNote(), std::nullopt);
    EXPECT_EQ(store->quarantinedFile(), std::nullopt);
}

TEST_F(TARQStoreTest, ReleasingTheStoreFinishesItsChangeStreams) {
    auto store = open();
    auto first = store->changes();
    auto second = store->changes();
    store.reset();
    EXPECT_EQ(first.next(), std::nullopt);
    EXPECT_TRUE(first.isFinished());
    EXPECT_TRUE(second.isFinished());
}

} // namespace
} // namespace tarq::persistence
