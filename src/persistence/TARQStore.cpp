#include "persistence/TARQStore.h"

#include "persistence/LogCheckpointer.h"
#include "persistence/StorageFailure.h"
#include "persistence/StoreError.h"
#include "persistence/StoreSchema.h"

#include "core/Log.h"
#include "core/UUID.h"

#include "platform/ProcessIdentity.h"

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

SQLiteError lockTimeout(const platform::FileLock& lock) {
    return SQLiteError(5 /* SQLITE_BUSY */, "another process is setting the damaged database aside",
                       "lock " + lock.path().string());
}

// Takes the lock that every open store holds, or throws.
void lockShared(platform::FileLock& lock, std::chrono::milliseconds wait) {
    if (!lock.lock(platform::FileLock::Mode::shared, wait))
        throw lockTimeout(lock);
}

constexpr const char* kRenewOwner =
    "INSERT INTO owners(id, started_at, expires_at, pid, start_time, pid_space) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6)\n"
    "ON CONFLICT(id) DO UPDATE SET expires_at = excluded.expires_at";

// The values of kRenewOwner for this process's owner `id` at `time`; the
// process is left NULL when /proc cannot name it, and the row then counts
// as gone only once it expires.
std::vector<SQLValue> ownerRow(const std::string& id, Date time) {
    const auto self = platform::currentProcessIdentity();
    std::vector<SQLValue> values{
        id, time.referenceSeconds(),
        time.addingSeconds(TARQStore::kOwnerLeaseSeconds).referenceSeconds()};
    if (self) {
        values.insert(values.end(),
                      {std::int64_t(self->pid), std::int64_t(self->startTime), self->pidSpace});
    } else {
        values.insert(values.end(), {nullptr, nullptr, nullptr});
    }
    return values;
}

} // namespace

TARQStore::TARQStore(const std::filesystem::path& url) : TARQStore(url, folderSignal(url)) {}

TARQStore::TARQStore(const std::filesystem::path& url,
                     std::shared_ptr<platform::CrossProcessSignal> signal)
    : TARQStore(open(url), url, std::move(signal)) {}

std::shared_ptr<platform::CrossProcessSignal> TARQStore::folderSignal(const std::filesystem::path& url) {
    return platform::CrossProcessSignal::inFolder(std::filesystem::absolute(url).parent_path());
}

TARQStore::TARQStore(Opened opened, std::optional<std::filesystem::path> url,
                     std::shared_ptr<platform::CrossProcessSignal> signal)
    : m_url(std::move(url)), m_recoveryNote(std::move(opened.note)),
      m_quarantinedFile(std::move(opened.quarantined)), m_recoveryCause(std::move(opened.cause)),
      m_madeNewFile(opened.madeNewFile), m_ownerID(randomUUIDString()),
      m_fileLock(std::move(opened.lock)), m_db(std::move(opened.db)),
      m_hub(std::move(signal), changeSignalName) {
    if (m_recoveryNote)
        Logger{"persistence"}.error("{}", *m_recoveryNote);
    if (m_url) {
        m_checkpointer = std::make_unique<LogCheckpointer>(m_url->string(), m_mutex);
        m_db->onCommitToLog([checkpointer = m_checkpointer.get()](int pages) {
            checkpointer->request(pages);
        });
        m_readers = std::make_unique<ReadConnections>(m_url->string(), kBusyTimeoutMs);
        m_place = std::make_unique<StorePlace>(*m_url, m_fileLock ? m_fileLock->path()
                                                                  : std::filesystem::path());
        // Writing on into files moved away would report saves the next start
        // on this folder's path never finds.
        m_db->setWriteCheck([this] {
            if (m_bookkeeping)
                return;
            if (auto moved = m_place->movedAway())
                throw MovedAwayError(std::move(*moved));
        });
    }
    registerOwner();
    if (m_url)
        m_restoredBackup = takeBackupMark();
    // Only a file is seen by other processes; an in-memory store's own runs are
    // never taken for interrupted whatever its liveness row says.
    if (m_url)
        m_heartbeat = std::jthread([this](std::stop_token stop) { heartbeatLoop(stop); });
}

TARQStore::~TARQStore() {
    stopOwning();
    if (m_checkpointer) {
        m_db->onCommitToLog({});
        m_checkpointer.reset();
    }
}

void TARQStore::registerOwner() {
    const Date time = Date::now();
    withDatabase([&](Database& db) {
        // A missing row and an expired one both mean a gone owner, so expired
        // rows can go whenever convenient.
        db.run("DELETE FROM owners WHERE expires_at <= ?", {time.referenceSeconds()});
        db.run(kRenewOwner, ownerRow(m_ownerID, time));
    });
}

