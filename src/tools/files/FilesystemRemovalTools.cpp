#include "tools/files/FilesystemRemovalTools.h"

#include "tools/files/FileToolManifests.h"
#include "tools/files/TreeWalk.h"

#include <fmt/format.h>

#include <fcntl.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace tarq::tools {

namespace {

bool isTooBroad(const std::string& path, const PathResolver& paths) {
    const auto parts = pathComponents(path);
    if (parts.size() <= 1)
        return true;
    if (path == paths.home())
        return true;
    static constexpr std::array kStandardFolders = {
        "Desktop", "Documents", "Downloads", "Library", "Pictures", "Movies",
        "Music",   "Applications", "Public", "Videos", "Templates",
    };
    if (std::ranges::any_of(kStandardFolders, [&](const char* name) {
            return path == paths.home() + "/" + name;
        }))
        return true;
    const auto top = parts.front();
    if ((top == "Volumes" || top == "mnt" || top == "media") && parts.size() == 2)
        return true;
    if (top == "media" && parts.size() == 3)
        return true;
    return top == "run" && parts.size() == 4 && parts[1] == "media";
}

} // namespace

void refuseBroadDeletion(const std::string& path, const PathResolver& paths) {
    if (isTooBroad(path, paths))
        throw ToolError::unsupported("Deleting " + paths.display(path) +
                                     " is not supported: the location is too broad");
}

FilesystemTrashTool::FilesystemTrashTool(const PathResolver& paths, FreedesktopTrash trash)
    : FileTool(FileToolManifests::filesystem("filesystem.trash"), paths),
      m_trash(std::move(trash)) {}

ToolRequirements FilesystemTrashTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext& context) const {
    const auto path = resolveItself(input, "path", context);
    refuseBroadDeletion(path, paths());
    refuseProtectedInside(path, "Moving to the Trash");
    return {{Capability::FileDelete{path}}, ApprovalTier::reversibleWrite,
            "Move " + display(path) + " to the Trash"};
}

ToolResult FilesystemTrashTool::execute(const ToolInput& input,
                                        const ToolExecutionContext& context) const {
    const auto path = judgedItself(input, "path", context, Access::erase);
    const auto shown = display(path);
    const auto step = "Moving " + shown + " to the Trash";
    const auto item = place(path, false, step);
    if (!item || !item->status())
        throw ToolError::notFound("No such file or directory: " + shown);
    refuseProtectedInside(path, "Moving to the Trash");
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"path", path}}),
                                     "Would move " + shown + " to the Trash");
    const auto trashed = wrapIO(step, [&] { return m_trash.trash(path, item->heldPath()); });
    return successResult(JSONValue::object({{"path", path}, {"trashPath", trashed}}),
                         "Moved " + shown + " to the Trash");
}

FilesystemDeleteTool::FilesystemDeleteTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.delete"), paths) {}

ToolRequirements FilesystemDeleteTool::requirements(const ToolInput& input,
                                                    const ToolExecutionContext& context) const {
    const auto path = resolveItself(input, "path", context);
    refuseBroadDeletion(path, paths());
    refuseProtectedInside(path, "Deleting");
    return {{Capability::FileDelete{path}}, ApprovalTier::highRisk,
            "Permanently delete " + display(path)};
}

ToolResult FilesystemDeleteTool::execute(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const auto path = judgedItself(input, "path", context, Access::erase);
    const auto shown = display(path);
    const auto step = "Deleting " + shown;
    const auto item = place(path, false, step);
    const auto info = item ? item->status() : std::nullopt;
    if (!info)
        throw ToolError::notFound("No such file or directory: " + shown);
    refuseProtectedInside(path, "Deleting");
    std::int64_t count = 1;
    const auto folder = S_ISDIR(info->st_mode) ? item->open(O_RDONLY | O_DIRECTORY) : Opened();
    if (folder && *folder) {
        TreeWalk walk(paths(), context.stop);
        walk.walk(folder->get(), path, 64, true, [&](const WalkItem&) {
            ++count;
            return true;
        });
    }
    if (count >= 2 && !input.boolean("recursive", false))
        throw ToolError::invalidInput(fmt::format(
            "{} is a non-empty directory ({} items); pass recursive: true to delete it", shown,
            count - 1));
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"path", path}, {"items", count}}),
                                     fmt::format("Would permanently delete {} ({} items)", shown,
                                                 count));
    wrapIO(step, [&] { std::filesystem::remove_all(item->heldPath()); });
    return successResult(JSONValue::object({{"path", path}, {"deleted", true}, {"items", count}}),
                         fmt::format("Permanently deleted {} ({} items)", shown, count));
}

} // namespace tarq::tools
