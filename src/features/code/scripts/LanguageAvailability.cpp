#include "features/code/scripts/LanguageAvailability.h"

#include "tools/dev/ScriptTools.h"

#include <unistd.h>

namespace tarq::features::code {

bool isExecutableProgram(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

std::optional<std::string> unavailableReason(WorkbenchLanguage language, const ProgramCheck& exists) {
    const std::string name(displayName(language));
    const auto needs = [&](std::string_view program) -> std::optional<std::string> {
        if (exists(std::string(program)))
            return std::nullopt;
        return name + " scripts need " + std::string(program) +
               ", which is not present on this computer.";
    };
    switch (language) {
    case WorkbenchLanguage::bash:
    case WorkbenchLanguage::python:
        return std::nullopt;
    case WorkbenchLanguage::applescript:
    case WorkbenchLanguage::jxa:
        return name + " scripts cannot run on this computer: Linux has no runner for them.";
    case WorkbenchLanguage::swift:
        return needs(tools::dev::ScriptSwiftTool::swiftPath);
    case WorkbenchLanguage::javascript:
        return needs(tools::dev::ScriptJavaScriptTool::jscPath);
    }
    std::unreachable();
}

} // namespace tarq::features::code
