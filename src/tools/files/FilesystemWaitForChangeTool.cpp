#include "tools/files/FilesystemWaitForChangeTool.h"

#include "tools/files/ChangeWatcher.h"
#include "tools/files/FileToolManifests.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

namespace tarq::tools {

namespace {
constexpr std::size_t kMaxEvents = 200;
}

FilesystemWaitForChangeTool::FilesystemWaitForChangeTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.waitForChange"), paths) {}

double FilesystemWaitForChangeTool::effectiveWait(double requested, double limit) {
    return std::min(requested, std::max(0.05, limit - std::min(0.2 * limit, 1.0)));
}

ToolRequirements FilesystemWaitForChangeTool::requirements(const ToolInput& input,
                                                           const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Watch " + display(path) + " for changes"};
}

ToolResult FilesystemWaitForChangeTool::execute(const ToolInput& input,
                                                const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::read);
    auto held = holdExisting(path);
    const double wait = effectiveWait(input.number("timeoutSeconds", 30), context.timeoutSeconds);
    const bool isDirectory = S_ISDIR(held.status.st_mode);
    ChangeWatcher watcher(paths());
    const auto events = watcher.watch(path, std::move(held.fd), isDirectory,
                                      std::chrono::duration<double>(wait), context.stop);

    JSONValue::Array listed;
    for (std::size_t index = 0; index < events.size() && index < kMaxEvents; ++index)
        listed.push_back(JSONValue::object({{"path", events[index].path},
                                            {"change", events[index].change}}));
    const bool changed = !events.empty();
    auto summary = changed ? fmt::format("{} change{} in {}", events.size(),
                                         events.size() == 1 ? "" : "s", display(path))
                           : fmt::format("No change in {} within {} s", display(path),
                                         static_cast<std::int64_t>(std::trunc(wait)));
    return successResult(JSONValue::object({{"changed", changed},
                                            {"timedOut", !changed},
                                            {"events", JSONValue(std::move(listed))}}),
                         std::move(summary));
}

} // namespace tarq::tools
