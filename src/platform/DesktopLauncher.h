#pragma once

#include <sys/types.h>

#include <optional>
#include <stdexcept>
#include <string>

namespace tarq::platform {

class LaunchError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Starts the application of a desktop entry through GIO, as a menu would: its
// Exec line with no files, GIO_LAUNCHED_DESKTOP_FILE set. The child is
// detached (GLib's double fork), so it never stays a zombie of ours. Returns
// the started process, or nothing when GIO started it over D-Bus activation.
// Throws LaunchError with GIO's message.
std::optional<pid_t> launchDesktopEntry(const std::string& path);

// Whether the process exists and has not ended (a zombie counts as ended).
bool processIsAlive(pid_t pid);

} // namespace tarq::platform
