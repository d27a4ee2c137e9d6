#include "platform/ProcessIdentity.h"

#include "platform/ProcessTable.h"

#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <fstream>
#include <string_view>

namespace tarq::platform {

namespace {

std::optional<std::string> bootID() {
    std::ifstream file("/proc/sys/kernel/random/boot_id");
    std::string id;
    if (!std::getline(file, id) || id.empty())
        return std::nullopt;
    return id;
}

// "pid:[<inode>]"
std::optional<std::string> pidNamespace() {
    std::array<char, 64> link{};
    const ssize_t length = ::readlink("/proc/self/ns/pid", link.data(), link.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= link.size())
        return std::nullopt;
    return std::string(link.data(), static_cast<std::size_t>(length));
}

} // namespace

std::optional<std::string> currentPidSpace() {
    // Read once: neither changes while the process runs.
    static const std::optional<std::string> space = []() -> std::optional<std::string> {
        auto boot = bootID();
        auto pids = pidNamespace();
        if (!boot || !pids)
            return std::nullopt;
        return *boot + " " + *pids;
    }();
    return space;
}

std::optional<ProcessIdentity> currentProcessIdentity() {
    auto space = currentPidSpace();
    auto self = lookUpProcess(::getpid());
    if (!space || !self)
        return std::nullopt;
    return ProcessIdentity{self->pid, self->startTime, std::move(*space)};
}

bool hasEnded(const ProcessIdentity& process) {
    if (process.pid <= 0 || process.pidSpace != currentPidSpace())
        return false;
    if (const auto found = lookUpProcess(process.pid))
        return found->startTime != process.startTime || found->isZombie();
    // No record: ended only when its folder is missing, not merely unreadable.
    struct stat status {};
    const std::string folder = "/proc/" + std::to_string(process.pid);
    return ::stat(folder.c_str(), &status) != 0 && errno == ENOENT &&
           lookUpProcess(::getpid()).has_value(); // and /proc is there to ask at all
}

bool processHasEnded(pid_t pid) {
    if (pid <= 0)
        return false;
    if (const auto found = lookUpProcess(pid))
        return found->isZombie();
    struct stat status {};
    const std::string folder = "/proc/" + std::to_string(pid);
    return ::stat(folder.c_str(), &status) != 0 && errno == ENOENT &&
           lookUpProcess(::getpid()).has_value();
}

} // namespace tarq::platform
