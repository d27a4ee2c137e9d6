#include "services/StoreRecovery.h"

#include "persistence/TARQStore.h"
#include "persistence/tests/DamagedFile.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

namespace tarq::services {
namespace {

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

void replaceDatabase(const std::filesystem::path& database, const std::filesystem::path& with) {
    for (const char* log : {"-wal", "-shm"})
        std::filesystem::remove(database.string() + log);
    std::filesystem::copy_file(with, database, std::filesystem::copy_options::overwrite_existing);
}

// A damaged database is told once: Continue is noted outside the database, so
// the backup put back in its place, which never heard of it, does not bring
// the message back; and a database in place that this start did not make is
// never said to be a new, empty one.
TEST(StoreRecoveryTest, WhatWasToldOutlivesTheDatabaseABackupReplaces) {
    test::TempDir temp;
    const TARQPaths paths{temp / "data"};
    const auto database = paths.database();
    const auto backup = temp / "home" / "tarq-backup.sqlite";
    std::filesystem::create_directories(backup.parent_path());
    {
        persistence::TARQStore store(database);
        store.put(std::string("kept"), "settings", "marker");
        store.backup(backup);
    }
    recordDatabaseBackup(paths, backup);
    std::filesystem::remove(database);
    test::writeDamagedDatabase(database);

    std::filesystem::path setAside;
    {
        persistence::TARQStore store(database);
        const auto told = storeRecovery(store, paths);
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->replacedByEmpty);
        EXPECT_EQ(told->newestBackup, backup);
        setAside = told->setAside;
        markStoreRecoverySeen(store, paths);
    }
    replaceDatabase(database, backup);
    {
        persistence::TARQStore store(database);
        EXPECT_EQ(store.get<std::string>("settings", "marker"), "kept");
        EXPECT_EQ(storeRecovery(store, paths), std::nullopt) << "told again after the restore";
    }

    // Not read before the restore: told, but not as a new, empty database.
    std::filesystem::remove(paths.root / "damaged-databases-seen.txt");
    {
        persistence::TARQStore store(database);
        const auto told = storeRecovery(store, paths);
        ASSERT_TRUE(told);
        EXPECT_EQ(told->setAside, setAside);
        EXPECT_FALSE(told->replacedByEmpty);
    }
    // The database gone since (a start that could not make one): this start's is new.
    std::filesystem::remove(database);
    std::filesystem::remove(database.string() + "-wal");
    std::filesystem::remove(database.string() + "-shm");
    {
        persistence::TARQStore store(database);
        const auto told = storeRecovery(store, paths);
        ASSERT_TRUE(told);
        EXPECT_TRUE(told->replacedByEmpty);
    }
}

// A backup still being written, or left by a writer killed midway, begins as
// a database too: it is never the one offered.
TEST(StoreRecoveryTest, APartialBackupIsNeverOffered) {
    test::TempDir temp;
    const TARQPaths paths{temp / "data"};
    std::filesystem::create_directories(paths.root / "backups");
    const auto whole = paths.root / "backups" / "tarq-backup.sqlite";
    persistence::Database(whole.string(), 1000).exec("CREATE TABLE t(x)");
    std::filesystem::last_write_time(
        whole, std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    for (const auto& folder : {paths.root, paths.root / "backups"}) {
        const auto partial = folder / ".tarq-backup-2.sqlite.partial-4242-0a1b2c3d";
        persistence::Database(partial.string(), 1000).exec("CREATE TABLE t(x)");
        ASSERT_TRUE(persistence::TARQStore::isPartialBackup(partial));
    }
    EXPECT_EQ(newestDatabaseBackup(paths), whole);
}

// "database-backups.txt" keeps one path a record whatever the path holds, and
// reads the records earlier builds wrote (a path a line), which a path that
// needs no quoting is still written as.
TEST(StoreRecoveryTest, EveryBackupPathIsOneRecordAndOldRecordsStillRead) {
    test::TempDir temp;
    const TARQPaths paths{temp / "data"};
    std::filesystem::create_directories(paths.root);
    const auto make = [&](const std::string& name, int hoursAgo) {
        const auto file = temp / name;
        persistence::Database(file.string(), 1000).exec("CREATE TABLE t(x)");
        std::filesystem::last_write_time(file, std::filesystem::file_time_type::clock::now() -
                                                   std::chrono::hours(hoursAgo));
        return file;
    };
    const auto old = make("old backup.sqlite", 3);
    const auto record = paths.root / "database-backups.txt";
    // Written by an earlier build, its last line cut short by a full disk.
    { std::ofstream(record) << old.string() << "\n" << (temp / "cut").string(); }
    EXPECT_EQ(newestDatabaseBackup(paths), old);

    const struct {
        const char* label;
        std::string name;
    } rows[] = {{"a line feed", "two\nlines.sqlite"},
                {"a quote first", "\"quoted\\.sqlite"},
                {"plain", "tarq-backup.sqlite"}};
    int hoursAgo = 2;
    for (const auto& row : rows) {
        SCOPED_TRACE(row.label);
        const auto file = make(row.name, hoursAgo--);
        recordDatabaseBackup(paths, file);
        recordDatabaseBackup(paths, file);
        EXPECT_EQ(newestDatabaseBackup(paths), file);
    }
    const std::string text = contents(record);
    EXPECT_TRUE(text.starts_with(old.string() + "\n")) << text;
    EXPECT_TRUE(text.ends_with("\n" + (temp / "tarq-backup.sqlite").string() + "\n")) << text;
    EXPECT_EQ(text.find("two\nlines"), std::string::npos) << text;
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 5) << "a record each, once: " << text;
    // None is left half written beside it.
    for (const auto& entry : std::filesystem::directory_iterator(paths.root))
        EXPECT_EQ(entry.path().filename(), "database-backups.txt");
}

} // namespace
} // namespace tarq::services
