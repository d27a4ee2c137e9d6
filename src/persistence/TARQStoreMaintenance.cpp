// Usage statistics, backup, size and pruning.
#include "persistence/TARQStore.h"

#include "persistence/LocalCalendar.h"
#include "persistence/LogCheckpointer.h"
#include "persistence/RunStatusGroups.h"

#include "platform/ProcessIdentity.h"

#include "core/Log.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <system_error>
#include <unordered_map>

namespace tarq::persistence {

namespace {

// `days` whole 24-hour spans before `time`; a negative count counts as 0.
Date daysBefore(Date time, std::int64_t days) {
    return time.addingSeconds(-static_cast<double>(std::max<std::int64_t>(days, 0)) * 86400.0);
}

LocalCalendar calendarFor(const std::optional<std::string>& timeZone) {
    if (!timeZone)
        return LocalCalendar::system();
    if (auto calendar = LocalCalendar::named(*timeZone))
        return std::move(*calendar);
    throw StoreError::invalidArgument("unknown time zone " + *timeZone);
}

struct UsageRow {
    double queuedAt;
    std::string status;
    std::int64_t tokens;
    double costUSD;
};

// A finished run (terminal by status or by its end time) that ended before ?1.
// A row in a live status is never pruned, even with an end time: a process
// stopped between writing the end and the status leaves such a row, and the
// run may still be recovered or settled.
std::string prunablePredicate() {
    return "status NOT IN (" + nonTerminalList() +
           ") AND COALESCE(ended_at, started_at, queued_at) < ?1";
}

// Creates the empty file a backup is written into: owner-only from the first
// byte, and refused when anything (a link included) is already there.
void createPrivateFile(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        const int error = errno;
        if (error == EEXIST)
            throw StoreError::fileExists(path.string());
        throw std::filesystem::filesystem_error("cannot create the backup file", path,
                                                std::error_code(error, std::generic_category()));
    }
    const int modeResult = ::fchmod(fd, 0600); // in case the umask took the owner's bits
    const int error = errno;
    ::close(fd);
    if (modeResult != 0) {
        std::filesystem::remove(path);
        throw std::filesystem::filesystem_error("cannot restrict the backup file", path,
                                                std::error_code(error, std::generic_category()));
    }
}

// Where a backup is written until it is whole and marked: hidden, beside its
// final name (so the rename stays on one file system), naming the process
// that writes it so that a leftover of one killed midway can be told.
constexpr std::string_view kPartialMark = ".partial-";

std::filesystem::path partialBackupName(const std::filesystem::path& destination) {
    return destination.parent_path() /
           fmt::format(".{}{}{}-{}", destination.filename().string(), kPartialMark, ::getpid(),
                       randomUUIDString().substr(0, 8));
}

// The writer's pid in a partial backup's name; nothing for any other name.
std::optional<pid_t> partialBackupWriter(const std::filesystem::path& file) {
    const std::string name = file.filename().string();
    const auto mark = name.rfind(kPartialMark);
    if (!name.starts_with('.') || mark == std::string::npos)
        return std::nullopt;
    const auto digits = name.substr(mark + kPartialMark.size());
    const auto dash = digits.find('-');
    if (dash == 0 || dash == std::string::npos)
        return std::nullopt;
    pid_t pid = 0;
    for (const char c : digits.substr(0, dash)) {
        if (c < '0' || c > '9')
            return std::nullopt;
        pid = pid * 10 + (c - '0');
    }
    return pid;
}

// Removes the partial backups in `folder` whose writer has ended here (killed
// before it could clean up); those of running writers, and of writers this
// process cannot see, stay.
void removeLeftoverPartials(const std::filesystem::path& folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
         it.increment(error)) {
        const auto writer = partialBackupWriter(it->path());
        std::error_code ignored;
        if (writer && platform::processHasEnded(*writer) && it->is_regular_file(ignored))
            std::filesystem::remove(it->path(), ignored);
    }
}

void syncOrThrow(const std::filesystem::path& path, int flags, const char* what) {
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
    if (fd < 0 || ::fsync(fd) != 0) {
        const int error = errno;
        if (fd >= 0)
            ::close(fd);
        throw std::filesystem::filesystem_error(what, path,
                                                std::error_code(error, std::generic_category()));
    }
    ::close(fd);
}

// Puts `from` at `to` unless something is there already, which is left alone.
void renameWithoutReplacing(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return;
    int error = errno;
    if (error == EINVAL || error == ENOSYS) {
        // A file system without the flag: a hard link refuses an existing name too.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return;
        }
        error = errno;
    }
    if (error == EEXIST)
        throw StoreError::fileExists(to.string());
    throw std::filesystem::filesystem_error("cannot put the backup file in place", to,
                                            std::error_code(error, std::generic_category()));
}

std::int64_t sizeOrZero(const std::filesystem::path& path) {
    std::error_code error;
    const auto size = std::filesystem::file_size(path, error);
    return error ? 0 : static_cast<std::int64_t>(size);
}

} // namespace

