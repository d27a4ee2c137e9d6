#pragma once

#include "tools/files/FileTool.h"

namespace tarq::tools {

// "filesystem.waitForChange": waits until a file, or anything inside a
// folder, changes and the burst settles, or until the wait ends; running out
// of time is a successful result with changed: false. The wait always ends
// before the call's own time limit.
class FilesystemWaitForChangeTool : public FileTool {
public:
    explicit FilesystemWaitForChangeTool(const PathResolver& paths = PathResolver::shared());
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // The wait in seconds for a requested wait and the call's time limit: the
    // request, but at least one second (or a fifth of the limit when less)
    // before the limit, and never below 0.05.
    static double effectiveWait(double requested, double limit);
};

} // namespace tarq::tools
