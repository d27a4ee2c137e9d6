#include "persistence/StorePlace.h"

#include "core/ShellQuote.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::persistence {

namespace {

std::string_view name(MovedAway::What what) {
    switch (what) {
    case MovedAway::What::dataFolder: return "data folder";
    case MovedAway::What::databaseFile: return "database file";
    case MovedAway::What::lockFile: return "database's lock file";
    }
    std::unreachable();
}

} // namespace

std::string startCommand(const std::filesystem::path& folder, std::string_view program) {
    return fmt::format("{} -TARQDataDir {}", shellWord(program), shellQuoted(folder.string()));
}

std::string movedAwayText(const MovedAway& moved, std::string_view program) {
    const std::string opened = moved.opened.string();
    const bool folder = moved.what == MovedAway::What::dataFolder;
    if (!moved.now) {
        return fmt::format(
            "The {} “{}” was deleted or moved away while TARQ was open, and where it is now cannot be "
            "told. TARQ writes nothing more into it. Quit TARQ: the next start makes a new, empty {} "
            "there.",
            name(moved.what), opened, folder ? "data folder" : "database");
    }
    const std::string now = moved.now->string();
    if (folder) {
        // The command comes last, quoted for a shell: a period after it would be pasted into the path.
        return fmt::format(
            "The data folder was moved while TARQ was open: it was “{0}” and is now “{1}”. TARQ "
            "writes nothing more into it there. Move it back to “{0}”, or quit TARQ and start it with "
            "this command: {2}",
            opened, now, startCommand(*moved.now, program));
    }
    return fmt::format(
        "The {0} was moved while TARQ was open: it was “{1}” and is now “{2}”. TARQ writes nothing "
        "more into it there. Move it back to “{1}”.",
        name(moved.what), opened, now);
}

MovedAwayError::MovedAwayError(MovedAway moved)
    : std::runtime_error("Nothing was written. " + movedAwayText(moved)), m_moved(std::move(moved)) {}

StorePlace::StorePlace(const std::filesystem::path& databaseFile, const std::filesystem::path& lockFile)
    : m_folder(platform::FilePlace::open(std::filesystem::absolute(databaseFile).parent_path())),
      m_database(platform::FilePlace::open(std::filesystem::absolute(databaseFile))),
      m_lock(lockFile.empty() ? std::nullopt : platform::FilePlace::open(std::filesystem::absolute(lockFile))) {}

std::optional<MovedAway> StorePlace::movedAway() const {
    const std::pair<MovedAway::What, const std::optional<platform::FilePlace>*> places[] = {
        {MovedAway::What::dataFolder, &m_folder},
        {MovedAway::What::databaseFile, &m_database},
        {MovedAway::What::lockFile, &m_lock},
    };
    for (const auto& [what, place] : places) {
        if (*place && !(*place)->isInPlace())
            return MovedAway{what, (*place)->openedPath(), (*place)->currentPath()};
    }
    return std::nullopt;
}

} // namespace tarq::persistence
