#pragma once

#include <sys/types.h>

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tarq::platform {

// Where the runtime folder is looked for; fromEnvironment() gives the real one.
struct RuntimeFolderOptions {
    std::optional<std::string> xdgRuntimeDir; // $XDG_RUNTIME_DIR, when set
    std::filesystem::path tempRoot = "/tmp";  // the shared fallback's parent
    uid_t uid = 0;                            // the user the folder must belong to

    static RuntimeFolderOptions fromEnvironment(); // $XDG_RUNTIME_DIR and the effective uid
};

// The folder of this system's runtime files (signal files), private to one
// user: "tarqapp.automation" inside $XDG_RUNTIME_DIR when that is set, absolute,
// and a real folder owned by the user with mode 0700; otherwise
// "tarqapp.automation-<uid>" in the temporary root. The folder is created with
// mode 0700 when missing. An existing one that is not a real folder, is owned by
// someone else or is open to others is refused, never repaired: another user
// may have planted it. The error text names the folder and the problem.
std::expected<std::filesystem::path, std::string>
privateRuntimeFolder(const RuntimeFolderOptions& options = RuntimeFolderOptions::fromEnvironment());

} // namespace tarq::platform
