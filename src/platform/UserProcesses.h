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
    std::string executable;                       // /proc/<pid>/exe; empty when unreadable
    std::optional<std::string> launchedDesktopFile; // GIO_LAUNCHED_DESKTOP_FILE
    std::optional<pid_t> launchedDesktopFilePid;    // GIO_LAUNCHED_DESKTOP_FILE_PID
    std::optional<std::string> flatpakID;           // FLATPAK_ID
    bool operator==(const UserProcess&) const = default;
};

// The live (not zombie) processes of the calling user, in ascending pid order.
// Processes that end meanwhile are left out. Callable from any thread; never
// throws.
std::vector<UserProcess> listUserProcesses();

} // namespace tarq::platform
