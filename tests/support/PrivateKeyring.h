#pragma once

#include "tests/support/ScopedVariable.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace tarq::test {

// This process's environment with `overrides` (NAME=value) put in and the
// variables named in `removed` left out: for the programs fixtures start.
std::vector<std::string> environmentWith(const std::vector<std::string>& overrides,
                                         const std::vector<std::string>& removed = {});

// The variables that give a program a fixture starts its own home,
// configuration, cache, data and state folders under `folder` (created
// here), so that nothing it writes lands in the home of whoever runs the
// tests: openbox, for one, writes its log to the cache folder.
std::vector<std::string> ownFolders(const std::filesystem::path& folder);

// A session bus address that names no bus: what a test process has when it
// was started without one. Not a socket path, since a path that does not
// exist makes sandboxed children (the web view's) fail to start.
inline constexpr const char* kNoSessionBus = "disabled:";

// DBUS_SESSION_BUS_ADDRESS of this process for as long as it lives; the test
// process must not change it by other means meanwhile.
class SessionBusAddress : public ScopedVariable {
public:
    explicit SessionBusAddress(const std::string& address)
        : ScopedVariable("DBUS_SESSION_BUS_ADDRESS", address) {}
};

// A child process that is ended (SIGTERM, then SIGKILL after a deadline) and
// reaped when the object goes away, and that dies with the test process.
class DaemonProcess {
public:
    // Starts `arguments[0]` (a path) with exactly `environment`. Each pair in
    // `descriptors` gives the child a copy of our first descriptor under the
    // second number; standard streams not named there read from and write to
    // /dev/null. Throws std::runtime_error when the process cannot start.
    static DaemonProcess spawn(const std::vector<std::string>& arguments,
                              const std::vector<std::string>& environment,
                              const std::vector<std::pair<int, int>>& descriptors);

    DaemonProcess() = default;
    ~DaemonProcess();
    DaemonProcess(DaemonProcess&& other) noexcept;
    DaemonProcess& operator=(DaemonProcess&& other) noexcept;

    pid_t pid() const { return m_pid; }
    // True once the child has ended; it is reaped then.
    bool hasExited();
    // "running", or how the child ended, leaving it unreaped: its pid stays its own.
    std::string state() const;
    // Ends the child and waits for it; nothing when it is not running.
    void stop();

private:
    explicit DaemonProcess(pid_t pid) : m_pid(pid) {}
    pid_t m_pid = -1;
};

// A private D-Bus session bus (dbus-daemon) listening in a temporary folder.
// It starts no service on demand, so only what a test starts is on it.
// Throws std::runtime_error when the program is missing or does not come up.
class PrivateSessionBus {
public:
    PrivateSessionBus();
    const std::string& address() const { return m_address; }
    const TempDir& folder() const { return m_folder; }

private:
    TempDir m_folder;
    std::string m_address;
    DaemonProcess m_daemon; // declared last: stopped before the folder goes
};

// GNOME Keyring's Secret Service on a private session bus, with its home,
// data and runtime folders in a temporary folder, so tests never touch the
// user's keyring. The "login" collection is created with a fixed password,
// unlocked and the default one before the constructor returns. While the
// object lives, this process's DBUS_SESSION_BUS_ADDRESS names the private bus.
// Throws std::runtime_error when a program is missing or the service does not
// come up within the deadline (the message holds the daemon's output).
class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();

    // True when dbus-daemon and gnome-keyring-daemon are installed.
    static bool isAvailable();

    const std::string& address() const { return m_bus.address(); }
    // The keyring daemon's process, for a test that stops it.
    pid_t daemonPid() const { return m_daemon.pid(); }
    // Whether the daemon still runs, with its output and the bus's: for a failure's message.
    std::string report() const;

private:
    PrivateSessionBus m_bus;
    DaemonProcess m_daemon;
    std::optional<SessionBusAddress> m_environment;
};

} // namespace tarq::test
