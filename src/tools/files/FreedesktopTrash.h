#pragma once

#include <string>

namespace tarq::tools {

// The user's Trash in freedesktop.org's shared layout, which
// desktop file managers show and restore from: an item moves into "files/" of
// a trash folder, and "info/<name>.trashinfo" records its original path and
// the deletion time. Items on the file system of the home trash
// ($XDG_DATA_HOME/Trash) go there; items on other mounts go to
// "<mount>/.Trash-<uid>". Stateless apart from the home trash's path; any thread.
class FreedesktopTrash {
public:
    explicit FreedesktopTrash(std::string homeTrash);
    // $XDG_DATA_HOME/Trash when that variable holds an absolute path, else
    // $HOME/.local/share/Trash.
    static std::string defaultHomeTrash();

    const std::string& homeTrash() const { return m_homeTrash; }

    // Moves the item at the absolute `path` (a final symbolic link is moved
    // itself) into the trash under a free name and returns its new path.
    // Throws std::system_error when it cannot.
    std::string trash(const std::string& path) const;
    // The same for the item reached at `heldPath` (a path through a folder
    // held open), recorded as `path`.
    std::string trash(const std::string& path, const std::string& heldPath) const;

private:
    std::string m_homeTrash;
};

} // namespace tarq::tools
