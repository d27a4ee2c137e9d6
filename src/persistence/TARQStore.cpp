#include "persistence/TARQStore.h"

#include "persistence/StoreError.h"
#include "persistence/StoreSchema.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <array>
#include <ctime>
#include <system_error>
#include <utility>

namespace tarq::persistence {

namespace {

std::string localStamp(std::chrono::system_clock::time_point now) {
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::array<char, 32> text{};
    std::size_t length = std::strftime(text.data(), text.size(), "%Y%m%d-%H%M%S", &local);
    return std::string(text.data(), length);
}

// True when anything is at `path`, a dangling link included.
bool isTaken(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::exists(std::filesystem::symlink_status(path, error));
}

std::filesystem::path withSuffix(const std::filesystem::path& path, const std::string& suffix) {
    return std::filesystem::path(path.string() + suffix);
}

} // namespace

TARQStore::TARQStore(const std::filesystem::path& url,
                     std::shared_ptr<platform::CrossProcessSignal> signal)
    : TARQStore(open(url), url, std::move(signal)) {}

TARQStore::TARQStore(Opened opened, std::optional<std::filesystem::path> url,
                     std::shared_ptr<platform::CrossProcessSignal> signal)
    : m_url(std::move(url)), m_recoveryNote(std::move(opened.note)),
      m_quarantinedFile(std::move(opened.quarantined)), m_db(std::move(opened.db)),
      m_hub(std::move(signal), darwinNotificationName) {
    if (m_recoveryNote)
        Logger{"persistence"}.error("{}", *m_recoveryNote);
}

TARQStore::~TARQStore() = default;

std::unique_ptr<TARQStore> TARQStore::inMemory() {
    auto db = std::make_unique<Database>(":memory:", kBusyTimeoutMs);
    db->configure();
    db->migrate(storeMigrations());
    return std::unique_ptr<TARQStore>(new TARQStore(Opened{std::move(db)}, std::nullopt, nullptr));
}

JSONValue TARQStore::parsedJSON(const std::string& text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError& error) {
        throw StoreError::encoding(error.what());
    }
}

void TARQStore::logUnreadable(std::string_view what, const StoreError& error) {
    Logger{"persistence"}.error("unreadable {} row skipped: {}", what, error.what());
}

SignalStream TARQStore::darwinChanges(platform::CrossProcessSignal& signal) {
    return ChangeHub::darwinStream(signal, darwinNotificationName);
}

SignalStream TARQStore::darwinChanges() {
    return darwinChanges(*platform::CrossProcessSignal::system());
}

TARQStore::Opened TARQStore::open(const std::filesystem::path& url) {
    if (url.has_parent_path())
        std::filesystem::create_directories(url.parent_path());
    try {
        return Opened{openChecked(url.string())};
    } catch (const SQLiteError& damage) {
        if (!damage.isCorruption())
            throw;
        auto moved = quarantine(url, std::chrono::system_clock::now());
        // A second failure here is thrown as it is: the fresh file is not damaged
        // data, and the damaged one is already safe under its new name.
        auto db = openChecked(url.string());
        auto note = fmt::format(
            "The database {} was damaged ({}). It was kept as {} and a new, empty database was "
            "created. Workflows can be restored from an export or a backup.",
            url.filename().string(), damage.message, moved.filename().string());
        return Opened{std::move(db), std::move(note), std::move(moved)};
    }
}

std::unique_ptr<Database> TARQStore::openChecked(const std::string& path) {
    auto db = std::make_unique<Database>(path, kBusyTimeoutMs);
    // Checked before the journal mode is set, so that a damaged file is not
    // written to; a file that is not a database fails here too (code 26).
    if (auto problem = db->quickCheck())
        throw SQLiteError(SQLiteError::kCorrupt, "integrity check failed: " + *problem,
                          "PRAGMA quick_check");
    // Refused before configure(), whose switch to the write-ahead log would
    // rewrite the header of a file this build must leave alone.
    const auto supported = Database::latestVersion(storeMigrations());
    if (const auto found = db->schemaVersion(); found > supported)
        throw StoreError::newerSchema(found, supported);
    db->configure();
    db->migrate(storeMigrations());
    return db;
}

std::filesystem::path TARQStore::quarantine(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now) {
    const std::string base = file.string() + ".corrupt-" + localStamp(now);
    std::filesystem::path candidate = base;
    for (int n = 2; isTaken(candidate); ++n)
        candidate = fmt::format("{}-{}", base, n);
    std::filesystem::rename(file, candidate);
    for (const std::string suffix : {"-wal", "-shm"}) {
        std::error_code ignored;
        if (isTaken(withSuffix(file, suffix)))
            std::filesystem::rename(withSuffix(file, suffix), withSuffix(candidate, suffix),
                                    ignored);
    }
    return candidate;
}

} // namespace tarq::persistence
