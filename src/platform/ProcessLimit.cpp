#include "platform/ProcessLimit.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::platform {

namespace {

constexpr std::string_view kPrefix = "tarq-run-";
// How long removal waits for the last killed processes to leave the cgroup.
constexpr auto kRemovalWait = std::chrono::seconds(2);

const Logger& limitLog() {
    static const Logger logger("sandbox");
    return logger;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Writes `text` to a cgroup file in one write; the reason when that failed.
std::optional<std::string> writeFile(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return fmt::format("{}: {}", path, std::strerror(errno));
    const ssize_t written = ::write(fd, text.data(), text.size());
    const int error = errno;
    ::close(fd);
    if (written != static_cast<ssize_t>(text.size()))
        return fmt::format("{}: {}", path, std::strerror(written < 0 ? error : EIO));
    return std::nullopt;
}

std::vector<std::string> words(std::string_view text, char separator) {
    std::vector<std::string> found;
    while (!text.empty()) {
        const auto end = text.find(separator);
        if (end != 0)
            found.emplace_back(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 1);
    }
    return found;
}

// Undoes the octal escapes of /proc/self/mountinfo ("\040" for a space).
std::string unescapeMountField(std::string_view text) {
    std::string out;
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (text[at] == '\\' && at + 3 < text.size()) {
            int value = 0;
            const auto [end, error] = std::from_chars(text.data() + at + 1, text.data() + at + 4, value, 8);
            if (error == std::errc() && end == text.data() + at + 4) {
                out.push_back(static_cast<char>(value));
                at += 3;
                continue;
            }
        }
        out.push_back(text[at]);
    }
    return out;
}

struct Hierarchy {
    std::string mountPoint;
    std::string mountRoot; // the cgroup the mount shows at its top
};

// The unified (cgroup2) mount, and the cgroup v1 mount that holds the pids controller.
struct Mounts {
    std::optional<Hierarchy> unified;
    std::optional<Hierarchy> pids;
};

Mounts cgroupMounts() {
    Mounts mounts;
    std::istringstream lines(readText("/proc/self/mountinfo"));
    for (std::string line; std::getline(lines, line);) {
        const auto dash = line.find(" - ");
        if (dash == std::string::npos)
            continue;
        const auto before = words(std::string_view(line).substr(0, dash), ' ');
        const auto after = words(std::string_view(line).substr(dash + 3), ' ');
        if (before.size() < 5 || after.size() < 3)
            continue;
        Hierarchy hierarchy{unescapeMountField(before[4]), unescapeMountField(before[3])};
        if (after[0] == "cgroup2" && !mounts.unified) {
            mounts.unified = std::move(hierarchy);
        } else if (after[0] == "cgroup" && !mounts.pids) {
            const auto options = words(after[2], ',');
            if (std::ranges::find(options, "pids") != options.end())
                mounts.pids = std::move(hierarchy);
        }
    }
    return mounts;
}

// The folder of this process's cgroup in `hierarchy`, given its path in
// /proc/self/cgroup; nothing when the mount does not show it.
std::optional<std::string> folderOf(const Hierarchy& hierarchy, const std::string& cgroupPath) {
    std::string_view path = cgroupPath;
    std::string_view root = hierarchy.mountRoot == "/" ? "" : hierarchy.mountRoot;
    if (!path.starts_with(root) || (path.size() > root.size() && path[root.size()] != '/'))
        return std::nullopt;
    path.remove_prefix(root.size());
    std::string folder = hierarchy.mountPoint;
    if (path != "/")
        folder += path;
    return folder;
}

bool mayMakeCgroupIn(const std::string& folder) {
    return ::access(folder.c_str(), W_OK | X_OK) == 0 &&
           ::access((folder + "/cgroup.procs").c_str(), W_OK) == 0;
}

bool enablesPids(const std::string& folder) {
    auto text = readText(folder + "/cgroup.subtree_control");
    std::ranges::replace(text, '\n', ' ');
    const auto controllers = words(text, ' ');
    return std::ranges::find(controllers, "pids") != controllers.end();
}

// The deepest folder from `folder` up to `top` that `fits`.
std::optional<std::string> deepestFitting(std::string folder, const std::string& top,
                                          const auto& fits) {
    for (;;) {
        if (fits(folder))
            return folder;
        if (folder.size() <= top.size())
            return std::nullopt;
        folder.erase(folder.rfind('/'));
    }
}

// Where this process may make cgroups with the pids controller: in the unified
// hierarchy, below the deepest cgroup of ours that hands the controller to its
// children (a cgroup holding processes cannot, so it is usually a parent of
// ours); in the v1 pids hierarchy, below our own cgroup or the deepest parent
// we may write.
std::optional<std::string> findCgroupBase() {
    const auto mounts = cgroupMounts();
    std::istringstream lines(readText("/proc/self/cgroup"));
    std::optional<std::string> unifiedPath;
    std::optional<std::string> pidsPath;
    for (std::string line; std::getline(lines, line);) {
        const auto first = line.find(':');
        const auto second = line.find(':', first + 1);
        if (first == std::string::npos || second == std::string::npos)
            continue;
        const auto controllers = words(std::string_view(line).substr(first + 1, second - first - 1), ',');
        auto path = line.substr(second + 1);
        if (line.compare(0, first, "0") == 0 && controllers.empty())
            unifiedPath = std::move(path);
        else if (std::ranges::find(controllers, "pids") != controllers.end())
            pidsPath = std::move(path);
    }
    if (mounts.unified && unifiedPath) {
        if (auto folder = folderOf(*mounts.unified, *unifiedPath)) {
            auto base = deepestFitting(*folder, mounts.unified->mountPoint, [](const std::string& candidate) {
                return enablesPids(candidate) && mayMakeCgroupIn(candidate);
            });
            if (base)
                return base;
        }
    }
    if (mounts.pids && pidsPath) {
        if (auto folder = folderOf(*mounts.pids, *pidsPath))
            return deepestFitting(*folder, mounts.pids->mountPoint, mayMakeCgroupIn);
    }
    return std::nullopt;
}

// Removes the empty cgroups that runs of processes no longer alive left behind.
void removeStaleCgroups(const std::string& base) {
    DIR* folder = ::opendir(base.c_str());
    if (!folder)
        return;
    while (const dirent* entry = ::readdir(folder)) {
        std::string_view name = entry->d_name;
        if (!name.starts_with(kPrefix))
            continue;
        name.remove_prefix(kPrefix.size());
        pid_t owner = 0;
        const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), owner);
        if (error != std::errc() || owner <= 0 || *end != '-')
            continue;
        if (owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        ::rmdir((base + "/" + entry->d_name).c_str());
    }
    ::closedir(folder);
}

