#pragma once

#include "features/code/engine/WorkbenchLanguage.h"

#include <functional>
#include <optional>
#include <string>

namespace tarq::features::code {

// Whether the program at a path can be started; the default asks the file system.
using ProgramCheck = std::function<bool(const std::string& path)>;
bool isExecutableProgram(const std::string& path);

// Why a script in the language cannot run on this computer, or none when it
// can. AppleScript and JXA have no runner on Linux at all; Swift and
// JavaScript need the program their script tool starts.
std::optional<std::string> unavailableReason(WorkbenchLanguage language,
                                             const ProgramCheck& exists = isExecutableProgram);

} // namespace tarq::features::code
