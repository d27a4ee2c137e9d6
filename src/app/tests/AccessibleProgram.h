#pragma once

#include "platform/AtspiAccessibility.h"
#include "tests/support/PrivateKeyring.h"
#include "tests/support/TempDir.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace tarq::app::test {

// The first object under `ref` (itself included) whose accessible name is `name`.
inline std::optional<platform::AccessibleRef> findNamed(platform::AtspiAccessibility& backend,
                                                        const platform::AccessibleRef& ref,
                                                        const std::string& name, int depth = 0) {
    if (const auto seen = backend.snapshot(ref, false, {}); seen && seen->name == name)
        return ref;
    if (depth > 40)
        return std::nullopt;
    for (const auto& child : backend.children(ref, {}))
        if (auto found = findNamed(backend, child.ref, name, depth + 1))
            return found;
    return std::nullopt;
}

// A folder of `folder` only its owner may enter, as a runtime folder must be.
inline std::filesystem::path privateFolder(const tarq::test::TempDir& folder, const char* name) {
    const auto path = folder / name;
    std::filesystem::create_directories(path);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

// The program started with `arguments` in the environment with `variables`,
// writing its standard output and error into `log`.
inline tarq::test::DaemonProcess spawnLogged(const std::vector<std::string>& arguments,
                                             const std::vector<std::string>& variables,
                                             const std::filesystem::path& log) {
    const int logFd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    auto program = tarq::test::DaemonProcess::spawn(arguments, tarq::test::environmentWith(variables),
                                                    {{logFd, 1}, {logFd, 2}});
    ::close(logFd);
    return program;
}

inline std::string readLog(const std::filesystem::path& log) {
    std::ifstream in(log);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

} // namespace tarq::app::test
