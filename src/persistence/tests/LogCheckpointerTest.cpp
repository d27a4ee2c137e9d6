#include "persistence/LogCheckpointer.h"

#include "persistence/Database.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::persistence {
namespace {

// A file database in the write-ahead log that reports the log's size after
// each commit.
struct LoggedDatabase {
    test::TempDir temp;
    std::string path = (temp / "log.sqlite").string();
    Database db{path, 1000};
    std::mutex writers;     // held around each use of db, as the store holds its lock
    std::mutex mutex;       // guards sizes
    std::vector<int> sizes; // the log's pages after each commit

    LoggedDatabase() {
        db.configure();
        db.exec("CREATE TABLE rows(id INTEGER PRIMARY KEY, payload BLOB)");
    }
    // One commit of a page-sized row.
    void commitRow() {
        std::lock_guard lock(writers);
        db.run("INSERT INTO rows(payload) VALUES(?)", {SQLBlob(4000, 7)});
    }
    int lastSize() {
        std::lock_guard lock(mutex);
        return sizes.empty() ? 0 : sizes.back();
    }
};

// With the hook in place SQLite's automatic checkpoint no longer runs inside
// a commit: the log only grows, past the size at which SQLite would have
// checkpointed and started it again.
TEST(LogCheckpointerTest, TheCommitHookReplacesTheAutomaticCheckpoint) {
    LoggedDatabase logged;
    logged.db.onCommitToLog([&](int pages) {
        std::lock_guard lock(logged.mutex);
        logged.sizes.push_back(pages);
    });
    constexpr int kCommits = 700; // two pages or more each
    for (int commit = 0; commit < kCommits; ++commit)
        logged.commitRow();
    ASSERT_EQ(logged.sizes.size(), std::size_t(kCommits)) << "one call per commit";
    for (std::size_t index = 1; index < logged.sizes.size(); ++index)
        ASSERT_GT(logged.sizes[index], logged.sizes[index - 1]) << "commit " << index;
    EXPECT_GT(logged.sizes.back(), LogCheckpointer::kThresholdPages);
}

// A request below the threshold does nothing; one at the threshold folds the
// log back into the file on the checkpointer's own connection, so the next
// commit starts the log again from its beginning.
TEST(LogCheckpointerTest, CheckpointsOnItsOwnConnectionOnceTheLogIsLarge) {
    LoggedDatabase logged;
    LogCheckpointer checkpointer(logged.path, logged.writers);
    std::atomic<bool> passOn = false;
    logged.db.onCommitToLog([&](int pages) {
        {
            std::lock_guard lock(logged.mutex);
            logged.sizes.push_back(pages);
        }
        if (passOn)
            checkpointer.request(pages);
    });
    checkpointer.request(LogCheckpointer::kThresholdPages - 1);
    while (logged.lastSize() < LogCheckpointer::kThresholdPages)
        logged.commitRow();
    const int grown = logged.lastSize();
    EXPECT_EQ(checkpointer.checkpointCount(), 0) << "a small log was checkpointed";

    passOn = true;
    logged.commitRow();
    ASSERT_TRUE(test::eventually([&] { return checkpointer.checkpointCount() >= 1; }));
    logged.commitRow();
    EXPECT_LT(logged.lastSize(), grown / 10) << "the log did not start again";
    std::lock_guard lock(logged.writers);
    EXPECT_EQ(logged.db.scalarInt("SELECT count(*) FROM rows"), std::int64_t(logged.sizes.size()));
}

// A writer that commits without pause seldom leaves the log all copied back
// when it next begins, so passive checkpoints alone let the log grow without
// end; past the restart size the checkpointer holds the writers back while it
// copies the rest, and the next commit starts the log again.
TEST(LogCheckpointerTest, ALogThatAWriterKeepsGrowingIsRestarted) {
    LoggedDatabase logged;
    LogCheckpointer checkpointer(logged.path, logged.writers);
    logged.db.onCommitToLog([&](int pages) {
        {
            std::lock_guard lock(logged.mutex);
            logged.sizes.push_back(pages);
        }
        checkpointer.request(pages);
    });
    // Commits back to back (no pause of a polling wait), with a deadline.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int largest = 0;
    bool restarted = false;
    while (!restarted && std::chrono::steady_clock::now() < deadline) {
        logged.commitRow();
        const int size = logged.lastSize();
        restarted = largest >= LogCheckpointer::kRestartPages && size < largest;
        largest = std::max(largest, size);
    }
    // Commits go on until the checkpointer's thread gets to run, so how far
    // the log passes the restart size depends on the machine's load: only
    // the restart itself is certain.
    EXPECT_TRUE(restarted) << "the log grew to " << largest << " pages";
}

} // namespace
} // namespace tarq::persistence
