#pragma once

#include "core/JSONValue.h"
#include "core/PathResolver.h"

#include <sys/stat.h>

#include <cstddef>
#include <functional>
#include <initializer_list>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::tools {

// One item met by a TreeWalk. The references live until the visitor returns.
struct WalkItem {
    const std::string& path;     // absolute: the root's path, "/" and the names below it
    const std::string& relative; // the names below the root joined by "/"
    const struct stat& status;   // lstat of the item: a link is described, never followed
    bool isFolder;               // a directory by lstat (a link never is one)
    int folder;                  // the open folder holding the item, for the *at calls
    const std::string& name;     // the item's name in that folder
};

// The depth-first folder walk of the file tools. Names of one folder are
// visited in ascending code-point order of their NFC forms ("B" before "a"), a
// folder before its contents; symbolic links are never followed, so no cycle
// can arise; a folder that cannot be listed is passed over with no error;
// names beginning with "." are left out unless asked for. An item at or below
// a protected location is neither visited nor entered, and its path is kept
// in skipped() (the first kMaxSkipped of them; skippedCount() counts all).
//
// One walk per object; used on one thread. Checks `stop` once per folder and
// throws CancellationError when it fired.
class TreeWalk {
public:
    using Visitor = std::function<bool(const WalkItem& item)>;
    static constexpr std::size_t kMaxSkipped = 100;

    TreeWalk(const PathResolver& paths, std::stop_token stop) : m_paths(paths), m_stop(stop) {}

    // Walks below `root` (canonical) down to `maxDepth` levels (1: the root's
    // children only). `visit` returns false to stop the whole walk at once; an
    // exception it throws ends the walk and propagates. True when the walk ran
    // to its end.
    bool walk(const std::string& root, int maxDepth, bool includeHidden, const Visitor& visit);
    // The same below the folder open at `rootFolder` (readable; kept open by
    // the caller), whose path `root` names the items.
    bool walk(int rootFolder, const std::string& root, int maxDepth, bool includeHidden,
              const Visitor& visit);

    const std::vector<std::string>& skipped() const { return m_skipped; }
    std::size_t skippedCount() const { return m_skippedCount; }

private:
    bool walkFolder(int folderFD, const std::string& path, const std::string& relative, int depth);

    const PathResolver& m_paths;
    std::stop_token m_stop;
    int m_maxDepth = 1;
    bool m_includeHidden = false;
    const Visitor* m_visit = nullptr;
    std::vector<std::string> m_skipped;
    std::size_t m_skippedCount = 0;
};

// Adds "skipped" (the protected paths the walks passed over) and
// "skippedCount" to a tool's output, only when there are any.
void addSkipped(JSONValue& output, std::initializer_list<const TreeWalk*> walks);
// The same for a list of paths that a tool left out.
void addSkipped(JSONValue& output, const std::vector<std::string>& skipped);

} // namespace tarq::tools
