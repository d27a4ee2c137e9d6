#pragma once

#include "platform/Bubblewrap.h"

#include "core/AccessRequest.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

// How a child process is confined: the folders (or files) it may write, and
// whether it may use the network. Reading and running programs stay allowed
// everywhere except in credential stores.
//
// `source` renders the rules as a sandbox policy text (SBPL version 1), which is
// what users are shown and what is stored. On Linux the same rules are enforced
// with bubblewrap (`sandboxRules`, platform::Bubblewrap), which also hides the
// system's protected locations and the desktop session's sockets.
// A value; every member may be called from any thread.
struct SandboxProfile {
    // Absolute, link-free paths under which writing is allowed.
    std::vector<std::string> writeRoots;
    // False denies all network use.
    bool allowsNetwork = false;
    // When given, reading is limited too: the child sees only these paths (links
    // resolved), the system folders programs run from (`programRoots`), the
    // write roots, its working and temporary folders. Not part of `source`.
    std::optional<std::vector<std::string>> readRoots;
    // Folders the child may read although a protected location holds them (a
    // skill's own package in the skills folder): bound read-only after the masks,
    // whatever is protected inside them hidden again. Not part of `source`.
    std::vector<std::string> exposedRoots;

    // The launcher that enforces a profile, and whether it works here: installed,
    // and a confined trial child started and exited cleanly (tried once per
    // process; a failure is logged with the launcher's words).
    static constexpr std::string_view sandboxExecPath = platform::Bubblewrap::path;
    static bool isAvailable();

    // The credential stores no confined child may read or write, computed from
    // the home folder each time.
    static std::vector<std::string> deniedRoots();
    // "/System", "/private/var/db".
    static const std::vector<std::string>& writeDeniedRoots();
    // The Linux system folders that stay read-only even inside a write root, in
    // the place of the two above: "/boot", "/etc", "/usr", "/var/lib".
    static const std::vector<std::string>& systemReadOnlyRoots();
    // What an interpreter needs to start when reading is limited: "/usr", "/bin",
    // "/sbin", "/lib", "/lib32", "/lib64", "/libx32", "/etc", "/opt".
    static const std::vector<std::string>& programRoots();

    // `writeRoots` normalised.
    SandboxProfile(const std::vector<std::string>& writeRoots, bool allowsNetwork);
    // From a run's confinement: its write roots followed by `extraWriteRoots`,
    // normalised; the network as `allowNetwork` says, else as the confinement
    // allows it. Read roots and browser hosts play no part.
    SandboxProfile(const Confinement& confinement, const std::vector<std::string>& extraWriteRoots,
                    std::optional<bool> allowNetwork = std::nullopt);

    // Drops entries that do not begin with "/" (also "~/…"), resolves the links of
    // the others, and keeps each resolved path once, at its first place.
    static std::vector<std::string> normalise(const std::vector<std::string>& roots);

    // The policy text, lines joined by a line feed without one at the end; the
    // temporary folder, when given, becomes one more write root.
    std::string source(std::optional<std::string_view> tempDirectory) const;

    // The rules bubblewrap enforces for this profile: the write roots and the
    // temporary folder writable, the system folders read-only, and hidden: the
    // denied roots and every protected location of PathResolver::shared()
    // (guarded, so that a missing one cannot be made, except the places only
    // macOS fills), and the desktop session's sockets; the exposed roots
    // normalised.
    platform::SandboxRules sandboxRules(const std::string& tempDirectory,
                                        const std::string& workingDirectory,
                                        const std::string& maskFile) const;

    bool operator==(const SandboxProfile&) const = default;
};

} // namespace tarq::tools

template <> struct std::hash<tarq::tools::SandboxProfile> {
    std::size_t operator()(const tarq::tools::SandboxProfile& profile) const noexcept;
};
