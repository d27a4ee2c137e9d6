#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.copy": copies a file or a folder tree to a new path. An existing
// file is replaced only with overwrite: true, after a backup; a folder is never
// replaced. The copy is made beside the destination and renamed into place, so
// the destination is never missing. Protected places, FIFOs, sockets and
// devices inside a copied tree are left out and named under "skipped".
class FilesystemCopyTool : public FileTool {
public:
    explicit FilesystemCopyTool(const PathResolver& paths = PathResolver::shared());
    // invalidInput "source and destination are the same path", "destination is inside source".
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "filesystem.move": moves or renames an item, never replacing anything
// (RENAME_NOREPLACE). A symbolic link named as the source is moved itself. A
// move to another file system copies beside the destination, renames the copy
// into place, then removes the source. A source that holds a protected place is
// refused.
class FilesystemMoveTool : public FileTool {
public:
    explicit FilesystemMoveTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
