#include "tools/files/FilesystemCopyMoveTools.h"

#include "tools/files/FileOperations.h"
#include "tools/files/FileToolManifests.h"
#include "tools/files/TreeWalk.h"
#include "tools/ToolSupport.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <system_error>

namespace tarq::tools {

namespace {

namespace fs = std::filesystem;

void refusePair(const std::string& source, const std::string& destination) {
    if (source == destination)
        throw ToolError::invalidInput("source and destination are the same path");
    if (destination.starts_with(source + "/"))
        throw ToolError::invalidInput("destination is inside source");
}

// Copies the item at `source`, the path `from` (a folder tree, a regular file
// or a link itself), to the new path `target`.
void copyItem(const FolderItem& source, const std::string& from, const std::string& target,
              const PathResolver& paths, std::stop_token stop, std::vector<std::string>& skipped) {
    const auto info = source.status();
    if (!info)
        throw std::system_error(errno, std::system_category());
    if (S_ISLNK(info->st_mode)) {
        fs::copy_symlink(source.heldPath(), target);
        return;
    }
    const bool isFolder = S_ISDIR(info->st_mode);
    const auto opened = source.open(isFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
    if (!opened)
        throw std::system_error(opened.error(), std::system_category());
    if (isFolder)
        FileOperations::copyTree(opened->get(), from, target, paths, stop, skipped);
    else
        FileOperations::copyFile(opened->get(), from, target, stop);
}

} // namespace

FilesystemCopyTool::FilesystemCopyTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.copy"), paths) {}

ToolRequirements FilesystemCopyTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto [source, destination, shownSource, shownDestination] =
        resolveTransfer(input, context);
    refusePair(source, destination);
    return transferRequirements(source, destination, "Copy", " to ");
}

ToolResult FilesystemCopyTool::execute(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const auto source = judged(input, "source", context, Access::read);
    const auto destination = judged(input, "destination", context, Access::write);
    const auto shownSource = display(source);
    const auto shownDestination = display(destination);
    const auto [from, sourceIsFolder] = holdFolderOrRegularFile(source);
    const auto step = "Copying to " + shownDestination;
    auto item = place(destination, false, step);
    const auto existing = item ? standing(*item, destination) : std::nullopt;
    const auto alreadyExists = ToolError::invalidInput(
        shownDestination + " already exists; pass overwrite: true to replace a file, or choose "
                           "another destination");
    if (existing && !input.boolean("overwrite", false))
        throw alreadyExists;
    if (existing && (S_ISDIR(existing->st_mode) || sourceIsFolder))
        throw ToolError::unsupported("Replacing a directory by copy is not supported; copy to a "
                                     "new path or trash the destination first");
    if (existing && !S_ISREG(existing->st_mode))
        throw ToolError::invalidInput(shownDestination +
                                      " is not a regular file (a FIFO, socket or device is not "
                                      "replaced)");
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"source", source},
                                                        {"destination", destination},
                                                        {"wouldReplace", existing.has_value()}}),
                                     "Would copy " + shownSource + " to " + shownDestination);

    if (!item)
        item = place(destination, true, step);
    std::optional<std::string> backup;
    if (existing)
        backup = backupOf(*item, destination, context);
    std::vector<std::string> skipped;
    wrapIO(step, [&] {
        StagingGuard staging(FileOperations::stagingName(item->folder.procPath(), ".tarq-copy-"));
        copyItem(from, source, staging.path(), paths(), context.stop, skipped);
        putInPlace(staging, item->heldPath(), existing.has_value(), alreadyExists);
    });

    JSONValue output = JSONValue::object({
        {"source", source},
        {"destination", destination},
        {"backupPath", backup ? JSONValue(*backup) : JSONValue()},
    });
    addSkipped(output, skipped);
    std::vector<Artifact> artifacts;
    if (backup)
        artifacts.push_back(
            backupArtifact(*backup, shownDestination, "before it was replaced", context.stop));
    return successResult(std::move(output), "Copied " + shownSource + " to " + shownDestination,
                         false, std::move(artifacts));
}

FilesystemMoveTool::FilesystemMoveTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.move"), paths) {}

ToolRequirements FilesystemMoveTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto source = resolveItself(input, "source", context);
    const auto destination = resolve(input, "destination", context);
    refusePair(source, destination);
    refuseProtectedInside(source, "Moving");
    return {{Capability::FileRead{source}, Capability::FileWrite{source},
             Capability::FileWrite{destination}},
            ApprovalTier::reversibleWrite,
            "Move " + display(source) + " to " + display(destination)};
}

ToolResult FilesystemMoveTool::execute(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    const auto source = judgedItself(input, "source", context, Access::write);
    const auto destination = judged(input, "destination", context, Access::write);
    const auto shownSource = display(source);
    const auto shownDestination = display(destination);
    const auto step = "Moving to " + shownDestination;
    const auto from = place(source, false, step);
    if (!from || !from->status())
        throw ToolError::notFound("No such file or directory: " + shownSource);
    refuseProtectedInside(source, "Moving");
    auto to = place(destination, false, step);
    const auto alreadyExists = [&] {
        return ToolError::invalidInput(shownDestination +
                                       " already exists; move never replaces. Choose another "
                                       "destination.");
    };
    if (to && to->status())
        throw alreadyExists();
    if (input.dryRun)
        return ToolResult::simulated(
            JSONValue::object({{"source", source}, {"destination", destination}}),
            "Would move " + shownSource + " to " + shownDestination);

    if (!to)
        to = place(destination, true, step);
    std::vector<std::string> skipped;
    wrapIO(step, [&] {
        int error = FileOperations::renameNoReplace(from->heldPath(), to->heldPath());
        if (error == EXDEV) {
            // Another file system: copy beside the destination, put the copy in
            // place, and only then remove the source.
            StagingGuard staging(FileOperations::stagingName(to->folder.procPath(), ".tarq-move-"));
            copyItem(*from, source, staging.path(), paths(), context.stop, skipped);
            if (!skipped.empty())
                throw ToolError::unsupported(display(skipped.front()) +
                                             " cannot be moved to another file system; nothing "
                                             "was moved");
            error = FileOperations::renameNoReplace(staging.path(), to->heldPath());
            if (error == 0) {
                staging.release();
                fs::remove_all(from->heldPath());
            }
        }
        if (error == EEXIST)
            throw alreadyExists();
        if (error != 0)
            throw std::system_error(error, std::system_category());
    });
    return successResult(JSONValue::object({{"source", source}, {"destination", destination}}),
                         "Moved " + shownSource + " to " + shownDestination);
}

} // namespace tarq::tools
