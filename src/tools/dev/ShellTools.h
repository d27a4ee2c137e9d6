#pragma once

#include "core/ToolContracts.h"

#include <map>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// shell.run: one program with an explicit argument list, no shell in between,
// under the refusal rules of ShellCommandRules and the run's sandbox. A child
// that runs to its end is a success whatever its exit code. Stateless; calls
// may overlap. The runner outlives the tool.
class ShellRunTool : public TARQTool {
public:
    // The checked form of one call, worked out again before the start.
    struct Plan {
        std::string executablePath; // absolute, as resolveExecutable found it
        std::string capabilityName; // the bare name as written, else the path
        std::string cwd;            // absolute, links resolved
        std::vector<std::string> args;
        std::map<std::string, std::string> env;
    };

    explicit ShellRunTool(ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // Throws ToolError: invalidInput for a blank executable, non-string
    // arguments or a refused variable; notFound for a program that is not
    // there; unsupported for a refused start; PathResolver's errors.
    static Plan plan(const ToolInput& input, const ToolExecutionContext& context);

private:
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

// shell.script: bash script text, scanned for privilege escalation, run with
// "/bin/bash --noprofile --norc -c" in the run's sandbox, TARQ_ARTIFACTS_DIR set.
class ShellScriptTool : public TARQTool {
public:
    explicit ShellScriptTool(ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;


private:
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

// The folder a call names in "cwd", made canonical against the call's working
// folder; else the working folder with its links resolved.
std::string callFolder(const ToolInput& input, const ToolExecutionContext& context);

} // namespace tarq::tools::dev
