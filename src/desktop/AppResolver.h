#pragma once

#include "platform/DesktopEntry.h"
#include "platform/UserProcesses.h"

#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::desktop {

// One running instance of an application.
struct RunningApplication {
    pid_t pid = 0;
    std::optional<std::string> bundleID;      // the entry's id
    std::optional<std::string> localizedName; // the entry's Name
    std::optional<std::string> bundleURL;     // the entry's file
    bool operator==(const RunningApplication&) const = default;
};

// The class names of one top-level window, for matching windows to entries.
struct WindowOwner {
    pid_t pid = 0;
    std::string instanceName; // WM_CLASS instance (or a Wayland app id)
    std::string className;    // WM_CLASS class
    bool operator==(const WindowOwner&) const = default;
};
using WindowOwnerSource = std::function<std::vector<WindowOwner>()>;

// The owners of the X11 session's managed windows; empty without an X11
// session or when the display is lost.
std::vector<WindowOwner> x11WindowOwners();

// How applications are named and found. An application's identifier (its
// "bundle identifier") is the desktop-file id of its entry without ".desktop";
// the entry stands for the bundle, found in the application folders in order
// (the first folder holding an id wins, as in the freedesktop menu).
//
// A process of the user's is an instance of entry X when its environment names
// X (GIO_LAUNCHED_DESKTOP_FILE in the process the launcher started, FLATPAK_ID),
// when one of its windows carries X's id or StartupWMClass, or when its
// executable is the program of X's Exec and its command line starts with the
// arguments Exec gives every start, and no other entry's program and arguments
// say as much of it (one interpreter runs many applications: a process that
// no entry tells apart is an instance of none).
//
// Nothing is cached: each call reads the folders and /proc again. Only
// validatedBundleID throws; the other lookups give nothing, an empty list or
// the input back. Callable from any thread when the window source is.
class AppResolver {
public:
    explicit AppResolver(std::vector<std::string> searchDirectories,
                         WindowOwnerSource windows = {});

    // Over platform::applicationFolders() as the environment named them at first
    // use, with the X11 session's windows (none on Wayland).
    static const AppResolver& system();

    const std::vector<std::string>& searchDirectories() const { return m_searchDirectories; }

    // One ASCII letter or digit, then up to 254 of letters, digits, ".", "_", "-";
    // the text exactly as given.
    static bool isValidBundleID(std::string_view text);

    // The trimmed text's canonical spelling. Throws ToolError::invalidInput
    // "\"<text as given>\" is not a valid bundle identifier".
    std::string validatedBundleID(std::string_view text) const;
    // The id as the installed entry (matched ignoring case) or the first running
    // instance spells it; else the input.
    std::string canonicalBundleID(std::string_view bundleID) const;
    // The installed entry's file: the exact id first, then one that equals it
    // ignoring case.
    std::optional<std::string> urlForBundleID(std::string_view bundleID) const;
    // The id of the application entry in the file at `path`: its id in the
    // application folder it lies in, else its file name without ".desktop".
    std::optional<std::string> bundleIDForAppAt(const std::string& path) const;
    // The entry found by name (untrimmed; a ".desktop" suffix is dropped): an
    // exact file name, then a file name or entry Name ignoring case, then a
    // running application's name or id ignoring case. Nothing for an empty name
    // or one holding "/".
    std::optional<std::string> urlForName(std::string_view name) const;
    std::optional<std::string> bundleIDForName(std::string_view name) const;
    // A path ("/…", or "~…" under the home folder), a name, or an installed id
    // with a full stop; nothing otherwise.
    std::optional<std::string> bundleIDForReference(std::string_view reference) const;
    // The instances of the entry, ascending by pid: up to three looks, 25 ms
    // apart, while none is found. Empty for an id no entry carries.
    std::vector<RunningApplication> running(std::string_view bundleID) const;
    // Every instance of every entry, ascending by pid.
    std::vector<RunningApplication> runningApplications() const;
    // The first instance's name, else the entry's Name, else the id.
    std::string displayName(std::string_view bundleID) const;

private:
    std::optional<platform::DesktopEntry> entry(std::string_view bundleID) const;
    std::vector<platform::DesktopEntry> allEntries() const;
    // The user's processes that are instances of `entries`; a process known
    // only by its program counts when no other entry (of `entries`, or of
    // `rivals` when given) could be it as well.
    std::vector<RunningApplication>
    instances(const std::vector<platform::DesktopEntry>& entries,
              const std::function<std::vector<platform::DesktopEntry>()>& rivals) const;

    std::vector<std::string> m_searchDirectories;
    WindowOwnerSource m_windows;
};

} // namespace tarq::desktop
