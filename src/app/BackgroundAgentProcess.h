#pragma once

#include "platform/FileLock.h"

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarq::app {

// The background agent serving one data folder, as any process of the user
// sees it: while it serves, the agent holds the exclusive lock of
// "background-agent.lock" in the data folder, with its pid and start time
// written in the file. So the window can tell whether an agent serves, start
// one as a service manager would and stop it, and a second agent of the same
// folder steps aside. Callable from any thread; the waits block, so screens
// call them on workers.
namespace BackgroundAgentProcess {

std::filesystem::path lockFile(const std::filesystem::path& dataFolder);
// What an agent started by start() writes on its standard output and error.
std::filesystem::path logFile(const std::filesystem::path& dataFolder);

// For the agent itself: the lock it holds while it serves, its identity
// written beside it; nothing when another agent serves the folder. Throws
// std::filesystem::filesystem_error when the lock file cannot be opened.
std::optional<platform::FileLock> claim(const std::filesystem::path& dataFolder);

// Whether an agent holds the lock `probe` stands on: nothing when the file
// system refused the lock itself (one that keeps no locks), so it cannot say.
std::optional<bool> whetherHeld(platform::FileLock& probe);
// Whether an agent serves the folder, nothing when its file system cannot
// say; never throws (a folder that cannot be read has none).
std::optional<bool> whetherServing(const std::filesystem::path& dataFolder);
// The same, with a file system that cannot say taken as serving, so that no
// second agent is started on it.
bool isServing(const std::filesystem::path& dataFolder);

// The pid of the agent serving the folder, once it has written it; nothing
// when none serves or the pid names another process now.
std::optional<pid_t> servingProcess(const std::filesystem::path& dataFolder);
// The same, waiting up to `patience` for an agent that serves to write its pid.
std::optional<pid_t> servingProcess(const std::filesystem::path& dataFolder,
                                    std::chrono::milliseconds patience);

// Unless an agent serves the folder, starts `program` with `arguments`
// followed by "-TARQDataDir" and the folder, detached
// (platform::startDetached) with TARQ_DATA_DIR naming the folder too and its
// output in logFile(), and waits until it serves. Still starting after `patience`: returns, the
// agent left to finish its start. Throws platform::AutostartError when it cannot be started or ends
// before it serves (switched off in the settings, a second agent, a failed boot).
void start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
           const std::filesystem::path& dataFolder, std::chrono::milliseconds patience);

// Stops the agent serving the folder, if any: asks it to end (SIGTERM), kills
// it after `patience`, and returns once none serves and it has ended. Throws
// platform::AutostartError when one still serves after that.
void stop(const std::filesystem::path& dataFolder, std::chrono::milliseconds patience);

} // namespace BackgroundAgentProcess

} // namespace tarq::app
