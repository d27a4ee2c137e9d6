#include "persistence/RestoreSteps.h"

#include <fmt/format.h>

namespace tarq::persistence {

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

} // namespace tarq::persistence
