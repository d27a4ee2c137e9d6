#pragma once

#include <exception>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>

namespace tarq::persistence {

// What the person was doing when a write failed: it picks the words for what
// was kept and what to do next. A save and an export say that nothing was
// written, each being one write that is undone whole, and a start that
// nothing was changed; a run's start and any other call may have stored part
// of their work, and say nothing of it. A PartialWrite says what was.
enum class WriteAttempt { save, run, exportFile, start, other };

// A call of several writes that failed after some of them were stored: what
// was stored and what was not, in a sentence of each ("The permissions were
// accepted", "the run did not start"). The error that stopped it is nested.
// Throw it from within the handler of that error.
class PartialWrite : public std::runtime_error, public std::nested_exception {
public:
    PartialWrite(std::string stored, std::string notDone);
    const std::string& stored() const noexcept { return m_stored; }
    const std::string& notDone() const noexcept { return m_notDone; }

private:
    std::string m_stored;
    std::string m_notDone;
};

// A failed write the person can mend at the disk: it is full, it is mounted
// read-only, this account may not write there, or it reported an error.
struct StorageFailure {
    enum class Cause { full, readOnly, notPermitted, failedWrite };
    Cause cause = Cause::full;
    // The folder written to; none for the store's own database file, which is
    // in the data folder.
    std::optional<std::filesystem::path> folder;
    bool operator==(const StorageFailure&) const = default;
};

// The storage failure behind `error`: an SQLiteError whose primary code is
// full, read-only or an I/O error other than a read; a
// std::filesystem::filesystem_error or std::system_error of ENOSPC, EDQUOT,
// EROFS, EIO, and of EACCES or EPERM unless `attempt` is `other`, where a
// refused read would be misnamed a refused write; or one of these nested in
// another error (std::throw_with_nested). Nothing for any other error.
std::optional<StorageFailure> storageFailure(const std::exception& error, WriteAttempt attempt);

// The failure in whole sentences: what went wrong and where, what was kept
// (`partial`, when given, says it in place of the attempt's words), what to
// do. A folder at or under `dataFolder` (when given) is called the data
// folder. Plain English, as the store's own error texts are.
std::string storageFailureText(const StorageFailure& failure, WriteAttempt attempt,
                               const std::filesystem::path& dataFolder = {},
                               const PartialWrite* partial = nullptr);

// Both of the above: the text for `error`, or nothing when it is not a storage failure.
std::optional<std::string> describeStorageFailure(const std::exception& error, WriteAttempt attempt,
                                                  const std::filesystem::path& dataFolder = {});

} // namespace tarq::persistence
