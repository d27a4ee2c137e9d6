#pragma once

#include "core/PathResolver.h"
#include "core/ToolError.h"

#include <sys/types.h>

#include <cerrno>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

// File-system steps the writing tools share. Paths are absolute; failures are
// std::system_error (a tool wraps them with its step phrase) unless stated.
struct FileOperations {
    FileOperations() = delete;

    // Renames `from` to `to` unless something exists at `to`; 0 on success,
    // else the errno (EEXIST when `to` exists). Uses RENAME_NOREPLACE, and
    // where the file system lacks it, a hard link for files.
    static int renameNoReplace(const std::string& from, const std::string& to);

    // A new name in `folder`: folder/<prefix><8 hexadecimal digits><suffix>.
    static std::string stagingName(const std::string& folder, std::string_view prefix,
                                   std::string_view suffix = "");

    // Writes `data` to a new file beside `path` (same folder, a hidden staging
    // name), flushed to disk, with `mode` (absent: 0666 less the umask);
    // returns the staging file's path.
    static std::string writeBeside(const std::string& path, std::string_view data,
                                   std::optional<mode_t> mode);

    // Copies the bytes and permission bits of the regular file open for
    // reading at `source` (the file `from`) to the new file `to` (which must
    // not exist; a link at `to` is never followed). Checks `stop` between
    // chunks.
    static void copyFile(int source, const std::string& from, const std::string& to,
                         std::stop_token stop);

    // Copies the folder tree open for reading at `source` (the folder `from`)
    // to the new folder `to`: folders, regular files and symbolic links (as
    // links), each read through its open folder without following a link.
    // Protected places, FIFOs, sockets and devices are left out and appended
    // to `skipped`. Throws CancellationError when `stop` fires.
    static void copyTree(int source, const std::string& from, const std::string& to,
                         const PathResolver& paths, std::stop_token stop,
                         std::vector<std::string>& skipped);

    // Removes `path` and everything below it without following links; errors
    // are ignored. For staging items on every way out.
    static void removeQuietly(const std::string& path) noexcept;
};

class StagingGuard;

// Puts a staged item in its place, then releases its guard: over what stands
// at `destination` when `replace`, else only where nothing stands (throwing
// `whenTaken` when something does). Other failures are std::system_error.
void putInPlace(StagingGuard& staging, const std::string& destination, bool replace,
                const ToolError& whenTaken);

// Removes a staging item when it goes out of scope, unless released.
class StagingGuard {
public:
    explicit StagingGuard(std::string path) : m_path(std::move(path)) {}
    ~StagingGuard() {
        if (!m_path.empty())
            FileOperations::removeQuietly(m_path);
    }
    StagingGuard(const StagingGuard&) = delete;
    StagingGuard& operator=(const StagingGuard&) = delete;
    void release() { m_path.clear(); }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

} // namespace tarq::tools
