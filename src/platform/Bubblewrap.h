#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::platform {

// A hidden path that must not come into being either.
struct GuardedPath {
    std::string path;
    // What programs expect there, and so what a placeholder for it is made as.
    bool isFolder = true;

    bool operator==(const GuardedPath&) const = default;
};

// What a confined child may reach. Reading and running programs stay allowed
// everywhere except in the hidden paths. Paths are absolute, their links
// resolved.
struct SandboxRules {
    // Folders or files the child may write; those that do not exist are left out.
    std::vector<std::string> writeRoots;
    // Not writable even inside a write root; only those inside one matter.
    std::vector<std::string> readOnlyPaths;
    // Neither readable nor writable, also inside a write root; those that do not
    // exist are left out (a socket that is not there cannot be reached), and so
    // is one inside another hidden folder.
    std::vector<std::string> hiddenPaths;
    // Hidden too, and kept from being made: where one is missing and the child
    // could make it, an empty placeholder is made in its stead on the host (at
    // the first missing folder on its way, or at the path itself) and hidden.
    std::vector<GuardedPath> guardedPaths;
    // Readable (read-only) although they lie inside a hidden folder, such as one
    // package of a hidden store: bound after the masks, so the more specific bind
    // wins, with every hidden path inside them masked again. The hidden folders on
    // the way can be passed through but not listed. One that lies inside no
    // hidden folder, is itself hidden, is missing, or lies inside another adds
    // nothing.
    std::vector<std::string> exposedPaths;
    // When given, only these folders or files of the host are visible (read-only,
    // those missing left out) besides the write roots, /dev and a fresh /proc;
    // the rest of the file system, the home folder included, does not exist for
    // the child. Without it the whole file system is readable.
    std::optional<std::vector<std::string>> readableRoots;
    // Without it the child has a network of its own with only a loopback device.
    bool allowsNetwork = false;
    // Where the child starts; absolute.
    std::string workingDirectory;
    // An empty file with mode 0, laid over every hidden path that is not a folder.
    std::string maskFile;
    // The launcher reports the sandbox's first process on
    // Bubblewrap::infoDescriptor and starts nothing inside until
    // Bubblewrap::startDescriptor can be read (or is closed): the moment to bound
    // the sandbox's processes.
    bool holdsStart = false;
};

// How a child is started under the rules: `arguments` run bubblewrap with its
// options and end with "--", after which the program and its arguments follow.
// When `seccompProgram` is not empty, the launcher reads it from descriptor
// Bubblewrap::seccompDescriptor, which the starter must hand to it.
struct SandboxLaunch {
    std::vector<std::string> arguments;
    std::string seccompProgram;
};

// Confinement of child processes with bubblewrap: its own mount namespace with
// the file system read-only except for the write roots and with the hidden paths
// masked, its own pid and IPC namespaces (nothing outlives the launcher, which
// dies with its parent thread), a new session, no capabilities and no way to
// gain any, and its own network namespace unless the network is allowed. A
// seccomp filter refuses new Unix-domain sockets in both cases: without it the
// sockets at a path (a container engine's, the system bus, a database's) and,
// with the network, the abstract ones of a desktop session would be in reach.
// Every folder between a write root and a masked or read-only path is bound
// onto itself, so that renaming or removing it cannot carry the mask away.
// Stateless; callable from any thread.
class Bubblewrap {
public:
    static constexpr std::string_view path = "/usr/bin/bwrap";
    static constexpr int seccompDescriptor = 3;
    static constexpr int infoDescriptor = 4;
    static constexpr int startDescriptor = 5;

    // An executable file exists at `path`. Whether it can confine anything on
    // this machine only starting it tells.
    static bool isInstalled();

    // Reads the file system to leave out missing paths and to tell folders from
    // files, and makes the placeholders of missing guarded paths.
    static SandboxLaunch launch(const SandboxRules& rules);

    // The classic BPF program behind the launch's seccomp filter: on this
    // architecture, socket(AF_UNIX, …) and io_uring_setup fail with EACCES, and
    // system calls of any other architecture or ABI fail too (socketpair stays
    // allowed: its sockets reach nothing outside). Empty on architectures it does
    // not know.
    static std::string unixSocketFilter();

    // The pid, in our pid namespace, of the sandbox's first process as a launcher
    // with `holdsStart` reports it on `infoFd`. Nothing when the launcher ended
    // its report without one (it failed before making the sandbox) or
    // `timeoutMilliseconds` passed.
    static std::optional<pid_t> sandboxProcess(int infoFd, int timeoutMilliseconds);
};

// Sockets and files through which a desktop session is reached: the D-Bus
// session bus, X11, Wayland, ICE, the ssh and keyring agents and the user's
// runtime folder, as this process's environment and `home` name them, plus the
// fixed places of X11 and ICE. Paths only; they may not exist.
std::vector<std::string> desktopSessionPaths(std::string_view home);

// True for the environment variables that carry those addresses; a confined
// child's environment never holds them.
bool isDesktopSessionVariable(std::string_view name);

} // namespace tarq::platform
