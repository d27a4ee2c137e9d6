#pragma once

#include "tools/dev/PythonEnvironment.h"

#include "core/ToolContracts.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// Where pip installs from: the index's simple-API address and the hosts a
// call must be granted (the index's own and the one serving its files).
struct PackageIndex {
    std::string url = "https://pypi.org/simple";
    std::string indexHost = "pypi.org";
    std::string filesHost = "files.pythonhosted.org";
};

// python.run: Python code or a script file run by the managed environment's
// interpreter in the run's sandbox, after installing exact-pinned wheels when
// asked (one install at a time per environment). New files in its working
// folder and the run's artifacts come back as artifacts. Stateless.
class PythonRunTool : public TARQTool {
public:
    struct Plan {
        std::optional<std::string> script; // canonical path of the file to run
        std::optional<std::string> code;   // the code as given
        std::string cwd;
        bool defaultCwd = false;
        std::vector<std::string> requirements; // accepted pins, trimmed
    };

    PythonRunTool(std::optional<std::string> envRoot, ProcessRunner& runner, PackageIndex index = {},
                  PythonEnvironmentCoordinator& coordinator = PythonEnvironmentCoordinator::shared());

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    static Plan plan(const ToolInput& input, const ToolExecutionContext& context);

private:
    void install(const Plan& plan, const std::string& callFolder,
                 const ToolExecutionContext& context) const;

    PythonEnvironment m_environment;
    ProcessRunner& m_runner;
    PackageIndex m_index;
    PythonEnvironmentCoordinator& m_coordinator;
    ToolManifest m_manifest;
};

// python.envInfo: whether the managed environment exists, its interpreter,
// version and packages, or the python3 it would be made from. Never creates it.
class PythonEnvInfoTool : public TARQTool {
public:
    PythonEnvInfoTool(std::optional<std::string> envRoot, ProcessRunner& runner);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::optional<std::string> version(const std::string& interpreter,
                                       const ToolExecutionContext& context) const;

    PythonEnvironment m_environment;
    ProcessRunner& m_runner;
    ToolManifest m_manifest;
};

} // namespace tarq::tools::dev
