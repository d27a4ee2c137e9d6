#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarq::platform {

// Bounds how many tasks (processes and threads) one sandbox holds at once, so
// that a fork bomb inside cannot take the machine: beyond the bound, fork and
// clone fail with EAGAIN.
//
// Where this process may make a cgroup with the pids controller (one the
// session delegates, or any as root; the unified hierarchy first, else the pids
// hierarchy of cgroup v1), the sandbox gets a cgroup of its own whose pids.max is
// the bound. Otherwise the sandbox's first process gets RLIMIT_NPROC: the kernel
// counts that limit per user namespace, so inside the launcher's own user
// namespace it counts the sandbox's processes alone. That holds for an ordinary
// user only: root is exempt from it, so root without a cgroup gets no bound
// (method `none`, logged once).
//
// One object per sandbox, owned by the run; not shared between threads. The
// place for the cgroups is looked up once per process.
class ProcessLimit {
public:
    enum class Method { cgroup, processCount, none };

    // What a limit made now would use.
    static Method available();

    // Makes the sandbox's cgroup when there is a place for one (a failure falls
    // back to the process-count limit, or to none). Bounds below 1 count as 1.
    explicit ProcessLimit(std::int64_t maxTasks);
    // Kills what is left in the cgroup and removes it.
    ~ProcessLimit();
    ProcessLimit(const ProcessLimit&) = delete;
    ProcessLimit& operator=(const ProcessLimit&) = delete;

    Method method() const noexcept { return m_method; }
    // The cgroup's folder; empty without one.
    const std::string& cgroup() const noexcept { return m_cgroup; }

    // Puts the launcher and the sandbox's first process under the bound, before
    // either starts another process. The reason when that failed.
    std::optional<std::string> apply(pid_t launcher, pid_t sandbox);

private:
    void removeCgroup() noexcept;

    const std::int64_t m_maxTasks;
    Method m_method = Method::none;
    std::string m_cgroup;
};

} // namespace tarq::platform
