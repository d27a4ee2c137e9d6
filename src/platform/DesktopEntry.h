#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::platform {

// One application entry of the freedesktop menu (a ".desktop" file), as the
// automation tools use it: the entry stands where another system has an
// application bundle, and its desktop-file id without ".desktop" is the
// application's identifier.
struct DesktopEntry {
    std::string id;             // the desktop-file id without ".desktop"
    std::string path;           // the file
    std::string name;           // Name, localised for the current locale; may be empty
    std::string exec;           // Exec, as written; may be empty
    std::string startupWMClass; // StartupWMClass; may be empty
    bool noDisplay = false;     // NoDisplay: startable, but kept out of menus

    // The program Exec starts: its first word without quotes, a bare name looked
    // up along `searchPath` (colon-separated); nothing when Exec is empty or the
    // program is not found. Links are not resolved.
    std::optional<std::string> program(std::string_view searchPath) const;
    // The words of Exec after the program, as given, up to the first that holds
    // a field code ("%f", "%U" …): what every start of the entry passes. Empty
    // when Exec does not parse.
    std::vector<std::string> fixedArguments() const;

    bool operator==(const DesktopEntry&) const = default;
};

// A program word as Exec writes it: an absolute path to an executable file as
// it stands, a bare name looked up along `searchPath` (colon-separated);
// nothing otherwise. Links are not resolved.
std::optional<std::string> findProgram(const std::string& word, std::string_view searchPath);

// The entry in the file at `path`, given the id it has in its tree; nothing when
// the file cannot be read, has no "Desktop Entry" group, is not of Type
// Application, or is Hidden (a deleted entry). Callable from any thread.
std::optional<DesktopEntry> readDesktopEntry(const std::string& path, std::string id);

// The folders that hold application entries, most important first, from the
// environment now: $XDG_DATA_HOME/applications (default ~/.local/share), the
// user's and the system's flatpak exports, then $XDG_DATA_DIRS/…/applications
// (default /usr/local/share:/usr/share). Repeats are dropped.
std::vector<std::string> applicationFolders();

// The ids and files of the entries below `folder`: the relative path of each
// "*.desktop" file with "/" turned into "-" and the suffix dropped, in listing
// order, subfolders after the files of a folder (at most 8 levels deep). Empty
// when the folder cannot be listed.
struct DesktopFile {
    std::string id;
    std::string path;
    bool operator==(const DesktopFile&) const = default;
};
std::vector<DesktopFile> listDesktopFiles(const std::string& folder);

} // namespace tarq::platform
