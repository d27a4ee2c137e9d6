// A write that fails at the disk is told in our words: what is full or
// read-only, what was kept, what to do; any other error is left as it is.
#include "persistence/StorageFailure.h"

#include "persistence/Database.h"
#include "persistence/SQLiteError.h"
#include "persistence/TARQStore.h"

#include "platform/InMemorySignal.h"

#include "tests/support/PrivateMounts.h"
#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>

namespace tarq::persistence {
namespace {

using Cause = StorageFailure::Cause;
using testing::HasSubstr;

template <class F> std::optional<std::string> thrownText(F&& write, WriteAttempt attempt, StorageFailure& failure) {
    try {
        write();
    } catch (const std::exception& error) {
        const auto found = storageFailure(error, attempt);
        if (!found)
            return std::string("not a storage failure: ") + error.what();
        failure = *found;
        return describeStorageFailure(error, attempt);
    }
    return std::nullopt;
}

// The store's own file and an export on a disk that has no block left, then
// on one that is mounted read-only.
TEST(StorageFailureTest, AFullOrReadOnlyDiskIsNamedWithWhatWasKeptAndWhatToDo) {
    if (!tarq::test::inPrivateMounts())
        return tarq::test::rerunInPrivateMounts();
    tarq::test::TempDir temp;
    tarq::test::SmallDisk disk(temp / "disk", 4 << 20);
    const auto url = disk.folder() / "data" / "tarq.sqlite";
    const auto out = disk.folder() / "exports";
    std::filesystem::create_directories(out);
    {
        auto store = std::make_unique<TARQStore>(url, std::make_shared<platform::InMemorySignal>());
        store->put(std::string("kept"), "notes", "one");
        // An empty log: the next commit needs new blocks, as on a disk that filled up over time.
        Database(url.string(), 1000).exec("PRAGMA wal_checkpoint(TRUNCATE)");
        disk.fill();

        StorageFailure failure;
        auto text = thrownText([&] { store->put(std::string(200'000, 'x'), "notes", "two"); },
                               WriteAttempt::save, failure);
        ASSERT_TRUE(text) << "the write went through on a full disk";
        EXPECT_EQ(failure, (StorageFailure{Cause::full, std::nullopt})) << *text;
        EXPECT_EQ(*text, "The disk that holds TARQ's data folder is full. Nothing was written; your edit is still "
                         "here. Free some space on that disk, then save again.");
        EXPECT_EQ(store->get<std::string>("notes", "one"), "kept");
        EXPECT_EQ(store->get<std::string>("notes", "two"), std::nullopt);

        text = thrownText([&] { store->exportBundle(out / "workflows.json", {}, [](std::string_view text) { return std::string(text); }); }, WriteAttempt::exportFile, failure);
        ASSERT_TRUE(text) << "the export went through on a full disk";
        EXPECT_EQ(failure, (StorageFailure{Cause::full, out})) << *text;
        EXPECT_THAT(*text, HasSubstr("The disk that holds the folder " + out.string() + " is full."));
        EXPECT_THAT(*text, HasSubstr("then save again."));
        EXPECT_FALSE(std::filesystem::exists(out / "workflows.json"));
        disk.space();

        // Named the data folder when the caller says where that is.
        EXPECT_EQ(storageFailureText({Cause::full, url.parent_path() / "artifacts"},
                                     WriteAttempt::other, url.parent_path()),
                  "The disk that holds TARQ's data folder is full. Free some space on that disk, "
                  "then try again.");
    }
    // Remounted read-only once nothing holds a file open for writing.
    disk.setReadOnly(true);
    StorageFailure failure;
    const auto text = thrownText([&] { TARQStore::inMemory()->exportBundle(out / "workflows.json", {}, [](std::string_view text) { return std::string(text); }); },
                                 WriteAttempt::exportFile, failure);
    ASSERT_TRUE(text) << "the export went through on a read-only disk";
    EXPECT_EQ(failure, (StorageFailure{Cause::readOnly, out})) << *text;
    EXPECT_EQ(*text, "The folder " + out.string() + " cannot be written: its disk is read-only. Nothing was "
                     "written. Choose another folder, or make this disk writable, then save again.");
    disk.setReadOnly(false);
}

// What is no storage failure keeps its own words; a refused access counts
// only where something was being written, since a refused read is no refused write.
TEST(StorageFailureTest, OnlyTheDisksFailuresAreTranslated) {
    const auto fileError = [](int code) {
        return std::filesystem::filesystem_error("cannot write", "/x/y.json", std::error_code(code, std::generic_category()));
    };
    const struct {
        const char* label;
        std::function<void()> raise;
        WriteAttempt attempt;
        std::optional<Cause> cause;
    } cases[] = {
        {"busy database", [] { throw SQLiteError(5, "database is locked", "BEGIN"); }, WriteAttempt::save, std::nullopt},
        {"damaged database", [] { throw SQLiteError(11, "malformed", "SELECT"); }, WriteAttempt::save, std::nullopt},
        {"read-only database", [] { throw SQLiteError(8, "attempt to write a readonly database", "INSERT"); },
         WriteAttempt::save, Cause::readOnly},
        {"failed write", [] { throw SQLiteError(778, "disk I/O error", "COMMIT"); }, WriteAttempt::save,
         Cause::failedWrite},
        {"failed read", [] { throw SQLiteError(266, "disk I/O error", "SELECT"); }, WriteAttempt::other, std::nullopt},
        {"quota", [&] { throw fileError(EDQUOT); }, WriteAttempt::save, Cause::full},
        {"refused write", [&] { throw fileError(EACCES); }, WriteAttempt::exportFile, Cause::notPermitted},
        {"refused, unknown what", [&] { throw fileError(EACCES); }, WriteAttempt::other, std::nullopt},
        {"missing file", [&] { throw fileError(ENOENT); }, WriteAttempt::save, std::nullopt},
        {"system error", [] { throw std::system_error(ENOSPC, std::generic_category(), "append"); },
         WriteAttempt::other, Cause::full},
        {"plain error", [] { throw std::runtime_error("No space left, said nobody"); }, WriteAttempt::save,
         std::nullopt},
    };
    for (const auto& c : cases) {
        try {
            c.raise();
        } catch (const std::exception& error) {
            const auto failure = storageFailure(error, c.attempt);
            EXPECT_EQ(failure ? std::optional(failure->cause) : std::nullopt, c.cause) << c.label;
        }
    }
}

// A call that stored part of its work before the disk failed says what was
// stored and what not, in place of a claim that nothing was; one that may have
// stored some says nothing of what was kept.
TEST(StorageFailureTest, APartialWriteSaysWhatWasStored) {
    const auto full = [] {
        throw std::filesystem::filesystem_error("cannot make", "/data/artifacts/r1",
                                                std::error_code(ENOSPC, std::generic_category()));
    };
    try {
        try {
            full();
        } catch (const std::exception&) {
            throw PartialWrite("the permissions were accepted", "the run did not start");
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(describeStorageFailure(error, WriteAttempt::run, "/data"),
                  "The disk that holds TARQ's data folder is full. The permissions were accepted; "
                  "the run did not "
                  "start. Free some space on that disk, then run it again.");
        EXPECT_THAT(error.what(), HasSubstr("The permissions were accepted; the run did not start "
                                            "(filesystem error: cannot make"));
    }
    for (const auto attempt : {WriteAttempt::run, WriteAttempt::other}) {
        try {
            full();
        } catch (const std::exception& error) {
            EXPECT_THAT(describeStorageFailure(error, attempt, "/data").value_or(""),
                        testing::Not(HasSubstr("Nothing")));
        }
    }
    // Not a storage failure: its own words, with what was stored.
    try {
        try {
            throw std::runtime_error("The daily spending limit is reached.");
        } catch (const std::exception&) {
            throw PartialWrite("the permissions were accepted", "the run did not start");
        }
    } catch (const std::exception& error) {
        EXPECT_EQ(describeStorageFailure(error, WriteAttempt::run), std::nullopt);
        EXPECT_STREQ(error.what(), "The permissions were accepted; the run did not start (The "
                                   "daily spending limit is reached.).");
    }
}

} // namespace
} // namespace tarq::persistence
