#include "tools/files/TreeWalk.h"

#include "core/Cancellation.h"
#include "core/Unicode.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

namespace tarq::tools {

namespace {

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The folder's names, sorted for the walk; empty when it cannot be listed.
std::vector<std::string> sortedNames(int folderFD) {
    std::vector<std::pair<std::string, std::string>> keyed; // (sort key, name)
    const int listFD = ::dup(folderFD);
    if (listFD < 0)
        return {};
    DIR* folder = ::fdopendir(listFD);
    if (!folder) {
        ::close(listFD);
        return {};
    }
    ::rewinddir(folder);
    while (const dirent* item = ::readdir(folder)) {
        std::string name = item->d_name;
        if (name == "." || name == "..")
            continue;
        auto key = unicode::isASCII(name) ? name : unicode::normalizedNFC(name);
        keyed.emplace_back(std::move(key), std::move(name));
    }
    ::closedir(folder);
    std::ranges::sort(keyed);
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed)
        names.push_back(std::move(name));
    return names;
}

} // namespace

bool TreeWalk::walk(const std::string& root, int maxDepth, bool includeHidden,
                    const Visitor& visit) {
    throwIfStopped(m_stop);
    Descriptor folder{::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
    if (folder.fd < 0)
        return true;
    return walk(folder.fd, root, maxDepth, includeHidden, visit);
}

bool TreeWalk::walk(int rootFolder, const std::string& root, int maxDepth, bool includeHidden,
                    const Visitor& visit) {
    m_maxDepth = maxDepth;
    m_includeHidden = includeHidden;
    m_visit = &visit;
    throwIfStopped(m_stop);
    return walkFolder(rootFolder, root == "/" ? std::string() : root, std::string(), 1);
}

bool TreeWalk::walkFolder(int folderFD, const std::string& path, const std::string& relative,
                          int depth) {
    throwIfStopped(m_stop);
    const auto names = sortedNames(folderFD);
    for (const auto& name : names) {
        if (!m_includeHidden && name.starts_with('.'))
            continue;
        const std::string itemPath = path + "/" + name;
        const std::string itemRelative = relative.empty() ? name : relative + "/" + name;
        struct stat status {};
        if (::fstatat(folderFD, name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        if (m_paths.isProtected(itemPath)) {
            if (m_skipped.size() < kMaxSkipped)
                m_skipped.push_back(itemPath);
            ++m_skippedCount;
            continue;
        }
        const bool isFolder = S_ISDIR(status.st_mode);
        if (!(*m_visit)(WalkItem{itemPath, itemRelative, status, isFolder, folderFD, name}))
            return false;
        if (!isFolder || depth >= m_maxDepth)
            continue;
        Descriptor child{::openat(folderFD, name.c_str(),
                                  O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)};
        if (child.fd < 0)
            continue;
        if (!walkFolder(child.fd, itemPath, itemRelative, depth + 1))
            return false;
    }
    return true;
}

static void setSkipped(JSONValue& output, JSONValue::Array skipped, std::int64_t count) {
    if (count == 0)
        return;
    output.set("skipped", JSONValue(std::move(skipped)));
    output.set("skippedCount", count);
}

void addSkipped(JSONValue& output, std::initializer_list<const TreeWalk*> walks) {
    JSONValue::Array skipped;
    std::int64_t count = 0;
    for (const auto* walk : walks) {
        for (const auto& path : walk->skipped())
            skipped.emplace_back(path);
        count += static_cast<std::int64_t>(walk->skippedCount());
    }
    setSkipped(output, std::move(skipped), count);
}

void addSkipped(JSONValue& output, const std::vector<std::string>& skipped) {
    JSONValue::Array listed(skipped.begin(), skipped.end());
    setSkipped(output, std::move(listed), static_cast<std::int64_t>(skipped.size()));
}

} // namespace tarq::tools
