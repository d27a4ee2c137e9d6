#pragma once

#include <filesystem>
#include <string>

namespace tarq::persistence {

// The steps that put the database backup `backup` safely in place of
// `database`, in a sentence that begins "To go back to it,": the background
// agent off and TARQ quit, since either keeps the database open; the
// database's "-wal" and "-shm" files deleted, since they would be applied to
// the backup; then a copy of the backup put in place.
std::string restoreSteps(const std::filesystem::path& backup,
                         const std::filesystem::path& database);

} // namespace tarq::persistence
