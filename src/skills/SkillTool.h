#pragma once

#include "skills/SkillPackage.h"

#include "core/ToolContracts.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarq::tools {
class ProcessRunner;
}

namespace tarq::skills {

// An installed skill offered as a tool: its script runs with python3 or bash
// under bubblewrap, reads its input as compact JSON on stdin and prints one JSON
// object on stdout. The child sees only the system folders programs need, the
// package, its working and artifacts folders, the declared reads and the write
// roots; it writes only to the artifacts folder and the declared writes, and has
// the network only when `networkAllowed`.
//
// Immutable; any number of calls may run at once. execute() throws ToolError on
// every failure of the run, and the package's SkillError when it no longer
// loads; a stop of the context's token ends the child and the call as canceled.
class SkillTool : public TARQTool {
public:
    using PythonFinder = std::function<std::optional<std::string>()>;

    // `networkAllowed` defaults to whether the manifest declares a host.
    // `findPython` replaces the system python3 lookup (tests).
    SkillTool(SkillPackage package, tools::ProcessRunner& runner,
              std::optional<bool> networkAllowed = std::nullopt, PythonFinder findPython = {});

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    const SkillPackage& package() const noexcept { return m_package; }
    bool networkAllowed() const noexcept { return m_networkAllowed; }

    // Permission entries as canonical paths for one call: "$input.<field>" takes
    // the field's string, or the strings of its array, and nothing otherwise;
    // relative paths start at the working folder. Throws the path resolver's
    // ToolError::InvalidInput for an empty path, a NUL or "~user".
    std::vector<std::string> resolve(const std::vector<std::string>& entries, const ToolInput& input,
                                     const ToolExecutionContext& context) const;

private:
    std::string interpreter() const;

    SkillPackage m_package;
    ToolManifest m_manifest;
    tools::ProcessRunner& m_runner; // shared by every tool; outlives us
    bool m_networkAllowed;
    PythonFinder m_findPython;
};

} // namespace tarq::skills
