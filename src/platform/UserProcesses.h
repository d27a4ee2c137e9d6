#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace tarq::platform {

// What the application lookup needs of one of the user's processes. The
// environment is the one the process was started with.
struct UserProcess {
    pid_t pid = 0;
    pid_t parent = 0;
    std::string executable; // /proc/<pid>/exe; empty when unreadable
    std::vector<std::string>
        arguments; // /proc/<pid>/cmdline, the first 16 words; none inside an exec
    std::optional<std::string> launchedDesktopFile; // GIO_LAUNCHED_DESKTOP_FILE
    std::optional<pid_t> launchedDesktopFilePid;    // GIO_LAUNCHED_DESKTOP_FILE_PID
    std::optional<std::string> flatpakID;           // FLATPAK_ID
    bool operator==(const UserProcess&) const = default;
};

// The desktop file the launcher started this very process from: the
// GIO_LAUNCHED_DESKTOP_FILE of a process whose _PID names itself (children
// inherit the variable with another pid) or that carries no pid.
std::optional<std::string> launchedDesktopFileOf(const UserProcess& process);

struct ProcessRecord;
// /proc/<pid>/exe; empty when unreadable (another user's process, one that ended).
std::string executableOf(pid_t pid);
// What the lookup needs of the process `record` names, when it is alive, not a
// zombie and the calling user's. Never throws.
std::optional<UserProcess> readUserProcess(const ProcessRecord& record);

// The live (not zombie) processes of the calling user, in ascending pid order.
// Processes that end meanwhile are left out. Callable from any thread; never
// throws.
std::vector<UserProcess> listUserProcesses();

} // namespace tarq::platform
