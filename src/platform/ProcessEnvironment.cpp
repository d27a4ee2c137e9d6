#include "platform/ProcessEnvironment.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string>
#include <string_view>

namespace tarq::platform {

namespace {

// Whether the NUL-separated entries readable from `fd` hold `entry`. Reads in
// pieces, keeping the unfinished entry, so a large environment costs no more
// than one entry's length of memory beyond the buffer.
bool holdsEntry(int fd, std::string_view entry) {
    char buffer[16384];
    std::string partial;
    for (;;) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return count == 0 && partial == entry;
        std::string_view chunk(buffer, static_cast<std::size_t>(count));
        for (auto end = chunk.find('\0'); end != std::string_view::npos; end = chunk.find('\0')) {
            if (partial.empty() ? chunk.substr(0, end) == entry
                                : (partial.append(chunk.substr(0, end)), partial == entry))
                return true;
            partial.clear();
            chunk.remove_prefix(end + 1);
        }
        if (partial.size() + chunk.size() <= entry.size())
            partial.append(chunk);
        else
            partial.assign(entry.size() + 1, '\0'); // longer than the entry: cannot match
    }
}

} // namespace

std::vector<pid_t> processesWithEnvironmentEntry(std::string_view entry) {
    std::vector<pid_t> found;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* item = ::readdir(proc)) {
        const std::string_view name = item->d_name;
        pid_t pid = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (error != std::errc() || end != name.data() + name.size() || pid <= 0)
            continue;
        const int fd = ::open(("/proc/" + std::string(name) + "/environ").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue;
        if (holdsEntry(fd, entry))
            found.push_back(pid);
        ::close(fd);
    }
    ::closedir(proc);
    std::ranges::sort(found);
    return found;
}

} // namespace tarq::platform
