#pragma once

#include "core/ToolContracts.h"

#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// git.commit: stages exactly the given paths and commits exactly those, with
// hooks running in the sandbox and history never amended. Paths that leave the
// repository or enter ".git" are refused. A dry run lists what would be
// committed. Stateless; calls may overlap.
class GitCommitTool : public TARQTool {
public:
    struct Plan {
        std::string repo;                  // canonical repository folder
        std::vector<std::string> relative; // "." for the repository itself
        std::string message;               // as given, not trimmed
    };

    explicit GitCommitTool(ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // Throws invalidInput for a blank message, a NUL in a path, a path outside
    // the repository or inside ".git", and no paths; PathResolver's errors.
    static Plan plan(const ToolInput& input, const ToolExecutionContext& context);

private:
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

// git.createPatch: the unstaged, staged or range diff written as a .patch file
// under "patches" in the run's artifacts; the repository is only read.
class GitCreatePatchTool : public TARQTool {
public:
    explicit GitCreatePatchTool(ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // The patch file of the call: "<artifacts>/patches/<name>.patch", the name
    // "changes-" and 8 characters of the call id when none is given.
    static std::string target(const ToolInput& input, const ToolExecutionContext& context);

private:
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

} // namespace tarq::tools::dev
