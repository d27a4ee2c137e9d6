#pragma once

#include "tools/ProcessOutput.h"
#include "tools/ProcessSpec.h"

#include <sys/types.h>

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

class RunState;

// Starts and polices every child process of the tools and skills. Each child
// leads a process group of its own, gets a clean environment and a private
// temporary folder (removed afterwards), inherits no descriptor but its three
// standard ones, and has its output read by two threads of its own; the calling
// thread reaps it. The time limit, a stop of the caller's token and killAll()
// stop it: SIGTERM to its group and its descendants, SIGKILL after the grace.
// When it ends, what it left in its group and the descendants that left the
// group are killed (RunState). A confined child runs under bubblewrap with its
// sandbox bounded to spec.maxProcesses tasks (platform::ProcessLimit).
//
// One runner lives as long as the process; it must outlive its runs, and
// releasing one with live children does not stop them. All members may be called from any thread, run() by many
// threads at once. The process ignores SIGPIPE once a runner exists (unless it
// had a handler of its own), so that writing to a child that closed its input
// fails instead of killing us; children start with default signal actions.
class ProcessRunner {
public:
    // The child's PATH, and the only search path for bare program names.
    static constexpr std::string_view safePath =
        "/usr/bin:/bin:/usr/sbin:/sbin:/opt/homebrew/bin:/usr/local/bin";

    ProcessRunner();
    ~ProcessRunner();
    ProcessRunner(const ProcessRunner&) = delete;
    ProcessRunner& operator=(const ProcessRunner&) = delete;

    // A process-wide runner made on first use.
    static ProcessRunner& shared();

    // The path run() would start for `name`: an absolute path that exists, is no
    // folder and is executable; or a bare name found so along safePath. Nothing
    // for an empty name, one holding NUL, or a relative path with a "/" (./tool).
    // Links are not resolved.
    static std::optional<std::string> resolveExecutable(std::string_view name);

    // Runs the child and blocks until it has been reaped and its output read.
    // Throws ToolError only before the child starts: canceled (token already
    // stopped); notFound "Executable not found or not executable: …", "Working
    // directory does not exist: …" or "Cannot start …: …"; unsupported when
    // confinement is asked and does not work here; io for the temporary folder,
    // a pipe or another start failure, and "Cannot bound the processes of the
    // sandbox: …" (the launcher is then ended); invalidInput "arguments must not
    // contain NUL bytes". Afterwards a time-out, a stop of `stop` or killAll() are
    // reported in the result's termination.
    ProcessOutput run(const ProcessSpec& spec, std::stop_token stop);

    // Asks every live child to stop with reason `killed`, without waiting.
    // Children started afterwards are not touched.
    void killAll();

    // The pids (and process-group ids) of the live children, in no order. A child
    // stays live until its output has been read to the end.
    std::vector<std::int32_t> liveProcessGroups() const;

    // Every process that descends from `root` through parent links, root
    // excluded, each once, in the order found.
    static std::vector<std::int32_t> descendants(std::int32_t root);

private:
    struct LiveProcesses {
        mutable std::mutex lock; // guards states
        std::map<pid_t, std::shared_ptr<RunState>> states;
    };
    LiveProcesses m_live;
};

} // namespace tarq::tools
