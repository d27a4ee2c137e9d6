#pragma once

#include "tools/dev/PythonEnvironment.h"

#include "core/ToolContracts.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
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

// Renames `from` to `to` in a stream that arrives in pieces cut anywhere, so
// a name split between two pieces is renamed too: only the end of a piece
// that may begin `from` waits for the next one. `from` is not empty.
class PieceRenamer {
public:
    PieceRenamer(std::string from, std::string to) : m_from(std::move(from)), m_to(std::move(to)) {}
    // The text of `piece` that can be shown now, renamed.
    std::string push(std::string_view piece);
    // The text held back (the stream has ended).
    std::string finish() { return std::exchange(m_held, {}); }

private:
    std::string m_from;
    std::string m_to;
    std::string m_held;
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
