#include "tools/files/ChangeWatcher.h"

#include "tools/files/TreeWalk.h"

#include "core/ToolError.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <system_error>

namespace tarq::tools {

namespace {

constexpr std::uint32_t kFolderMask = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                      IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;
constexpr std::uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

struct Descriptor {
    int fd;
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The words whose condition holds, joined by ","; "changed" when none does.
std::string words(std::initializer_list<std::pair<bool, const char*>> candidates) {
    std::string joined;
    for (const auto& [present, word] : candidates) {
        if (!present)
            continue;
        if (!joined.empty())
            joined += ',';
        joined += word;
    }
    return joined.empty() ? "changed" : joined;
}

std::string folderWords(std::uint32_t mask) {
    return words({{(mask & IN_CREATE) != 0, "created"},
                  {(mask & (IN_DELETE | IN_DELETE_SELF)) != 0, "removed"},
                  {(mask & (IN_MOVED_FROM | IN_MOVED_TO | IN_MOVE_SELF)) != 0, "renamed"},
                  {(mask & IN_MODIFY) != 0, "modified"},
                  {(mask & IN_ATTRIB) != 0, "attributes"}});
}

std::string fileWords(std::uint32_t mask) {
    return words({{(mask & IN_DELETE_SELF) != 0, "deleted"},
                  {(mask & IN_MOVE_SELF) != 0, "renamed"},
                  {(mask & IN_MODIFY) != 0, "modified"},
                  {(mask & IN_ATTRIB) != 0, "attributes"}});
}

} // namespace

std::vector<ChangeWatcher::Event> ChangeWatcher::watch(const std::string& path, bool isDirectory,
                                                       std::chrono::duration<double> wait,
                                                       std::stop_token stop) {
    return run(path, nullptr, isDirectory, wait, stop);
}

std::vector<ChangeWatcher::Event> ChangeWatcher::watch(const std::string& path, FileDescriptor held,
                                                       bool isDirectory,
                                                       std::chrono::duration<double> wait,
                                                       std::stop_token stop) {
    return run(path, &held, isDirectory, wait, stop);
}

std::vector<ChangeWatcher::Event> ChangeWatcher::run(const std::string& path, FileDescriptor* held,
                                                     bool isDirectory,
                                                     std::chrono::duration<double> wait,
                                                     std::stop_token stop) {
    if (stop.stop_requested())
        throw ToolError::canceled();
    const auto cannotWatch = [&path](int error) {
        return ToolError::io("Cannot watch " + path + ": " + std::system_category().message(error));
    };
    Descriptor notify{::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)};
    if (notify.fd < 0)
        throw cannotWatch(errno);
    Descriptor wake{::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)};
    if (wake.fd < 0)
        throw cannotWatch(errno);
    std::stop_callback onStop(stop, [fd = wake.fd] {
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(fd, &one, sizeof one);
    });

    std::map<int, std::string> folders; // watch descriptor -> watched folder
    // The folder `folder`, reached at `at`; `follow` for a held item's /proc
    // path, a link the kernel must follow to reach it.
    const auto watchFolder = [&](const std::string& folder, const std::string& at, bool follow) {
        const int descriptor = ::inotify_add_watch(
            notify.fd, at.c_str(), kFolderMask | IN_ONLYDIR | (follow ? 0 : IN_DONT_FOLLOW));
        if (descriptor >= 0)
            folders[descriptor] = folder;
        return descriptor;
    };
    const auto watchTree = [&](const std::string& root, const std::string& rootAt) {
        const Descriptor rootFolder{::open(rootAt.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)};
        if (rootFolder.fd < 0)
            return;
        TreeWalk walk(m_paths, {});
        walk.walk(rootFolder.fd, root, 4096, true, [&](const WalkItem& item) {
            if (item.isFolder)
                watchFolder(item.path,
                            "/proc/self/fd/" + std::to_string(item.folder) + "/" + item.name,
                            false);
            return true;
        });
    };
    const auto reachedAt = held ? held->procPath() : path;
    if (isDirectory) {
        if (watchFolder(path, reachedAt, held != nullptr) < 0)
            throw cannotWatch(errno);
        watchTree(path, reachedAt);
    } else if (::inotify_add_watch(notify.fd, reachedAt.c_str(), kFileMask) < 0) {
        throw cannotWatch(errno);
    }
    if (held)
        *held = FileDescriptor();

    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(wait);
    std::optional<Clock::time_point> settle;
    std::vector<Event> collected;
    alignas(inotify_event) std::array<char, 64 * 1024> buffer;
    for (;;) {
        const auto now = Clock::now();
        const auto until = settle ? std::min(*settle, deadline) : deadline;
        if (now >= until)
            return collected;
        const auto milliseconds =
            std::chrono::ceil<std::chrono::milliseconds>(until - now).count();
        std::array<pollfd, 2> waits{{{notify.fd, POLLIN, 0}, {wake.fd, POLLIN, 0}}};
        const int ready = ::poll(waits.data(), waits.size(), static_cast<int>(milliseconds));
        if (stop.stop_requested())
            throw ToolError::canceled();
        if (ready <= 0 || !(waits[0].revents & POLLIN))
            continue;
        const auto length = ::read(notify.fd, buffer.data(), buffer.size());
        if (length <= 0)
            continue;
        // Reports of one path within one read become one event, as a burst.
        std::vector<std::pair<std::string, std::uint32_t>> batch;
        for (std::size_t offset = 0; offset < static_cast<std::size_t>(length);) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + offset);
            offset += sizeof(inotify_event) + event->len;
            if (event->mask & IN_IGNORED)
                continue;
            if (event->mask & IN_Q_OVERFLOW) {
                // The kernel dropped reports: something changed, not known where.
                batch.emplace_back(path, 0);
                continue;
            }
            std::string itemPath = path;
            if (isDirectory) {
                const auto folder = folders.find(event->wd);
                if (folder == folders.end())
                    continue;
                itemPath = folder->second;
                if (event->len > 0 && event->name[0] != '\0')
                    itemPath.append(1, '/').append(event->name);
                if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO)) &&
                    !m_paths.isProtected(itemPath) && watchFolder(itemPath, itemPath, false) >= 0)
                    watchTree(itemPath, itemPath);
            }
            const auto found = std::ranges::find(batch, itemPath,
                                                 &std::pair<std::string, std::uint32_t>::first);
            if (found != batch.end())
                found->second |= event->mask;
            else
                batch.emplace_back(itemPath, event->mask);
        }
        if (batch.empty())
            continue;
        for (const auto& [itemPath, mask] : batch)
            collected.push_back({itemPath, isDirectory ? folderWords(mask) : fileWords(mask)});
        settle = Clock::now() + kSettle;
    }
}

} // namespace tarq::tools
