#pragma once

#include "tools/files/FileDescriptor.h"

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
//
// A tool's requirements declare canonical paths, which the executor judges
// (protection, policy, the user's approval). Execution acts only on what was
// judged: it resolves each path again and refuses one that now leads
// elsewhere (judged), then reaches it from "/" without following any link
// (hold, place), so a link swapped in while the approval was pending is never
// followed and nothing outside what was approved is read or written.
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
    // What a call does with a path, as the executor judged it.
    enum class Access { read, write, erase };
    // resolve, for execute: the path as it resolves now, refused with
    // changedWhilePending unless the executor judged `access` on exactly its
    // canonical form, so a path that leads elsewhere than at the check (a link
    // swapped in while the approval was open) is never acted on. With no
    // judgement in the context (a tool run without the executor) nothing is
    // compared.
    std::string judged(const ToolInput& input, std::string_view key,
                       const ToolExecutionContext& context, Access access) const;
    // resolveItself, checked like judged (the executor judged the item's
    // canonical form).
    std::string judgedItself(const ToolInput& input, std::string_view key,
                             const ToolExecutionContext& context, Access access) const;
    // The path argument `text` made absolute without looking at any link: the
    // path as its caller named it, which a refusal names.
    std::string named(std::string_view text, const ToolExecutionContext& context) const;
    // The check of judged, for a path the tool worked out itself; the refusal
    // names `named` when given, else `path`.
    void requireJudged(const std::string& path, const ToolExecutionContext& context, Access access,
                       const std::string& named = {}) const;
    // permissionDenied "<path> changed while the approval was pending; nothing
    // was read or written."
    ToolError changedWhilePending(const std::string& path) const;

    // Execution acts on judged paths through these, which reach them from "/"
    // without following any symbolic link: a component that became a link
    // after the check fails with changedWhilePending.
    //
    // The item at `path` held with O_PATH, and its status; absent when nothing
    // is there or it cannot be reached, as a stat would have it.
    struct Held {
        FileDescriptor fd;
        struct stat status;
    };
    std::optional<Held> hold(const std::string& path) const;
    // hold, else notFound "No such file or directory: <path>".
    Held holdExisting(const std::string& path) const;
    // hold, with the file opened for reading, non-blocking. notFound "No such
    // file: <path>"; invalidInput "<path> is a directory, not a file", or
    // "<path> is not a regular file …" for a FIFO, socket or device, which a
    // tool thread could block on for ever.
    FileDescriptor openRegularFile(const std::string& path) const;
    // hold, with the folder opened for reading its names. notFound "No such
    // directory: <path>"; invalidInput "<path> is not a directory".
    FileDescriptor openDirectory(const std::string& path) const;
    // The folder holding `path`, and the path's last component; with `create`
    // the missing folders on the way are made. Absent when a folder is missing
    // and not made. io "<step>: <the system's description>" when it fails.
    std::optional<FolderItem> place(const std::string& path, bool create,
                                    const std::string& step) const;
    // The status of what stands at `item`, whose path is `path`; absent when
    // nothing does. changedWhilePending for a symbolic link, which the judged
    // canonical path did not end in.
    std::optional<struct stat> standing(const FolderItem& item, const std::string& path) const;
    // ToolSupport::backup of the regular file at `item`, whose path is `path`,
    // read through a descriptor opened without following a link; the copy's
    // path. Errors of ToolSupport::backupPath; io "Backing up <path>: …".
    std::string backupOf(const FolderItem& item, const std::string& path,
                         const ToolExecutionContext& context) const;
    // The SHA-256 of the file at `item`, whose path is `path`, opened without
    // following a link. io "Cannot open <path>" or "Reading <path>: …".
    std::string digestOf(const FolderItem& item, const std::string& path,
                         std::stop_token stop) const;

    // "~" for the home folder.
    std::string display(std::string_view path) const { return m_paths->display(path); }
    // "source" and "destination" resolved, with their display forms.
    struct Transfer {
        std::string source, destination;
        std::string shownSource, shownDestination;
    };
    Transfer resolveTransfer(const ToolInput& input, const ToolExecutionContext& context) const;
    // The item at `path` held through its folder, with the texts of
    // holdExisting and, unless it is a folder, of openRegularFile.
    struct Source {
        FolderItem item;
        bool isFolder = false;
    };
    Source holdFolderOrRegularFile(const std::string& path) const;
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

// The ISO 8601 internet date-time in UTC of a file time, whole seconds only.
std::string isoTime(const struct timespec& time);

// The record of one item by lstat: "name" (or the last component of `path`),
// "path" as given, "type" ("directory", "symlink", "file", "other", or
// "unknown" when lstat fails, then without "size" and "modified"), "size" and
// "modified".
JSONValue entry(const std::string& path, const std::optional<std::string>& name = std::nullopt);
// The same record from a status already taken (lstat, or fstat of a held item).
JSONValue entry(const std::string& path, const struct stat& status,
                const std::optional<std::string>& name = std::nullopt);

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
