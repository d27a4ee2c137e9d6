#pragma once

#include "tools/files/FileTool.h"

#include <cstdint>

namespace tarq::tools {

// "filesystem.archive": packs a file or a folder tree into a new .zip with
// libzip. An existing archive is replaced only with overwrite: true, after a
// backup; the archive is written beside the destination under a hidden
// staging name and renamed into place. Protected places, FIFOs, sockets and
// devices in the tree are left out and named under "skipped".
class FilesystemArchiveTool : public FileTool {
public:
    explicit FilesystemArchiveTool(const PathResolver& paths = PathResolver::shared());
    // invalidInput "destination must end with .zip", "destination must be outside source".
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// What "filesystem.unarchive" extracts at most.
struct UnarchiveLimits {
    std::uint64_t entries = 100'000;
    std::uint64_t bytes = 4ull << 30; // extracted in total
};

// "filesystem.unarchive": extracts a .zip into a folder without ever writing
// outside it or replacing anything. Entry names are screened first (absolute,
// "~", backslashes, ".." parts); archives beyond the limits are refused (a
// size the listing hides stops the extraction). Entries are extracted into a
// staging folder inside the destination (links last, so no entry is written
// through one), every extracted item and link target is checked to stay
// inside it, and only then are the top-level items renamed into place, none
// of which may exist.
class FilesystemUnarchiveTool : public FileTool {
public:
    using Limits = UnarchiveLimits;

    explicit FilesystemUnarchiveTool(const PathResolver& paths = PathResolver::shared(),
                                     Limits limits = Limits());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // True when extracting an entry of this name could write outside the
    // destination: it starts with "/" or "~", holds a backslash, or has a
    // part that is exactly "..".
    static bool escapes(std::string_view name);

private:
    Limits m_limits;
};

} // namespace tarq::tools
