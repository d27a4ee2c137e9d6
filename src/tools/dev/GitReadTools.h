#pragma once

#include "core/ToolContracts.h"

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// The git tools that only read a repository: each runs one git command,
// sandboxed without write roots or network, asks to read the repository folder
// at the lowest tier, and supports no dry run. Stateless; calls may overlap.
// The runner outlives the tools.
class GitReadTool : public TARQTool {
public:
    const ToolManifest& manifest() const override { return m_manifest; }

protected:
    GitReadTool(ProcessRunner& runner, ToolManifest manifest)
        : m_runner(runner), m_manifest(std::move(manifest)) {}
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

// git.status: branch, upstream, ahead and behind, and the changed files.
class GitStatusTool : public GitReadTool {
public:
    explicit GitStatusTool(ProcessRunner& runner);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// git.diff: the unstaged, staged or range diff, bounded in bytes.
class GitDiffTool : public GitReadTool {
public:
    explicit GitDiffTool(ProcessRunner& runner);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// git.log: recent commits of a branch or range.
class GitLogTool : public GitReadTool {
public:
    explicit GitLogTool(ProcessRunner& runner);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// git.branches: local (and on request remote-tracking) branches.
class GitBranchesTool : public GitReadTool {
public:
    explicit GitBranchesTool(ProcessRunner& runner);
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
};

// A manifest of the git family with the fields every git tool shares.
ToolManifest gitManifest(std::string identifier, std::string name, std::string summary,
                         JSONSchema input, JSONSchema output, double timeoutSeconds,
                         std::int64_t maxOutputBytes);

} // namespace tarq::tools::dev
