#pragma once

#include "tools/ProcessOutput.h"

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {

// How one child of ProcessRunner ends, and the code that ends it. A stop request
// (time limit, cancellation, emergency stop) sends SIGTERM to the child's
// process group and to every descendant, also those that left the group, and
// SIGKILL to both after the grace period. The first request names the run's
// termination; later ones change nothing.
//
// Descendants that left the group are found through parent links, through the
// output pipes and through the run's mark: a process that holds the run's pipes
// open, or whose environment still carries the mark (a daemon that forked twice
// and is no longer a descendant), counts as one. Those found at a stop are
// recorded with their start time, so a pid that was meanwhile given to another
// process is never signalled.
//
// When the child ends, whatever is left of its group and the descendants that
// left it are killed, as after a stop; a stop request then no longer touches the
// (freed) group, and while the run still reads output it SIGKILLs the processes
// that hold the run's pipes, so that an emergency stop never leaves a writer
// behind.
//
// Shared by the run, its threads and timers through std::shared_ptr; callable
// from any thread. Its lock is never held while another lock is taken, except
// the background queue's, which terminate takes after releasing it.
class RunState : public std::enable_shared_from_this<RunState> {
public:
    // `grace` in seconds, negative and NaN counting as 0; `pipes` are the inode
    // numbers of the child's standard input, output and error pipes; `mark` is an
    // environment entry ("NAME=value") unique to the run that the child was
    // started with, or empty when there is none.
    RunState(pid_t pid, double grace, std::vector<ino_t> pipes, std::string mark = {});

    pid_t pid() const noexcept { return m_pid; }
    double grace() const noexcept { return m_grace; }

    // A stop request; returns at once.
    void terminate(ProcessOutput::Termination reason);

    // Called by the waiter once the child has ended and before it is reaped, so
    // that its group id cannot have been reused: SIGKILL to the whole group
    // (whatever the child left in it dies with it), to the strays recorded at a
    // stop, and to the descendants that left the group and are still there: the
    // marked processes and, when `outputHeldElsewhere` (a process other than the
    // child held the output pipes when it ended), the pipes' holders.
    void childEnded(bool outputHeldElsewhere);
    // The child has been reaped.
    void markReaped();
    // SIGKILL to every process that still holds the run's pipes.
    void killPipeHolders();

    ProcessOutput::Termination reason() const;
    bool isStopRequested() const;
    // Whether output reading should end: after 100 ms of silence once more than
    // 300 ms have passed since the reap (`quiet`), or at the latest 2 s after it.
    bool shouldStopReading(bool quiet) const;

private:
    struct Stray {
        pid_t pid;
        std::uint64_t start;
    };

    void killStraysLocked();
    void killPipeHoldersLocked();
    std::vector<pid_t> pipeHoldersLocked() const;
    // Descendants through parent links, pipe holders and marked processes.
    std::vector<pid_t> outsidersLocked() const;
    std::vector<pid_t> markedLocked() const;

    const pid_t m_pid;
    const double m_grace;
    const std::vector<ino_t> m_pipes;
    const std::string m_mark;
    mutable std::mutex m_lock; // guards the members below
    ProcessOutput::Termination m_reason = ProcessOutput::Termination::exited;
    bool m_exited = false;
    std::vector<Stray> m_strays;
    std::optional<std::uint64_t> m_reapTime; // monotonic nanoseconds
};

// Nanoseconds on the monotonic clock.
std::uint64_t monotonicNanoseconds() noexcept;

} // namespace tarq::tools
