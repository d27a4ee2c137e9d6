#pragma once

// A real repository in a temporary folder, made and changed with the git
// program itself, for the git tools' tests.

#include "tests/support/TempDir.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

namespace tarq::tools::dev::support {

// Runs `command` with the shell in `folder`; throws when it fails.
inline std::string shellIn(const std::filesystem::path& folder, const std::string& command) {
    const auto line = "cd '" + folder.string() + "' && " + command + " 2>&1";
    FILE* pipe = ::popen(line.c_str(), "r");
    if (!pipe)
        throw std::runtime_error("popen failed");
    std::string output;
    char buffer[4096];
    while (const auto count = std::fread(buffer, 1, sizeof buffer, pipe))
        output.append(buffer, count);
    if (::pclose(pipe) != 0)
        throw std::runtime_error(command + " failed: " + output);
    return output;
}

inline void initRepository(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    shellIn(folder, "git init -q -b main . && git config user.name Tester && "
                    "git config user.email tester@example.com && git config commit.gpgsign false");
}

// A repository with one commit of "README.md" on main.
inline void initRepositoryWithCommit(const std::filesystem::path& folder) {
    initRepository(folder);
    shellIn(folder, "echo hello > README.md && git add README.md && git commit -qm 'First commit'");
}

} // namespace tarq::tools::dev::support
