#include "scheduler/FileWatcher.h"

#include "tests/support/Eventually.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>

namespace tarq::scheduler {
namespace {

namespace fs = std::filesystem;
using tarq::test::eventually;

void write(const fs::path& path, const std::string& text = "x") {
    std::ofstream(path) << text;
}

// Collects delivered batches.
struct Batches {
    FileWatcher::Handler handler() {
        return [this](const FileWatcher::Event& event) {
            std::lock_guard lock(mutex);
            events.push_back(event.paths);
        };
    }
    std::vector<std::vector<std::string>> take() {
        std::lock_guard lock(mutex);
        return std::exchange(events, {});
    }
    // Paths delivered in all batches so far, waiting until `path` is among them.
    bool waitFor(const std::string& path) {
        return eventually([&] {
            std::lock_guard lock(mutex);
            for (const auto& batch : events)
                if (std::ranges::find(batch, path) != batch.end())
                    return true;
            return false;
        });
    }
    std::mutex mutex;
    std::vector<std::vector<std::string>> events;
};

TEST(FileWatcherTest, FiltersEntriesByDepthAndPattern) {
    test::TempDir temp;
    const std::string root = fs::canonical(temp.path()).string();
    fs::create_directories(temp / "sub" / "deeper");
    struct Row {
        const char* label;
        bool recursive;
        std::optional<std::string> glob;
        std::string path;
        bool accepted;
    };
    const std::vector<Row> rows = {
        {"the folder itself", false, {}, root, false},
        {"direct entry", false, {}, root + "/a.txt", true},
        {"nested, flat watch", false, {}, root + "/sub/a.txt", false},
        {"nested, recursive", true, {}, root + "/sub/a.txt", true},
        {"outside", true, {}, root + "x/a.txt", false},
        {"name pattern at depth", true, "*.txt", root + "/sub/deeper/a.txt", true},
        {"name pattern refuses", true, "*.txt", root + "/sub/a.log", false},
        {"path pattern crosses slashes", true, "sub/*.txt", root + "/sub/deeper/a.txt", true},
        {"path pattern elsewhere", true, "sub/*.txt", root + "/a.txt", false},
        {"empty pattern", false, "", root + "/a.log", true},
    };
    for (const auto& row : rows) {
        FileWatcher watcher(root, row.recursive, row.glob, 0, std::nullopt, {});
        EXPECT_EQ(watcher.accepts(row.path), row.accepted) << row.label;
    }
    FileWatcher defaults(root, false, "", -5, std::nullopt, {});
    EXPECT_EQ(defaults.debounceSeconds(), 0);
    EXPECT_EQ(defaults.maxLatencySeconds(), 2.0);
    EXPECT_EQ(defaults.glob(), std::nullopt);
    EXPECT_EQ(FileWatcher(root, false, {}, 1, std::nullopt, {}).maxLatencySeconds(), 10.0);

    try {
        FileWatcher missing("~/no/such/folder-here", false, {}, 0, std::nullopt, {});
        FAIL();
    } catch (const FileWatcherError& error) {
        EXPECT_STREQ(error.what(), "Cannot watch ~/no/such/folder-here: it does not exist.");
    }
}

TEST(FileWatcherTest, DeliversBatchesOfRealChanges) {
    test::TempDir temp;
    const std::string root = fs::canonical(temp.path()).string();
    Batches batches;
    FileWatcher watcher(root, true, "*.txt", 0.05, std::nullopt, batches.handler());
    watcher.start();
    EXPECT_THROW(watcher.start(), FileWatcherError);

    write(temp / "b.txt");
    write(temp / "a.txt");
    write(temp / "a.txt", "again");
    write(temp / "ignored.log");
    ASSERT_TRUE(batches.waitFor(root + "/b.txt"));
    ASSERT_TRUE(batches.waitFor(root + "/a.txt"));
    for (const auto& batch : batches.take()) {
        EXPECT_TRUE(std::ranges::is_sorted(batch));
        EXPECT_LE(std::ranges::count(batch, root + "/a.txt"), 1);
        EXPECT_EQ(std::ranges::count(batch, root + "/ignored.log"), 0);
    }

    // A folder that appears is followed.
    fs::create_directories(temp / "new" / "inner");
    write(temp / "new" / "inner" / "c.txt");
    ASSERT_TRUE(batches.waitFor(root + "/new/inner/c.txt"));
    batches.take();

    // A removed root is picked up again when it comes back.
    fs::remove_all(temp.path());
    ASSERT_TRUE(batches.waitFor(root));
    fs::create_directories(temp.path());
    write(temp / "back.txt");
    ASSERT_TRUE(batches.waitFor(root + "/back.txt"));

    watcher.stop();
    EXPECT_FALSE(watcher.isRunning());
    watcher.stop();
}

TEST(FileWatcherTest, AFileIsWatchedThroughItsFolder) {
    test::TempDir temp;
    write(temp / "watched.txt");
    write(temp / "sibling.txt");
    const std::string file = fs::canonical(temp / "watched.txt").string();
    Batches batches;
    FileWatcher watcher((temp / "watched.txt").string(), false, "*.log", 0, std::nullopt,
                        batches.handler());
    watcher.start();
    write(temp / "sibling.txt", "changed");
    write(temp / "watched.txt", "changed");
    ASSERT_TRUE(batches.waitFor(file));
    for (const auto& batch : batches.take())
        EXPECT_EQ(batch, std::vector<std::string>{file});
}

} // namespace
} // namespace tarq::scheduler
