#pragma once

#include "services/TARQPaths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace tarq::persistence {
class TARQStore;
}

namespace tarq::services {

// A damaged database that the store set aside at start, with what the person
// needs to go back: where it went and the newest database backup at hand.
struct StoreRecovery {
    std::filesystem::path damaged;  // the database file that was damaged
    std::filesystem::path setAside; // where it was moved, beside it
    std::string cause;              // SQLite's words for the damage
    // The newest database backup in the data folder, if any.
    std::optional<std::filesystem::path> newestBackup;
    bool operator==(const StoreRecovery&) const = default;
};

// The newest database copy in the data folder or its "backups" folder (the
// copies taken before imports and any the person put there): a file that
// begins as an SQLite database does, other than the store's own file and
// files set aside as damaged; the latest modified wins. Nothing when there is
// none or the folders cannot be read. Reads the disk; never throws.
std::optional<std::filesystem::path> newestDatabaseBackup(const TARQPaths& paths);

// What `store` set aside while opening, or nothing when it opened sound.
// Reads the disk for the backup; never throws.
std::optional<StoreRecovery> storeRecovery(const persistence::TARQStore& store, const TARQPaths& paths);

} // namespace tarq::services
