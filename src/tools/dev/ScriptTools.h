#pragma once

#include "core/ToolContracts.h"

#include <functional>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::tools::dev {

// One script language: how its scripts are written to a file in the call's
// folder of the run's artifacts, started in the run's sandbox, and answered
// with the files they made. A value; any thread.
struct ScriptRuntime {
    // The runtime's argument list for the script file and the caller's words.
    using Arguments = std::function<std::vector<std::string>(const std::string& scriptPath,
                                                             const std::vector<std::string>& args)>;

    std::string identifier;    // "script.swift"
    std::string runtimeName;   // the capability's scope, "swift"
    std::string displayName;   // "Swift"
    std::string executable;    // absolute path of the runtime
    std::string fileExtension; // "swift"
    Arguments arguments;

    ToolManifest manifest(const std::string& summary) const;
    // Throws invalidInput "script is empty" and PathResolver's errors.
    ToolRequirements requirements(const ToolInput& input, const ToolExecutionContext& context) const;
    // Throws unsupported "<name> scripts need <path>, which is not present on
    // this computer" when the runtime is missing, the errors of the folders and
    // the script file, the runner's, a time-out or a cancellation.
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context,
                       ProcessRunner& runner) const;
};

// A tool that runs scripts of one runtime. Stateless; calls may overlap. The
// runner outlives the tool.
class ScriptTool : public TARQTool {
public:
    ScriptTool(ProcessRunner& runner, ScriptRuntime runtime, const std::string& summary);

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    ProcessRunner& m_runner;
    ScriptRuntime m_runtime;
    ToolManifest m_manifest;
};

// script.swift: Swift source run by the Swift toolchain.
class ScriptSwiftTool : public ScriptTool {
public:
    static constexpr std::string_view swiftPath = "/usr/bin/swift";
    static ScriptRuntime runtime(std::string executable = std::string(swiftPath));

    // `executable` replaces the toolchain's path (tests).
    explicit ScriptSwiftTool(ProcessRunner& runner, std::string executable = std::string(swiftPath));
};

// script.javascript: JavaScript in the JavaScriptCore shell; the caller's
// words follow "--" and reach the script as `arguments`.
class ScriptJavaScriptTool : public ScriptTool {
public:
    static constexpr std::string_view jscPath = "/usr/bin/jsc";
    static ScriptRuntime runtime(std::string executable = std::string(jscPath));

    explicit ScriptJavaScriptTool(ProcessRunner& runner, std::string executable = std::string(jscPath));
};

// Writes `text` to `path` through a temporary file renamed over it. Throws
// ToolError::io "<what>: <reason>".
void writeFileAtomically(const std::string& path, std::string_view text, const std::string& what);

} // namespace tarq::tools::dev
