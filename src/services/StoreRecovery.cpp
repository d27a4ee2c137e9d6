#include "services/StoreRecovery.h"

#include "persistence/TARQStore.h"

#include "skills/SkillFiles.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarq::services {

namespace {

// Where earlier builds noted told set-aside files, one document a file name.
constexpr const char* kSeenCollection = "storeRecoveriesSeen";

Logger logger() {
    return Logger{"services"};
}

bool startsAsDatabase(const std::filesystem::path& file) {
    static constexpr std::string_view kHeader{"SQLite format 3\0", 16};
    std::array<char, 16> head{};
    std::ifstream in(file, std::ios::binary);
    return in.read(head.data(), head.size()) && std::string_view(head.data(), head.size()) == kHeader;
}

// A damaged database set aside, or a backup not (yet) whole: never offered.
bool isSetAside(const std::filesystem::path& file) {
    return file.filename().string().find(".corrupt-") != std::string::npos ||
           persistence::TARQStore::isPartialBackup(file);
}

// Kept outside the database, which is what a backup stands in for.
std::filesystem::path backupRecord(const TARQPaths& paths) {
    return paths.root / "database-backups.txt";
}

// Outside the database too: a restore puts back a database that never heard of them.
std::filesystem::path seenRecord(const TARQPaths& paths) {
    return paths.root / "damaged-databases-seen.txt";
}

// The record files hold one record a line. A record that could not stand on a
// line as it is (one with a line feed, one beginning with a quote, an empty
// one) is written quoted, with '\', '"' and line feeds escaped; any other as
// it is, as earlier builds wrote every record, which read it the same.
bool needsQuotes(std::string_view record) {
    return record.empty() || record.front() == '"' || record.find('\n') != std::string_view::npos;
}

std::string recordLine(std::string_view record) {
    if (!needsQuotes(record))
        return std::string(record) + '\n';
    std::string line = "\"";
    for (const char c : record) {
        if (c == '\n')
            line += "\\n";
        else if (c == '\\' || c == '"')
            line += {'\\', c};
        else
            line += c;
    }
    return line + "\"\n";
}

// A quoted line that does not end its quote is a fragment, and is dropped.
std::optional<std::string> recordOf(std::string_view line) {
    if (!line.starts_with('"'))
        return line.empty() ? std::nullopt : std::optional<std::string>(line);
    std::string record;
    for (std::size_t i = 1; i < line.size(); ++i) {
        if (line[i] == '"')
            return i + 1 == line.size() ? std::optional(record) : std::nullopt;
        if (line[i] == '\\' && i + 1 < line.size()) {
            ++i;
            record += line[i] == 'n' ? '\n' : line[i];
        } else {
            record += line[i];
        }
    }
    return std::nullopt;
}

std::vector<std::string> readRecords(const std::filesystem::path& file) {
    std::vector<std::string> records;
    std::ifstream in(file, std::ios::binary);
    for (std::string line; std::getline(in, line);)
        if (auto record = recordOf(line))
            records.push_back(std::move(*record));
    return records;
}

// Adds the records not there yet, rewriting the file whole (a temporary file
// renamed over it), so that a write cut short leaves the old records.
void addRecords(const std::filesystem::path& file, const std::vector<std::string>& added) {
    auto records = readRecords(file);
    const auto before = records.size();
    for (const auto& record : added)
        if (std::ranges::find(records, record) == records.end())
            records.push_back(record);
    if (records.size() == before)
        return;
    std::string text;
    for (const auto& each : records)
        text += recordLine(each);
    skills::files::writeAtomically(file, text);
}

std::vector<std::filesystem::path> recordedBackups(const TARQPaths& paths) {
    std::vector<std::filesystem::path> files;
    for (auto& record : readRecords(backupRecord(paths)))
        files.emplace_back(std::move(record));
    return files;
}

// The damaged databases set aside beside the store's file, their logs left out.
std::vector<std::filesystem::path> setAsideFiles(const std::filesystem::path& database) {
    std::vector<std::filesystem::path> files;
    const auto prefix = database.filename().string() + ".corrupt-";
    std::error_code error;
    for (std::filesystem::directory_iterator it(database.parent_path(), error), end;
         !error && it != end; it.increment(error)) {
        const auto name = it->path().filename().string();
        std::error_code ignored;
        if (name.starts_with(prefix) && !name.ends_with("-wal") && !name.ends_with("-shm") &&
            it->is_regular_file(ignored))
            files.push_back(it->path());
    }
    return files;
}

} // namespace