void TARQStore::heartbeatLoop(std::stop_token stop) {
    std::unique_lock lock(m_heartbeatMutex);
    while (true) {
        m_heartbeatWake.wait_for(lock, stop, kOwnerHeartbeat, [] { return false; });
        if (stop.stop_requested())
            return;
        const Date time = Date::now();
        try {
            withBookkeeping([&](Database& db) { db.run(kRenewOwner, ownerRow(m_ownerID, time)); });
        } catch (const std::exception& error) {
            // The next beat tries again; only a whole lease of failures loses the runs.
            Logger{"persistence"}.error("the liveness of store {} was not renewed: {}", m_ownerID,
                                        error.what());
        }
    }
}

void TARQStore::stopOwning() noexcept {
    if (m_heartbeat.joinable()) {
        m_heartbeat.request_stop();
        m_heartbeat.join();
    }
    try {
        withBookkeeping([&](Database& db) { db.run("DELETE FROM owners WHERE id = ?", {m_ownerID}); });
    } catch (const std::exception& error) {
        // Its runs then wait for the row to expire before they count as interrupted.
        Logger{"persistence"}.error("the liveness row of store {} was not removed: {}", m_ownerID,
                                    error.what());
    }
}

std::optional<MovedAway> TARQStore::movedAway() const {
    if (!m_place)
        return std::nullopt;
    return m_place->movedAway();
}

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

SignalStream TARQStore::crossProcessChanges(platform::CrossProcessSignal& signal) {
    return ChangeHub::signalStream(signal, changeSignalName);
}

SignalStream TARQStore::crossProcessChanges() {
    return m_hub.crossProcessStream();
}

TARQStore::Opened TARQStore::open(const std::filesystem::path& url) {
    if (url.has_parent_path())
        std::filesystem::create_directories(url.parent_path());
    platform::FileLock lock(withSuffix(url, ".lock"));
    lockShared(lock, kRecoveryWait);
    std::error_code error;
    const auto size = std::filesystem::file_size(url, error);
    const bool madeNewFile = error || size == 0;
    auto db = openIfSound(url);
    if (!db)
        return recover(url, std::move(lock), db.error());
    return Opened{std::move(*db),  std::nullopt, std::nullopt,
                  std::move(lock), std::nullopt, madeNewFile};
}

TARQStore::Opened TARQStore::recover(const std::filesystem::path& url, platform::FileLock lock,
                                     const SQLiteError& damage) {
    using Mode = platform::FileLock::Mode;
    // Processes that found the damage take turns; waiting for a turn, they hold
    // nothing that would keep the one whose turn it is from setting the file aside.
    lock.unlock();
    platform::FileLock turn(lock.path(), kRecoveryTurnByte);
    if (!turn.lock(Mode::exclusive, kRecoveryWait))
        throw lockTimeout(turn);
    // The one before may have set the file aside and made a new one already.
    lockShared(lock, kRecoveryWait);
    if (auto db = openIfSound(url))
        return Opened{std::move(*db), std::nullopt, std::nullopt, std::move(lock)};
    lock.unlock();
    // Only with no other store holding the file open.
    if (!lock.lock(Mode::exclusive, kQuarantineWait)) {
        Logger{"persistence"}.error(
            "the damaged database {} was not set aside: another process has it open", url.string());
        throw damage;
    }
    auto moved = quarantine(url, std::chrono::system_clock::now());
    // A second failure here is not taken for damage: the fresh file is not
    // damaged data, and the damaged one is already safe under its new name,
    // which the failure names (a later start finds it there too).
    std::unique_ptr<Database> db;
    try {
        db = openChecked(url.string());
    } catch (const std::exception&) {
        throw PartialWrite(fmt::format("the damaged database {} was set aside as {}",
                                       url.filename().string(), moved.filename().string()),
                           "no new database could be made");
    }
    lockShared(lock, kRecoveryWait);
    auto note = fmt::format(
        "The database {} was damaged ({}). It was kept as {} and a new, empty database was "
        "created. Workflows can be restored from an export or a backup.",
        url.filename().string(), damage.message, moved.filename().string());
    return Opened{std::move(db),   std::move(note), std::move(moved),
                  std::move(lock), damage.message,  true};
}

std::expected<std::unique_ptr<Database>, SQLiteError>
TARQStore::openIfSound(const std::filesystem::path& url) {
    try {
        return openChecked(url.string());
    } catch (const SQLiteError& error) {
        if (!error.isCorruption())
            throw;
        return std::unexpected(error);
    }
}

std::unique_ptr<Database> TARQStore::openChecked(const std::string& path) {
    auto db = std::make_unique<Database>(path, kBusyTimeoutMs);
    // Until the file is known sound, closing must leave its write-ahead log
    // alone: checked into a damaged file and removed, the commits it holds
    // would be lost to the copy that is set aside.
    db->setCheckpointOnClose(false);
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
    db->setCheckpointOnClose(true);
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
