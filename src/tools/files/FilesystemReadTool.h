#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.read": a window of at most "maxBytes" bytes of one regular file
// from a byte offset, as UTF-8 text (a character cut at the window's end is
// left for the next window) or as base64. Text that is not UTF-8 fails as
// unsupported with advice to ask for base64.
class FilesystemReadTool : public FileTool {
public:
    explicit FilesystemReadTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
