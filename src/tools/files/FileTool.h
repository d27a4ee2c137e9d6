#pragma once

#include "core/Cancellation.h"
#include "core/JSONValue.h"
#include "core/PathResolver.h"
#include "core/ToolContracts.h"
#include "core/ToolError.h"

#include <sys/stat.h>

#include <cstdint>
#include <exception>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::tools {

// The base of the file tools: holds the tool's manifest and the path resolver
// its paths go through (the process's own unless a test gives another, for
// example one whose home is a temporary folder). Stateless otherwise, so a tool
// may run any number of calls at once from any threads.
class FileTool : public TARQTool {
public:
    const ToolManifest& manifest() const override { return m_manifest; }

protected:
    FileTool(ToolManifest manifest, const PathResolver& paths)
        : m_manifest(std::move(manifest)), m_paths(&paths) {}

    const PathResolver& paths() const { return *m_paths; }
    // The canonical form of the string argument `key`, resolved against the
    // call's working folder. invalidInput "<key> must be a string" or the
    // resolver's refusals.
    std::string resolve(const ToolInput& input, std::string_view key,
                        const ToolExecutionContext& context) const;
    // Like resolve, but a symbolic link named by the path's last component
    // stays itself (its folder resolved, the link not followed), for tools
    // that act on the item itself: move, trash, delete.
    std::string resolveItself(const ToolInput& input, std::string_view key,
                              const ToolExecutionContext& context) const;
    // "~" for the home folder.
    std::string display(std::string_view path) const { return m_paths->display(path); }
    // The existence checks of ToolSupport, with paths shown by this resolver.
    void requireFile(const std::string& path) const;
    void requireDirectory(const std::string& path) const;
    void requireExists(const std::string& path) const;
    // requireFile, then invalidInput "<path> is not a regular file …" for a
    // FIFO, socket or device, which a tool thread could block on for ever.
    void requireRegularFile(const std::string& path) const;
    // "source" and "destination" resolved, with their display forms.
    struct Transfer {
        std::string source, destination;
        std::string shownSource, shownDestination;
    };
    Transfer resolveTransfer(const ToolInput& input, const ToolExecutionContext& context) const;
    // requireExists; then true for a folder, else requireRegularFile.
    bool requireFolderOrRegularFile(const std::string& path) const;
    // The requirements of a call that reads `source` and writes `destination`:
    // tier reversibleWrite, summary "<verb> <source><joiner><destination>".
    ToolRequirements transferRequirements(const std::string& source,
                                          const std::string& destination, std::string_view verb,
                                          std::string_view joiner) const;
    // permissionDenied when `path` is or lies inside a protected location.
    void refuseProtected(const std::string& path) const;
    // permissionDenied when a protected location lies at or below `path`, for
    // actions that take a whole tree away (delete, trash, move).
    void refuseProtectedInside(const std::string& path, std::string_view action) const;

private:
    ToolManifest m_manifest;
    const PathResolver* m_paths; // outlives the tool
};

// Runs `work`; a ToolError or CancellationError passes unchanged, any other
// failure becomes ToolError::io("<step>: <the system's description>").
template <class Work> auto wrapIO(const std::string& step, Work&& work) -> decltype(work());

// lstat of `path`; absent when it fails.
std::optional<struct stat> linkStatus(const std::string& path);
// stat of `path` (links followed); absent when it fails.
std::optional<struct stat> followedStatus(const std::string& path);

// The ISO 8601 internet date-time in UTC of a file time, whole seconds only.
std::string isoTime(const struct timespec& time);

// The record of one item by lstat: "name" (or the last component of `path`),
// "path" as given, "type" ("directory", "symlink", "file", "other", or
// "unknown" when lstat fails, then without "size" and "modified"), "size" and
// "modified".
JSONValue entry(const std::string& path, const std::optional<std::string>& name = std::nullopt);

// The last component of an absolute path ("/" for the root).
std::string lastComponent(std::string_view path);
// The folder holding an absolute path ("/" for a child of the root).
std::string parentFolder(std::string_view path);
// True when `path` is `folder` or lies below it (text comparison).
bool isAtOrBelow(std::string_view path, std::string_view folder);

// "1 entry" / "2 entries": the count, a blank and the singular or plural noun.
std::string counted(std::int64_t count, std::string_view singular, std::string_view plural);

// The result of a successful call whose output may carry "truncated".
ToolResult successResult(JSONValue output, std::string summary, bool truncated = false,
                         std::vector<Artifact> artifacts = {});

// A JSON array of strings.
JSONValue stringArray(const std::vector<std::string>& texts);

// The artifact that describes a backup copy of `original`, with the note
// "Backup of <original> <ending>".
Artifact backupArtifact(const std::string& backupPath, const std::string& shownOriginal,
                        std::string_view ending, std::stop_token stop);

// Implementation of the template above.
std::string systemDescription(const std::exception& error);
template <class Work> auto wrapIO(const std::string& step, Work&& work) -> decltype(work()) {
    try {
        return work();
    } catch (const ToolError&) {
        throw;
    } catch (const CancellationError&) {
        throw;
    } catch (const std::exception& error) {
        throw ToolError::io(step + ": " + systemDescription(error));
    }
}

} // namespace tarq::tools