void recordDatabaseBackup(const TARQPaths& paths, const std::filesystem::path& backup) {
    std::error_code error;
    const auto absolute = std::filesystem::absolute(backup, error);
    const auto place = error ? backup : absolute.lexically_normal();
    try {
        addRecords(backupRecord(paths), {place.string()});
    } catch (const std::exception& failure) {
        logger().error("the database backup {} could not be noted in {}: {}", place.string(),
                       backupRecord(paths).string(), failure.what());
    }
}

std::optional<std::filesystem::path> newestDatabaseBackup(const TARQPaths& paths) {
    std::optional<std::filesystem::path> newest;
    std::filesystem::file_time_type newestTime;
    const auto own = paths.database().filename().string();
    const auto consider = [&](const std::filesystem::path& file,
                              std::filesystem::file_time_type time) {
        if ((newest && time <= newestTime) || !startsAsDatabase(file))
            return;
        newest = file;
        newestTime = time;
    };
    for (const auto& folder : {paths.root, paths.root / "backups"}) {
        std::error_code error;
        for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
            const auto& file = it->path();
            std::error_code ignored;
            if (!it->is_regular_file(ignored) || isSetAside(file) ||
                (folder == paths.root && file.filename().string().starts_with(own)))
                continue;
            const auto time = it->last_write_time(ignored);
            if (!ignored)
                consider(file, time);
        }
    }
    for (const auto& file : recordedBackups(paths)) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error))
            continue;
        const auto time = std::filesystem::last_write_time(file, error);
        if (!error)
            consider(file, time);
    }
    return newest;
}

std::optional<StoreRecovery> storeRecovery(persistence::TARQStore& store, const TARQPaths& paths) {
    if (store.quarantinedFile() && store.url())
        return StoreRecovery{*store.url(), *store.quarantinedFile(),
                             store.recoveryCause().value_or(std::string()),
                             newestDatabaseBackup(paths)};
    if (!store.url())
        return std::nullopt;
    try {
        const auto seen = readRecords(seenRecord(paths));
        const auto isSeen = [&](const std::filesystem::path& file) {
            const auto name = file.filename().string();
            return std::ranges::find(seen, name) != seen.end() ||
                   store.get<std::string>(kSeenCollection, name).has_value();
        };
        std::optional<std::filesystem::path> unseen;
        for (const auto& file : setAsideFiles(*store.url())) {
            // Named by the moment it was set aside: the greatest name is the newest.
            if ((!unseen || file.filename() > unseen->filename()) && !isSeen(file))
                unseen = file;
        }
        if (unseen)
            return StoreRecovery{*store.url(), *unseen, std::string(), newestDatabaseBackup(paths),
                                 store.madeNewFile()};
    } catch (const std::exception& error) {
        logger().error("damaged databases set aside earlier could not be looked for: {}",
                       error.what());
    }
    return std::nullopt;
}

void markStoreRecoverySeen(persistence::TARQStore& store, const TARQPaths& paths) {
    const auto database = store.url().value_or(paths.database());
    try {
        std::vector<std::string> names;
        for (const auto& file : setAsideFiles(database))
            names.push_back(file.filename().string());
        addRecords(seenRecord(paths), names);
    } catch (const std::exception& error) {
        logger().error("the damaged database set aside could not be marked as told: {}",
                       error.what());
    }
}

} // namespace tarq::services
