#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tarq {

// Brings every path that reaches a permission decision into one canonical form
// (absolute, no ".", "..", doubled slashes or symbolic links), so that a grant
// for a folder and a request for a file inside it compare as plain texts; shows
// paths with "~" for the home folder; and knows the credential and system
// locations that nothing may reach, whatever a grant says.
//
// The home and data folders are fixed at construction; `shared()` is the one
// resolver of the process, built from the environment. All members are const
// and may be called from any thread. They read the file system without
// locking, so a path that changes between two calls may resolve differently.
// Paths are byte strings and compare byte for byte.
class PathResolver {
public:
    struct Options {
        // Absolute; a trailing slash is dropped. Its own links are not resolved.
        std::string home;
        // The system's data folder; a relative path is taken from the current folder.
        std::string dataFolder;

        // Home from $HOME (the password database when $HOME is unset or not
        // absolute). Data folder from $TARQ_DATA_DIR when set and not empty,
        // else $XDG_DATA_HOME (when absolute; default home + "/.local/share")
        // followed by "/TARQ Automation".
        static Options fromEnvironment();
    };

    // Following more links than this while resolving one path is a failure.
    static constexpr int kMaxSymlinks = 40;

    explicit PathResolver(Options options);

    // The resolver of this process, from Options::fromEnvironment() on first use.
    static const PathResolver& shared();

    const std::string& home() const noexcept { return m_home; }
    // Absolute, with its links resolved.
    const std::string& dataFolder() const noexcept { return m_dataFolder; }

    // The canonical absolute form of `text`. Spaces, tabs and line breaks around
    // it are trimmed; "~" and "~/…" start at home; a relative text starts at
    // `base` (an absolute folder). "." and ".." are applied to the text before
    // any link is looked at, so a/link/../b is a/b. Then resolveSymlinks.
    // Throws ToolError::InvalidInput: "path is empty", "path contains a NUL
    // byte", "~user paths are not supported", or the link failure below.
    // A path that does not exist is not an error.
    std::string canonical(std::string_view text, const std::filesystem::path& base) const;

    // `absolutePath` with every symbolic link resolved, also links whose target
    // is missing (the result names the real destination) and links below
    // folders that do not exist yet; components that do not exist are kept as
    // written, and a ".." in a link's target applies to where the link lies.
    // Unreadable folders end resolution there without failing. Throws
    // ToolError::InvalidInput "too many levels of symbolic links" after
    // kMaxSymlinks links (a loop).
    static std::string resolveSymlinks(std::string_view absolutePath);

    // "~" for home, "~/…" below it; any other path unchanged (so /home/bobby
    // beside the home /home/bob stays as it is). A home that is itself a link is
    // recognised in its resolved form too, since canonical paths carry that one.
    std::string display(std::string_view path) const;

    // True when `path` (expected canonical) is a protected location or lies
    // inside one. Exact and case-sensitive on the texts: no trimming, expansion
    // or link resolution happens here.
    bool isProtected(std::string_view path) const;

    // True when a protected location lies at or below `path`: what a tree walk
    // or a deletion of `path` would reach.
    bool containsProtectedLocation(std::string_view path) const;

    // Every protected location: the fixed table in order, then the resolved form
    // of each entry that differs from it (a protected folder reached through a
    // link, or a home that is a link), as resolved at construction.
    const std::vector<std::string>& protectedLocations() const noexcept { return m_protected; }

private:
    std::string m_home;
    std::string m_resolvedHome; // equal to m_home unless home is reached through a link
    std::string m_dataFolder;
    std::vector<std::string> m_protected;
};

} // namespace tarq
