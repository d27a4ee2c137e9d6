#pragma once

#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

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

// Starts `program` with `arguments` as a service manager starts a daemon: in
// a session of its own (so the end of ours, or of our terminal, does not end
// it), adopted by init (a double fork: it never waits on us), with every
// signal at its default and unblocked, standard input on /dev/null, standard
// output and error appended to `output` (made for the owner only; /dev/null
// when none is given or it cannot be opened), none of our other descriptors,
// and our environment with `environment` set over it. Returns its pid once it
// has been executed. Throws LaunchError naming the program and the system's
// reason when it cannot be.
pid_t startDetached(const std::filesystem::path& program, const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment = {},
                    const std::optional<std::filesystem::path>& output = std::nullopt);

// Whether the process exists and has not ended (a zombie counts as ended).
bool processIsAlive(pid_t pid);

} // namespace tarq::platform
