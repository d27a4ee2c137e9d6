#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.list": the items of a folder as entry records, down to a bounded
// depth, capped by "limit" with a truncation flag. Items at protected
// locations are left out and named under "skipped".
class FilesystemListTool : public FileTool {
public:
    explicit FilesystemListTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "filesystem.search": files below a folder by a case-folded name glob, by
// text inside them (substring or ICU regular expression, case-insensitive
// unless asked), or both. Only regular files up to "maxFileBytes" are read,
// and a file with a zero byte in its first 8,192 bytes counts as binary and is
// passed over; FIFOs, sockets and devices are never opened.
class FilesystemSearchTool : public FileTool {
public:
    explicit FilesystemSearchTool(const PathResolver& paths = PathResolver::shared());
    // invalidInput "give pattern (name glob), content, or both", "content is
    // empty", "content is not a valid regular expression".
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
