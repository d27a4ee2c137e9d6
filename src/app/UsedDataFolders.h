#pragma once

#include <QString>

#include <filesystem>
#include <optional>

namespace tarq::app {

// The data folders windows of this account have opened, kept outside every
// data folder (a JSON file in the user's state folder), so that a start can
// tell a folder that was never there from one that was used and is gone, and
// where a window saw it go. Paths are kept absolute and normal. A file that
// cannot be read counts as empty; a failed write is logged and keeps nothing
// new. Not thread-safe; each call reads or writes the file whole.
class UsedDataFolders {
public:
    explicit UsedDataFolders(std::filesystem::path file) : m_file(std::move(file)) {}
    // $XDG_STATE_HOME/tarq/data-folders.json (default ~/.local/state); the
    // file is only made by the first write.
    static UsedDataFolders inStateFolder();

    struct Entry {
        // Where a window saw the folder go while it was open; nothing when it
        // did not, or the folder was deleted.
        std::optional<std::filesystem::path> movedTo;
        bool moved = false;
        bool operator==(const Entry&) const = default;
    };

    std::optional<Entry> find(const std::filesystem::path& folder) const;
    // The folder is in use where it is: what was seen of it before goes.
    void markUsed(const std::filesystem::path& folder);
    // A window saw the folder go, to `now` when that could be told.
    void markMoved(const std::filesystem::path& folder, const std::optional<std::filesystem::path>& now);

    const std::filesystem::path& file() const noexcept { return m_file; }

private:
    void store(const std::filesystem::path& folder, const std::optional<Entry>& entry);

    std::filesystem::path m_file;
};

// The words of a start whose data folder does not exist although a window
// used it before: that a new, empty one is being made there, and where the one
// used before went, when that is known. Nothing when the folder exists or was
// never used.
std::optional<QString> missingFolderNote(const UsedDataFolders& used, const std::filesystem::path& folder);

} // namespace tarq::app
