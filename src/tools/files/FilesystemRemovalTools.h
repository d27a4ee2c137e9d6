#pragma once

#include "tools/files/FileTool.h"
#include "tools/files/FreedesktopTrash.h"

namespace tarq::tools {

// Refuses, as unsupported "Deleting <path> is not supported: the location is
// too broad", the file-system root and its children, the home folder and its
// standard folders (Desktop, Documents, Downloads, Library, Pictures, Movies,
// Music, Applications, Public, Videos, Templates), and the roots of mounted
// volumes (/Volumes/<v>, /media/<v>, /media/<user>/<v>, /run/media/<user>/<v>,
// /mnt/<v>). `path` is canonical; compared as text.
void refuseBroadDeletion(const std::string& path, const PathResolver& paths);

// "filesystem.trash": moves an item (a symbolic link itself, never its
// target) to the user's Trash, where the file manager can restore it.
class FilesystemTrashTool : public FileTool {
public:
    explicit FilesystemTrashTool(const PathResolver& paths = PathResolver::shared(),
                                 FreedesktopTrash trash =
                                     FreedesktopTrash(FreedesktopTrash::defaultHomeTrash()));
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    FreedesktopTrash m_trash;
};

// "filesystem.delete": removes an item for good (a symbolic link itself,
// never its target); a non-empty folder only with recursive: true. An item
// that holds a protected place is refused.
class FilesystemDeleteTool : public FileTool {
public:
    explicit FilesystemDeleteTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
