#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tarq::platform {

// How advice a person pastes into a terminal names this program: the bare
// name it was started by when that name, looked up through `searchPath` (a
// PATH value), finds `executable` itself before any empty or relative entry
// (which would look in the folder it is pasted in); else the executable's
// absolute path, which runs from any folder. Unquoted.
std::string programToName(std::string_view startedAs, const std::filesystem::path& executable,
                          std::string_view searchPath);

// programToName for this process (argv[0] from /proc/self/cmdline, the file
// /proc/self/exe names, $PATH), read once; "tarq" when /proc cannot say.
// Any thread.
const std::string& startedProgram();

} // namespace tarq::platform
