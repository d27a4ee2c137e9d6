#include "platform/ProcessTable.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <map>
#include <string>
#include <string_view>
#include <unordered_set>

namespace tarq::platform {

namespace {

// A decimal pid from a /proc entry name; nullopt for the other entries.
std::optional<pid_t> pidOfName(std::string_view name) {
    pid_t pid = 0;
    const auto* end = name.data() + name.size();
    auto [at, error] = std::from_chars(name.data(), end, pid);
    if (error != std::errc() || at != end || pid <= 0)
        return std::nullopt;
    return pid;
}

// The whole of a small /proc file; nullopt when it cannot be read.
std::optional<std::string> readSmallFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    std::string text;
    std::array<char, 1024> buffer{};
    for (;;) {
        ssize_t count = ::read(fd, buffer.data(), buffer.size());
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0) {
            ::close(fd);
            if (count < 0)
                return std::nullopt;
            return text;
        }
        text.append(buffer.data(), static_cast<std::size_t>(count));
    }
}

template <class Number> std::optional<Number> number(std::string_view text) {
    Number value{};
    auto [at, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || at != text.data() + text.size())
        return std::nullopt;
    return value;
}

// /proc/<pid>/stat: "pid (command) state ppid pgrp … starttime …". The command
// may hold blanks and parentheses, so the fields are counted from its last ")".
std::optional<ProcessRecord> parseStat(pid_t pid, std::string_view stat) {
    const auto close = stat.rfind(')');
    if (close == std::string_view::npos || close + 2 > stat.size())
        return std::nullopt;
    std::string_view rest = stat.substr(close + 2);
    // Fields after the command, from 0: state, ppid, pgrp, … starttime is 19.
    constexpr std::size_t kStartTimeField = 19;
    std::array<std::string_view, kStartTimeField + 1> fields;
    std::size_t index = 0;
    while (index < fields.size() && !rest.empty()) {
        const auto blank = rest.find(' ');
        fields[index++] = rest.substr(0, blank);
        rest = blank == std::string_view::npos ? std::string_view() : rest.substr(blank + 1);
    }
    if (index < fields.size() || fields[0].size() != 1)
        return std::nullopt;
    auto parent = number<pid_t>(fields[1]);
    auto group = number<pid_t>(fields[2]);
    auto start = number<std::uint64_t>(fields[kStartTimeField]);
    if (!parent || !group || !start)
        return std::nullopt;
    return ProcessRecord{pid, *parent, *group, *start, fields[0][0]};
}

// Calls `visit` with the pid of every /proc entry, in directory order.
template <class Visit> bool forEachPid(Visit visit) {
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    while (const dirent* entry = ::readdir(proc)) {
        if (auto pid = pidOfName(entry->d_name))
            visit(*pid);
    }
    ::closedir(proc);
    return true;
}

} // namespace

std::optional<ProcessRecord> lookUpProcess(pid_t pid) {
    if (pid <= 0)
        return std::nullopt;
    auto stat = readSmallFile("/proc/" + std::to_string(pid) + "/stat");
    if (!stat)
        return std::nullopt;
    return parseStat(pid, *stat);
}

std::vector<ProcessRecord> listProcesses() {
    std::vector<ProcessRecord> records;
    forEachPid([&](pid_t pid) {
        if (auto record = lookUpProcess(pid))
            records.push_back(*record);
    });
    std::ranges::sort(records, {}, &ProcessRecord::pid);
    return records;
}

std::vector<pid_t> descendantsOf(pid_t root) {
    std::map<pid_t, std::vector<pid_t>> children;
    for (const auto& record : listProcesses())
        children[record.parent].push_back(record.pid);
    std::vector<pid_t> found;
    std::vector<pid_t> stack{root};
    std::unordered_set<pid_t> seen{root};
    while (!stack.empty()) {
        const pid_t current = stack.back();
        stack.pop_back();
        auto listed = children.find(current);
        if (listed == children.end())
            continue;
        for (pid_t child : listed->second) {
            if (!seen.insert(child).second)
                continue;
            found.push_back(child);
            stack.push_back(child);
        }
    }
    return found;
}

std::vector<pid_t> processesHoldingPipes(const std::vector<ino_t>& inodes) {
    std::vector<std::string> targets;
    for (ino_t inode : inodes)
        targets.push_back("pipe:[" + std::to_string(inode) + "]");
    std::vector<pid_t> holders;
    forEachPid([&](pid_t pid) {
        const auto folder = "/proc/" + std::to_string(pid) + "/fd";
        DIR* descriptors = ::opendir(folder.c_str());
        if (!descriptors)
            return;
        std::array<char, 64> link{};
        while (const dirent* entry = ::readdir(descriptors)) {
            if (entry->d_name[0] == '.')
                continue;
            ssize_t length = ::readlinkat(::dirfd(descriptors), entry->d_name, link.data(),
                                          link.size());
            if (length <= 0)
                continue;
            std::string_view target(link.data(), static_cast<std::size_t>(length));
            if (std::ranges::find(targets, target) != targets.end()) {
                holders.push_back(pid);
                break;
            }
        }
        ::closedir(descriptors);
    });
    std::ranges::sort(holders);
    return holders;
}

} // namespace tarq::platform