const std::optional<std::string>& cgroupBase() {
    static const std::optional<std::string> base = [] {
        auto found = findCgroupBase();
        if (found)
            removeStaleCgroups(*found);
        return found;
    }();
    return base;
}

ProcessLimit::Method fallbackMethod() {
    if (::geteuid() != 0)
        return ProcessLimit::Method::processCount;
    static std::once_flag once;
    std::call_once(once, [] {
        limitLog().notice("no cgroup with the pids controller may be made here, and root is exempt "
                          "from process-count limits: confined runs are not bounded in processes");
    });
    return ProcessLimit::Method::none;
}

std::vector<pid_t> membersOf(const std::string& cgroup) {
    std::vector<pid_t> pids;
    std::istringstream lines(readText(cgroup + "/cgroup.procs"));
    for (pid_t pid = 0; lines >> pid;)
        pids.push_back(pid);
    return pids;
}

} // namespace

ProcessLimit::Method ProcessLimit::available() {
    return cgroupBase() ? Method::cgroup : fallbackMethod();
}

ProcessLimit::ProcessLimit(std::int64_t maxTasks) : m_maxTasks(std::max<std::int64_t>(maxTasks, 1)) {
    static std::atomic<std::uint64_t> made{0};
    if (const auto& base = cgroupBase()) {
        auto folder = fmt::format("{}/{}{}-{}", *base, kPrefix, ::getpid(), made++);
        if (::mkdir(folder.c_str(), 0755) == 0) {
            m_cgroup = std::move(folder);
            if (auto problem = writeFile(m_cgroup + "/pids.max", std::to_string(m_maxTasks))) {
                limitLog().error("cannot bound a sandbox's cgroup: {}", *problem);
                removeCgroup();
            } else {
                m_method = Method::cgroup;
                return;
            }
        } else {
            limitLog().error("cannot make a cgroup for a sandbox: {}: {}", folder, std::strerror(errno));
        }
    }
    m_method = fallbackMethod();
}

ProcessLimit::~ProcessLimit() {
    removeCgroup();
}

std::optional<std::string> ProcessLimit::apply(pid_t launcher, pid_t sandbox) {
    switch (m_method) {
    case Method::cgroup:
        for (pid_t pid : {launcher, sandbox}) {
            if (auto problem = writeFile(m_cgroup + "/cgroup.procs", std::to_string(pid)))
                return problem;
        }
        return std::nullopt;
    case Method::processCount: {
        rlimit current{};
        if (::prlimit(sandbox, RLIMIT_NPROC, nullptr, &current) != 0)
            return fmt::format("reading the process-count limit: {}", std::strerror(errno));
        const auto bound = static_cast<rlim_t>(m_maxTasks);
        const rlimit lowered{std::min(current.rlim_cur, bound), std::min(current.rlim_max, bound)};
        if (::prlimit(sandbox, RLIMIT_NPROC, &lowered, nullptr) != 0)
            return fmt::format("setting the process-count limit: {}", std::strerror(errno));
        return std::nullopt;
    }
    case Method::none:
        return std::nullopt;
    }
    std::unreachable();
}

void ProcessLimit::removeCgroup() noexcept {
    if (m_cgroup.empty())
        return;
    // Whatever is left (the sandbox ends with its launcher, but not at once) is
    // killed; a cgroup can be removed only once it is empty.
    const bool killsAtOnce = writeFile(m_cgroup + "/cgroup.kill", "1") == std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + kRemovalWait;
    while (::rmdir(m_cgroup.c_str()) != 0 && errno == EBUSY) {
        if (std::chrono::steady_clock::now() >= deadline) {
            limitLog().error("cannot remove a sandbox's cgroup: {} still holds processes", m_cgroup);
            break;
        }
        if (!killsAtOnce) {
            for (pid_t pid : membersOf(m_cgroup))
                ::kill(pid, SIGKILL);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    m_cgroup.clear();
}

} // namespace tarq::platform
