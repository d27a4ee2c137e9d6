#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.write": creates a file, appends to it, or replaces it (only
// with overwrite: true). An existing file is first backed up into the run's
// artifacts and handed back as an artifact. A create or a replacement writes a
// new file beside the path and renames it into place, so a reader sees the old
// file or the new one and the path is never missing; a create never replaces a
// file that appeared meanwhile. A FIFO, socket or device at the path is refused.
class FilesystemWriteTool : public FileTool {
public:
    explicit FilesystemWriteTool(const PathResolver& paths = PathResolver::shared());
    // invalidInput "mode overwrite needs overwrite: true", "content is not valid base64".
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "filesystem.mkdir": creates a folder, with its missing parents unless
// "createParents" is false; an existing folder is a success.
class FilesystemMkdirTool : public FileTool {
public:
    explicit FilesystemMkdirTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
