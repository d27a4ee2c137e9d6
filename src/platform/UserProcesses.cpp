#include "platform/UserProcesses.h"

#include "platform/ProcessTable.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <string_view>

namespace tarq::platform {

namespace {

// A file of /proc as text; empty when unreadable. Bounded, so a process with
// a huge environment or command line costs no more than `limit`.
std::string readBounded(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    std::string text;
    char buffer[16384];
    while (text.size() < limit) {
        const ssize_t count = ::read(fd, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    ::close(fd);
    return text;
}

// The environment of a process as NUL-separated text.
std::string readEnvironment(const std::string& folder) {
    return readBounded(folder + "/environ", std::size_t{4} << 20);
}

// The words of a process's command line; at most 16, each of at most 4 KiB.
std::vector<std::string> readArguments(const std::string& folder) {
    const std::string text = readBounded(folder + "/cmdline", std::size_t{64} << 10);
    std::vector<std::string> words;
    std::string_view rest = text;
    while (!rest.empty() && words.size() < 16) {
        const auto end = rest.find('\0');
        words.emplace_back(rest.substr(0, std::min<std::size_t>(end, 4096)));
        if (end == std::string_view::npos)
            break;
        rest.remove_prefix(end + 1);
    }
    return words;
}

std::optional<std::string> entryValue(std::string_view environment, std::string_view name) {
    while (!environment.empty()) {
        const auto end = environment.find('\0');
        const std::string_view entry = environment.substr(0, end);
        if (entry.size() > name.size() && entry.starts_with(name) && entry[name.size()] == '=')
            return std::string(entry.substr(name.size() + 1));
        if (end == std::string_view::npos)
            break;
        environment.remove_prefix(end + 1);
    }
    return std::nullopt;
}

} // namespace

std::optional<std::string> launchedDesktopFileOf(const UserProcess& process) {
    if (process.launchedDesktopFilePid && *process.launchedDesktopFilePid != process.pid)
        return std::nullopt;
    return process.launchedDesktopFile;
}

std::string executableOf(pid_t pid) {
    char target[4096];
    const ssize_t length = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), target, sizeof target);
    if (length > 0 && static_cast<std::size_t>(length) < sizeof target)
        return std::string(target, static_cast<std::size_t>(length));
    return {};
}

std::optional<UserProcess> readUserProcess(const ProcessRecord& record) {
    if (record.isZombie())
        return std::nullopt;
    const std::string folder = "/proc/" + std::to_string(record.pid);
    struct stat info{};
    if (::stat(folder.c_str(), &info) != 0 || info.st_uid != ::getuid())
        return std::nullopt;
    UserProcess process{record.pid, record.parent, executableOf(record.pid)};
    // The words first: an exec sets them just before the environment, so a
    // process read with words has its environment in place too.
    process.arguments = readArguments(folder);
    const std::string environment = readEnvironment(folder);
    process.launchedDesktopFile = entryValue(environment, "GIO_LAUNCHED_DESKTOP_FILE");
    process.flatpakID = entryValue(environment, "FLATPAK_ID");
    if (const auto pidText = entryValue(environment, "GIO_LAUNCHED_DESKTOP_FILE_PID")) {
        pid_t pid = 0;
        const auto [end, error] =
            std::from_chars(pidText->data(), pidText->data() + pidText->size(), pid);
        if (error == std::errc() && end == pidText->data() + pidText->size())
            process.launchedDesktopFilePid = pid;
    }
    return process;
}

std::vector<UserProcess> listUserProcesses() {
    std::vector<UserProcess> found;
    for (const auto& record : listProcesses())
        if (auto process = readUserProcess(record))
            found.push_back(std::move(*process));
    return found;
}

} // namespace tarq::platform
