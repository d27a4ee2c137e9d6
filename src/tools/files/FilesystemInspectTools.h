#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.metadata": the entry record of one item (links resolved by the
// path's canonical form) with creation time, permission bits, owner, access,
// hidden flag, content type by extension and, for a folder, its child count.
class FilesystemMetadataTool : public FileTool {
public:
    explicit FilesystemMetadataTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "filesystem.checksum": the SHA-256 of one regular file, read in 1 MiB chunks.
class FilesystemChecksumTool : public FileTool {
public:
    explicit FilesystemChecksumTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// "filesystem.compare": two files by digest, or two folder trees by relative
// path (added, removed, changed; sizes first, digests only for equal sizes).
// Symbolic links inside the trees compare by their link text and are never
// followed; protected places are skipped and named.
class FilesystemCompareTool : public FileTool {
public:
    explicit FilesystemCompareTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    // invalidInput "cannot compare a file with a directory".
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

} // namespace tarq::tools
