#pragma once

#include "services/TARQPaths.h"

#include "persistence/RestoreSteps.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::services {

// A damaged database that the store set aside, with what the person needs to
// go back: where it went and the newest database backup at hand.
struct StoreRecovery {
    std::filesystem::path damaged;  // the database file that was damaged
    std::filesystem::path setAside; // where it was moved, beside it
    // SQLite's words for the damage; empty when it was set aside at an
    // earlier start, which could not finish.
    std::string cause;
    // The newest database backup at hand, if any.
    std::optional<std::filesystem::path> newestBackup;
    // Whether the database in place is the new, empty one made for it (at
    // this start). Not so for one set aside earlier while the database in
    // place is one that was there before this start, such as a backup the
    // person put back.
    bool replacedByEmpty = true;
    bool operator==(const StoreRecovery&) const = default;
};

// Notes a database backup written at `backup`, wherever it is, so that a
// damaged database can be pointed to it later: "database-backups.txt" in the
// data folder is written whole, so a failed write leaves it as it was. Logs a
// failure; never throws.
void recordDatabaseBackup(const TARQPaths& paths, const std::filesystem::path& backup);

// The newest database copy in the data folder, its "backups" folder (the
// copies taken before imports and any the person put there) or among the
// backups recorded with recordDatabaseBackup(): a file that begins as an
// SQLite database does, other than the store's own file and files set aside
// as damaged; the latest modified wins. Nothing when there is none or none
// can be read. Reads the disk; never throws.
std::optional<std::filesystem::path> newestDatabaseBackup(const TARQPaths& paths);

// What the store set aside while opening, or, when it opened sound, the newest
// damaged database set aside at an earlier start that the person was not yet
// told of (one whose start could not make a new database, or whose message
// was not read); nothing else. Reads the disk and the store; never throws.
std::optional<StoreRecovery> storeRecovery(persistence::TARQStore& store, const TARQPaths& paths);

// Marks every damaged database now set aside in the data folder as told, so
// that later starts do not tell it again. Noted by name in the data folder's
// "damaged-databases-seen.txt", not in the database, which a restore replaces.
// Logs a failure; never throws.
void markStoreRecoverySeen(persistence::TARQStore& store, const TARQPaths& paths);

// The steps that put a backup back, in a sentence that begins "To go back to it,".
using persistence::restoreSteps;

} // namespace tarq::services
