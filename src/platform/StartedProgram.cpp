#include "platform/StartedProgram.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <ranges>
#include <system_error>

namespace tarq::platform {

namespace fs = std::filesystem;

std::string programToName(std::string_view startedAs, const fs::path& executable, std::string_view searchPath) {
    if (!startedAs.empty() && !startedAs.contains('/')) {
        // The first match on PATH is what the shell would run.
        for (const auto folder : searchPath | std::views::split(':')) {
            const std::string_view dir(folder.begin(), folder.end());
            // An empty or relative entry finds by the folder the command is pasted in.
            if (!dir.starts_with('/'))
                break;
            std::error_code error;
            const fs::path candidate = fs::path(dir) / startedAs;
            if (!fs::exists(candidate, error))
                continue;
            if (fs::equivalent(candidate, executable, error))
                return std::string(startedAs);
            break;
        }
    }
    return executable.string();
}

const std::string& startedProgram() {
    static const std::string program = [] {
        std::error_code error;
        fs::path executable = fs::read_symlink("/proc/self/exe", error);
        if (error || executable.empty())
            return std::string("tarq");
        // A program rebuilt while it runs: the new file at the same path starts the same way.
        static constexpr std::string_view kDeleted = " (deleted)";
        if (std::string text = executable.string(); text.ends_with(kDeleted)) {
            text.resize(text.size() - kDeleted.size());
            if (fs::exists(text, error))
                executable = text;
        }
        std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
        std::string startedAs;
        std::getline(cmdline, startedAs, '\0');
        const char* path = std::getenv("PATH");
        return programToName(startedAs, executable, path ? path : "");
    }();
    return program;
}

} // namespace tarq::platform
