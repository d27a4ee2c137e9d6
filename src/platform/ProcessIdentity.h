#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tarq::platform {

// A process named so that another process can tell later, and at once,
// whether it has ended: its pid, its start time (a pid freed and given to
// another process comes with a later start) and the pid space the pid belongs
// to (this boot of this machine, and the pid namespace), since a pid read on
// another machine, after a reboot or in another container names nothing here.
// Plain value, any thread; nothing here throws.
struct ProcessIdentity {
    pid_t pid = 0;
    std::uint64_t startTime = 0; // clock ticks since boot, as ProcessRecord
    std::string pidSpace;        // see currentPidSpace()

    bool operator==(const ProcessIdentity&) const = default;
};

// The pid space of this process: the boot id of the running kernel
// (/proc/sys/kernel/random/boot_id) and its pid namespace, as one text.
// Nothing when /proc cannot tell them.
std::optional<std::string> currentPidSpace();

// This process; nothing when /proc cannot tell its start time or pid space.
std::optional<ProcessIdentity> currentProcessIdentity();

// True only when `process` is known to have ended: it belongs to this
// process's pid space and no process has its pid, or the one that has it
// started at another time, or it has ended and awaits reaping. False while it
// runs and whenever that cannot be told (another pid space, /proc unreadable).
bool hasEnded(const ProcessIdentity& process);
// The same for a bare pid of this pid space: no such process, or a zombie.
bool processHasEnded(pid_t pid);

} // namespace tarq::platform
