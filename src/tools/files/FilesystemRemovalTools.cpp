#include "tools/files/FilesystemRemovalTools.h"

#include "tools/files/FileToolManifests.h"
#include "tools/files/TreeWalk.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <filesystem>

namespace tarq::tools {

namespace {

std::vector<std::string_view> components(std::string_view path) {
    std::vector<std::string_view> parts;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        if (!part.empty())
            parts.push_back(part);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return parts;
}

bool isTooBroad(const std::string& path, const PathResolver& paths) {
    const auto parts = components(path);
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
    const auto path = resolveItself(input, "path", context);
    const auto shown = display(path);
    if (!linkStatus(path))
        throw ToolError::notFound("No such file or directory: " + shown);
    refuseProtectedInside(path, "Moving to the Trash");
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"path", path}}),
                                     "Would move " + shown + " to the Trash");
    const auto trashed = wrapIO("Moving " + shown + " to the Trash", [&] { return m_trash.trash(path); });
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
    const auto path = resolveItself(input, "path", context);
    const auto shown = display(path);
    const auto info = linkStatus(path);
    if (!info)
        throw ToolError::notFound("No such file or directory: " + shown);
    refuseProtectedInside(path, "Deleting");
    std::int64_t count = 1;
    if (S_ISDIR(info->st_mode)) {
        TreeWalk walk(paths(), context.stop);
        walk.walk(path, 64, true, [&](const WalkItem&) {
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
    wrapIO("Deleting " + shown, [&] { std::filesystem::remove_all(path); });
    return successResult(JSONValue::object({{"path", path}, {"deleted", true}, {"items", count}}),
                         fmt::format("Permanently deleted {} ({} items)", shown, count));
}

} // namespace tarq::tools
