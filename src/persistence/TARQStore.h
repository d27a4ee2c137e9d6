#pragma once

#include "persistence/ChangeHub.h"
#include "persistence/Database.h"

#include "platform/CrossProcessSignal.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace tarq::persistence {

// The one object through which the system reads and writes its database file
// ("tarq.sqlite" in the data folder). The application and the background agent
// each open one over the same file; the write-ahead log, a 5 s busy timeout and
// immediate transactions let them share it. Operations run one at a time under
// the store's lock and may be called from any thread; a change notice is
// published after its write committed. url(), recoveryNote() and
// quarantinedFile() never change and need no lock. Operations throw
// SQLiteError for database failures and StoreError for the store's own checks.
class TARQStore {
public:
    // The cross-process signal other processes listen to for store changes.
    static constexpr const char* darwinNotificationName = "tarqapp.automation.store.changed";
    static constexpr int kBusyTimeoutMs = 5000;

    // Opens or creates the database at `url`, creating its folder: checks its
    // integrity, switches on the write-ahead log and migrates it to the current
    // schema. A damaged file (or one that is not a database) is set aside with
    // its "-wal" and "-shm" files under its name + ".corrupt-" + local time
    // "yyyyMMdd-HHmmss" (then "-2", "-3" … when taken), a new empty database
    // takes its place and recoveryNote() says so. Changes are posted to other
    // processes through `signal`. Throws std::filesystem::filesystem_error when
    // the folder cannot be made or the file not moved, StoreError::NewerSchema
    // for a newer file (left unmodified), and SQLiteError otherwise (a busy
    // file included: only damage leads to recovery).
    explicit TARQStore(const std::filesystem::path& url,
                       std::shared_ptr<platform::CrossProcessSignal> signal =
                           platform::CrossProcessSignal::system());

    // A store over a private in-memory database at the current schema; its
    // changes never reach other processes.
    static std::unique_ptr<TARQStore> inMemory();

    // Finishes every changes() stream. A cross-process post still pending is sent.
    ~TARQStore();
    TARQStore(const TARQStore&) = delete;
    TARQStore& operator=(const TARQStore&) = delete;

    // The database file; nothing for the in-memory store.
    const std::optional<std::filesystem::path>& url() const noexcept { return m_url; }
    // Set when a damaged file was set aside while opening: a warning for the user.
    const std::optional<std::string>& recoveryNote() const noexcept { return m_recoveryNote; }
    // Where the damaged file went.
    const std::optional<std::filesystem::path>& quarantinedFile() const noexcept {
        return m_quarantinedFile;
    }

    // A new subscription to this store's change notices; see ChangeStream.
    ChangeStream changes() { return m_hub.stream(); }

    // Deliveries of darwinNotificationName, posted by any store of any process
    // (this one included); see SignalStream. `signal` must outlive the stream.
    static SignalStream darwinChanges(platform::CrossProcessSignal& signal);
    static SignalStream darwinChanges();

    // Moves `file` (and its "-wal" and "-shm" files, when there) aside as
    // described for the constructor, with the stamp of `now`; the new path.
    // Throws std::filesystem::filesystem_error when the file cannot be moved; a
    // sidecar that cannot be moved stays where it is.
    static std::filesystem::path quarantine(const std::filesystem::path& file,
                                            std::chrono::system_clock::time_point now);

private:
    struct Opened {
        std::unique_ptr<Database> db;
        std::optional<std::string> note;
        std::optional<std::filesystem::path> quarantined;
    };

    TARQStore(Opened opened, std::optional<std::filesystem::path> url,
              std::shared_ptr<platform::CrossProcessSignal> signal);
    static Opened open(const std::filesystem::path& url);
    static std::unique_ptr<Database> openChecked(const std::string& path);

    // Runs `body` with the connection under the store's lock.
    template <class Body> auto withDatabase(Body&& body) {
        std::lock_guard lock(m_mutex);
        return body(*m_db);
    }

    const std::optional<std::filesystem::path> m_url;
    const std::optional<std::string> m_recoveryNote;
    const std::optional<std::filesystem::path> m_quarantinedFile;

    std::mutex m_mutex; // guards m_db: one operation at a time
    std::unique_ptr<Database> m_db;

    ChangeHub m_hub;
};

} // namespace tarq::persistence