std::vector<DailyUsage> TARQStore::usageByDay(std::int64_t days,
                                              const std::optional<std::string>& timeZone) {
    const std::int64_t count = std::max<std::int64_t>(days, 1);
    LocalCalendar calendar = calendarFor(timeZone);
    const Date today = calendar.startOfDay(now());
    const auto firstDay = calendar.startOfDay(today, 1 - count);
    if (!firstDay)
        return {};

    std::vector<DailyUsage> usage;
    std::unordered_map<Date, std::size_t> indexByStart;
    for (std::int64_t i = 0; i < count; ++i) {
        const auto start = calendar.startOfDay(*firstDay, i);
        if (!start)
            continue;
        indexByStart.emplace(*start, usage.size());
        usage.push_back(DailyUsage{.date = *start, .day = calendar.dayText(*start)});
    }

    const auto rows = withDatabase([&](Database& db) {
        return db.query("SELECT queued_at, status, tokens, cost_usd FROM runs WHERE queued_at >= ?",
                        {firstDay->referenceSeconds()}, [](const Row& row) {
                            return UsageRow{row.real(0), row.text(1), row.integer(2), row.real(3)};
                        });
    });
    for (const auto& row : rows) {
        const auto found =
            indexByStart.find(calendar.startOfDay(Date::fromReferenceSeconds(row.queuedAt)));
        if (found == indexByStart.end())
            continue; // queued after today: a clock that was set back
        DailyUsage& day = usage[found->second];
        ++day.runs;
        const auto status = enumFromName<RunStatus>(row.status);
        if (status == RunStatus::succeeded)
            ++day.succeeded;
        if (status && std::ranges::find(kFailedRunStatuses, *status) != kFailedRunStatuses.end())
            ++day.failed;
        day.tokens += row.tokens;
        day.costUSD += row.costUSD;
    }
    return usage;
}

std::map<RunStatus, std::int64_t> TARQStore::statusCounts(std::optional<std::int64_t> sinceDays) {
    using Count = std::pair<std::string, std::int64_t>;
    const auto countOf = [](const Row& row) { return Count{row.text(0), row.integer(1)}; };
    const Date time = now();
    const auto rows = withDatabase([&](Database& db) {
        if (!sinceDays)
            return db.query("SELECT status, COUNT(*) FROM runs GROUP BY status", {}, countOf);
        return db.query("SELECT status, COUNT(*) FROM runs WHERE queued_at >= ? GROUP BY status",
                        {daysBefore(time, *sinceDays).referenceSeconds()}, countOf);
    });
    std::map<RunStatus, std::int64_t> counts;
    for (const auto& [text, number] : rows) {
        if (const auto status = enumFromName<RunStatus>(text))
            counts.emplace(*status, number);
    }
    return counts;
}

void TARQStore::backup(const std::filesystem::path& destination) {
    std::error_code ignored;
    if (std::filesystem::exists(std::filesystem::symlink_status(destination, ignored)))
        throw StoreError::fileExists(destination.string());
    const auto folder = destination.has_parent_path() ? destination.parent_path()
                                                      : std::filesystem::path(".");
    std::filesystem::create_directories(folder);
    removeLeftoverPartials(folder);
    // Only a whole, marked copy ever stands at the final name: an end at any
    // moment before the rename leaves at most a partial file nothing lists.
    const auto partial = partialBackupName(destination);
    createPrivateFile(partial);
    try {
        // SQLite writes into the empty file, which keeps its mode.
        withDatabase([&](Database& db) { db.run("VACUUM INTO ?", {partial.string()}); });
        markBackupCopy(partial, now());
        syncOrThrow(partial, O_RDONLY, "cannot write the backup file");
        renameWithoutReplacing(partial, destination);
    } catch (...) {
        std::filesystem::remove(partial, ignored);
        throw;
    }
    try {
        syncOrThrow(folder, O_RDONLY | O_DIRECTORY, "cannot write the backup's folder");
    } catch (const std::exception& error) {
        // The copy is whole at its name; only its survival of a power cut is in doubt.
        Logger{"persistence"}.error("the folder of backup {} was not synchronised: {}",
                                    destination.string(), error.what());
    }
}

bool TARQStore::isPartialBackup(const std::filesystem::path& file) {
    return partialBackupWriter(file).has_value();
}

std::int64_t TARQStore::databaseSizeBytes() {
    if (m_url)
        return sizeOrZero(*m_url) + sizeOrZero(m_url->string() + "-wal");
    return withDatabase([](Database& db) {
        return db.scalarInt("PRAGMA page_count") * db.scalarInt("PRAGMA page_size");
    });
}

TARQStore::WriteCounts TARQStore::writeCounts() {
    return withDatabase([](Database& db) {
        return WriteCounts{db.writeStatementCount(), db.commitCount()};
    });
}

std::int64_t TARQStore::pruneRuns(std::int64_t olderThanDays) {
    const std::vector<SQLValue> bound{daysBefore(now(), olderThanDays).referenceSeconds()};
    const std::string predicate = prunablePredicate();
    // Our own checkpointer, folding the log meanwhile, would make the
    // truncation below give up as it does for a reader.
    std::unique_lock<std::mutex> paused;
    if (m_checkpointer)
        paused = m_checkpointer->pause();
    const auto deleted = withDatabase([&](Database& db) {
        auto ids = db.transaction([&] {
            auto found = db.query("SELECT id FROM runs WHERE " + predicate, bound,
                                  [](const Row& row) { return row.text(0); });
            if (found.empty())
                return found;
            const std::string runs = "(SELECT id FROM runs WHERE " + predicate + ")";
            db.run("DELETE FROM events WHERE run_id IN " + runs, bound);
            db.run("DELETE FROM receipts WHERE run_id IN " + runs, bound);
            db.run("DELETE FROM runs WHERE " + predicate, bound);
            return found;
        });
        if (!ids.empty()) {
            try {
                db.query("PRAGMA wal_checkpoint(PASSIVE)", {}, [](const Row&) { return 0; });
                // The deletion wrote every page it freed into the log, whose file
                // SQLite would keep at that size: empty it now unless a reader
                // holds it, and the log's size limit cuts it at its next restart.
                db.truncateLogIfFree();
            } catch (const SQLiteError&) {
                // Reclaiming the log's space can wait for later checkpoints.
            }
        }
        return ids;
    });
    for (const auto& id : deleted)
        m_hub.publish(StoreChange::run(id));
    return static_cast<std::int64_t>(deleted.size());
}

} // namespace tarq::persistence
