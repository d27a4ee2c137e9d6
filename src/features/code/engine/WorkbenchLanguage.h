#pragma once

#include "features/code/engine/CodeLanguage.h"

#include "core/Coding.h"
#include "core/JSONValue.h"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// The script languages of the script workbench, in the order the workbench
// offers them. Coded as the raw value, which is the case name.
enum class WorkbenchLanguage { bash, python, applescript, jxa, swift, javascript };
TARQ_ENUM(WorkbenchLanguage, bash, python, applescript, jxa, swift, javascript);

// Every language, in declaration order.
std::span<const WorkbenchLanguage> allWorkbenchLanguages() noexcept;

// "bash", "jxa" …, and its inverse, which accepts exactly the six raw values.
std::string_view rawValue(WorkbenchLanguage language) noexcept;
std::optional<WorkbenchLanguage> workbenchLanguage(std::string_view rawValue) noexcept;

// "Bash", "JXA" …
std::string_view displayName(WorkbenchLanguage language) noexcept;
// The language the editor colours a buffer in (JXA as JavaScript).
CodeLanguage codeLanguage(WorkbenchLanguage language) noexcept;
// The tool a buffer runs through ("shell.script" …).
std::string_view toolID(WorkbenchLanguage language) noexcept;
// The runtime under which a script can become a skill; only bash and python have one.
std::optional<std::string_view> skillRuntime(WorkbenchLanguage language) noexcept;
// Whether the language addresses other applications, so that a run names its
// target applications instead of a working folder.
bool usesTargets(WorkbenchLanguage language) noexcept;

// The argument object of the call of toolID(language): the script ("code" for
// python), the working folder as "cwd" (not for applescript and jxa, which
// get "targets" in the given order instead) and "timeoutSeconds" as a number.
JSONValue arguments(WorkbenchLanguage language, std::string_view script,
                    std::string_view workingDirectory, double timeoutSeconds,
                    const std::vector<std::string>& targets);

} // namespace tarq::features::code
