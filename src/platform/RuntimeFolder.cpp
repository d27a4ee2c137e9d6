#include "platform/RuntimeFolder.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tarq::platform {

namespace {

constexpr mode_t kPrivateMode = 0700;

// Nothing when `folder` is a real folder (not a link) of `uid` with mode 0700.
std::optional<std::string> privacyProblem(const std::filesystem::path& folder, uid_t uid) {
    struct stat info {};
    if (lstat(folder.c_str(), &info) != 0)
        return fmt::format("{}: {}", folder.string(), std::strerror(errno));
    if (!S_ISDIR(info.st_mode))
        return fmt::format("{} is not a folder", folder.string());
    if (info.st_uid != uid)
        return fmt::format("{} belongs to another user", folder.string());
    if ((info.st_mode & 07777) != kPrivateMode)
        return fmt::format("{} has mode {:o}, not 700", folder.string(), info.st_mode & 07777);
    return std::nullopt;
}

std::expected<std::filesystem::path, std::string> ensurePrivateFolder(std::filesystem::path folder,
                                                                      uid_t uid) {
    if (mkdir(folder.c_str(), kPrivateMode) == 0) {
        // The umask may have taken bits away; the folder is ours, so set them.
        if (chmod(folder.c_str(), kPrivateMode) != 0)
            return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    } else if (errno != EEXIST) {
        return std::unexpected(fmt::format("{}: {}", folder.string(), std::strerror(errno)));
    }
    if (auto problem = privacyProblem(folder, uid))
        return std::unexpected(*problem);
    return folder;
}

} // namespace

RuntimeFolderOptions RuntimeFolderOptions::fromEnvironment() {
    RuntimeFolderOptions options;
    if (const char* value = std::getenv("XDG_RUNTIME_DIR"))
        options.xdgRuntimeDir = value;
    options.uid = geteuid();
    return options;
}

std::expected<std::filesystem::path, std::string>
privateRuntimeFolder(const RuntimeFolderOptions& options) {
    if (options.xdgRuntimeDir && !options.xdgRuntimeDir->empty()) {
        std::filesystem::path runtime = *options.xdgRuntimeDir;
        if (runtime.is_absolute() && !privacyProblem(runtime, options.uid))
            return ensurePrivateFolder(runtime / "tarqapp.automation", options.uid);
    }
    return ensurePrivateFolder(options.tempRoot / fmt::format("tarqapp.automation-{}", options.uid),
                               options.uid);
}

} // namespace tarq::platform
