#include "services/StoreRecovery.h"

#include "persistence/TARQStore.h"

#include "core/Date.h"
#include "core/Log.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <string_view>
#include <system_error>

namespace tarq::services {

namespace {

// Where told set-aside files are noted, one document a file name.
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

bool isSetAside(const std::filesystem::path& file) {
    return file.filename().string().find(".corrupt-") != std::string::npos;
}

// Kept outside the database, which is what a backup stands in for.
std::filesystem::path backupRecord(const TARQPaths& paths) {
    return paths.root / "database-backups.txt";
}

std::vector<std::filesystem::path> recordedBackups(const TARQPaths& paths) {
    std::vector<std::filesystem::path> files;
    std::ifstream in(backupRecord(paths));
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            files.emplace_back(line);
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
    const auto known = recordedBackups(paths);
    if (std::ranges::find(known, place) != known.end())
        return;
    std::ofstream out(backupRecord(paths), std::ios::app);
    out << place.string() << '\n';
    out.flush();
    if (!out)
        logger().error("the database backup {} could not be noted in {}", place.string(),
                       backupRecord(paths).string());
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
        std::optional<std::filesystem::path> unseen;
        for (const auto& file : setAsideFiles(*store.url())) {
            // Named by the moment it was set aside: the greatest name is the newest.
            if ((!unseen || file.filename() > unseen->filename()) &&
                !store.get<std::string>(kSeenCollection, file.filename().string()))
                unseen = file;
        }
        if (unseen)
            return StoreRecovery{*store.url(), *unseen, std::string(), newestDatabaseBackup(paths)};
    } catch (const std::exception& error) {
        logger().error("damaged databases set aside earlier could not be looked for: {}",
                       error.what());
    }
    return std::nullopt;
}

void markStoreRecoverySeen(persistence::TARQStore& store, const TARQPaths& paths) {
    const auto database = store.url().value_or(paths.database());
    try {
        const auto now = Date::now().iso8601();
        for (const auto& file : setAsideFiles(database))
            if (!store.get<std::string>(kSeenCollection, file.filename().string()))
                store.put(now, kSeenCollection, file.filename().string());
    } catch (const std::exception& error) {
        logger().error("the damaged database set aside could not be marked as told: {}",
                       error.what());
    }
}

std::string restoreSteps(const std::filesystem::path& backup,
                         const std::filesystem::path& database) {
    const auto name = database.filename().string();
    return fmt::format("To go back to it, turn off Background agent in Settings › General if it is "
                       "on (it keeps the database "
                       "open after the window quits) and quit TARQ; then, in the data folder, "
                       "delete {0}-wal and {0}-shm if "
                       "they are there (they belong to the database in use, and would be applied "
                       "to the backup), and put a "
                       "copy of {1} in place of {0}.",
                       name, backup.string());
}

} // namespace tarq::services
