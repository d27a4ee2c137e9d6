#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace tarq::platform {

// One row of the system's process table, read from /proc.
struct ProcessRecord {
    pid_t pid = 0;
    pid_t parent = 0;
    pid_t group = 0;
    // Clock ticks since boot at which the process started. With the pid it names
    // one process: a pid freed and given to another process comes with a later
    // start.
    std::uint64_t startTime = 0;
    // The state letter /proc shows: 'R', 'S', 'D', 'Z' (ended, not yet reaped) …
    char state = '?';

    bool isZombie() const noexcept { return state == 'Z'; }
    bool operator==(const ProcessRecord&) const = default;
};

// Every process of this pid namespace, in ascending pid order. Processes that
// end while the table is read are left out; empty when /proc cannot be read.
// Callable from any thread; nothing here throws.
std::vector<ProcessRecord> listProcesses();

// The record of one process; nullopt when there is none (or it cannot be read).
std::optional<ProcessRecord> lookUpProcess(pid_t pid);

// Every process that descends from `root` through parent links, root excluded,
// each once: a depth-first walk that takes the children of a process in table
// order. Empty when the table cannot be read.
std::vector<pid_t> descendantsOf(pid_t root);

// The processes that hold an open descriptor on one of the pipes with these
// inode numbers (either end), in ascending pid order. Processes whose
// descriptors cannot be read (another user's) are left out.
std::vector<pid_t> processesHoldingPipes(const std::vector<ino_t>& inodes);

} // namespace tarq::platform
