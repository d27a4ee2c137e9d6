#include "platform/FileLock.h"

#include "tests/support/ChildProcess.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace tarq::platform {
namespace {

using Mode = FileLock::Mode;
using namespace std::chrono_literals;

TEST(FileLockTest, SharedHoldersExcludeAnExclusiveOneAndBackAgain) {
    test::TempDir temp;
    const auto path = temp / "store.lock";
    FileLock first(path), second(path), third(path);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

    EXPECT_TRUE(first.tryLock(Mode::shared));
    EXPECT_TRUE(second.tryLock(Mode::shared));
    EXPECT_FALSE(third.lock(Mode::exclusive, 20ms));
    EXPECT_EQ(third.held(), std::nullopt);

    first.unlock();
    second.unlock();
    EXPECT_TRUE(third.tryLock(Mode::exclusive));
    EXPECT_EQ(third.held(), Mode::exclusive);
    EXPECT_FALSE(first.tryLock(Mode::shared));

    // Changing the mode lets go first; going away lets go too.
    EXPECT_TRUE(third.tryLock(Mode::shared));
    EXPECT_TRUE(first.tryLock(Mode::shared));
    {
        FileLock moved = std::move(first);
        EXPECT_EQ(moved.held(), Mode::shared);
        EXPECT_FALSE(second.tryLock(Mode::exclusive));
    }
    third.unlock();
    EXPECT_TRUE(second.tryLock(Mode::exclusive));
}

TEST(FileLockTest, LocksOnDifferentBytesAreIndependent) {
    test::TempDir temp;
    const auto path = temp / "store.lock";
    FileLock first(path, 0), second(path, 1), sameAsFirst(path, 0);
    EXPECT_TRUE(first.tryLock(Mode::exclusive));
    EXPECT_TRUE(second.tryLock(Mode::exclusive));
    EXPECT_FALSE(sameAsFirst.tryLock(Mode::shared));
    EXPECT_FALSE(sameAsFirst.error()) << "held by another is no error";
}

// A lock the file system refuses (here a byte it cannot name, as a file system
// without locks refuses any) fails at once with its reason, not as held.
TEST(FileLockTest, ALockTheFileSystemRefusesIsAnErrorAtOnce) {
    test::TempDir temp;
    FileLock refused(temp / "store.lock", -1);
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(refused.lock(Mode::exclusive, 10s));
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(refused.error(), std::error_code(EINVAL, std::generic_category()));
    EXPECT_EQ(refused.held(), std::nullopt);
}

constexpr const char* kLockFile = "TARQ_LOCK_FILE";

TARQ_CHILD_BODY(tryExclusiveLock) {
    FileLock lock(std::getenv(kLockFile));
    return lock.tryLock(FileLock::Mode::exclusive) ? 0 : 3;
}

TEST(FileLockTest, ExcludesOtherProcessesUntilReleased) {
    test::TempDir temp;
    const auto path = temp / "store.lock";
    FileLock held(path);
    ASSERT_TRUE(held.tryLock(Mode::shared));
    EXPECT_EQ(test::runChild("tryExclusiveLock", {{kLockFile, path.string()}}).exitCode, 3);
    held.unlock();
    EXPECT_EQ(test::runChild("tryExclusiveLock", {{kLockFile, path.string()}}).exitCode, 0);
}

TEST(FileLockTest, AFolderThatCannotHoldTheFileIsAnError) {
    test::TempDir temp;
    EXPECT_THROW(FileLock(temp / "missing" / "store.lock"), std::filesystem::filesystem_error);
}

} // namespace
} // namespace tarq::platform
