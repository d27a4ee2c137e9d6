#pragma once

#include "platform/FilePlace.h"
#include "platform/StartedProgram.h"

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace tarq::persistence {

// A file store's data folder, database file or lock file that is no longer
// where the store opened it: moved (also with a folder above it), deleted, or
// put aside for another at the same path.
struct MovedAway {
    enum class What { dataFolder, databaseFile, lockFile };
    What what = What::dataFolder;
    std::filesystem::path opened;
    // Where it is now; nothing when it was deleted or that cannot be told.
    std::optional<std::filesystem::path> now;
    bool operator==(const MovedAway&) const = default;
};

// What happened and what the person can do, in whole sentences: a folder
// moved says where it was and where it is now, and how to start on it there
// (startCommand with `program`).
std::string movedAwayText(const MovedAway& moved, std::string_view program = platform::startedProgram());

// The shell command that starts `program` on the data folder `folder`, each
// word quoted as a POSIX shell needs, for advice a person pastes as it stands.
std::string startCommand(const std::filesystem::path& folder,
                         std::string_view program = platform::startedProgram());

// A write refused because the store's files are no longer where it opened
// them; what() says that nothing was written, then movedAwayText.
class MovedAwayError : public std::runtime_error {
public:
    explicit MovedAwayError(MovedAway moved);
    const MovedAway& moved() const noexcept { return m_moved; }

private:
    MovedAway m_moved;
};

// The data folder (the database file's folder), the database file and its
// lock file as a store opened them, kept open to tell where they are now.
// Callable from any thread.
class StorePlace {
public:
    // Opens what of the three exists now; one missing is not watched.
    StorePlace(const std::filesystem::path& databaseFile, const std::filesystem::path& lockFile);

    // The first of the folder, the file and the lock file that is no longer
    // at its path; nothing while all are where they were opened.
    std::optional<MovedAway> movedAway() const;

private:
    std::optional<platform::FilePlace> m_folder;
    std::optional<platform::FilePlace> m_database;
    std::optional<platform::FilePlace> m_lock;
};

} // namespace tarq::persistence
