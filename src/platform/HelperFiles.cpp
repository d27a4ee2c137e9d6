#include "platform/HelperFiles.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <filesystem>

#ifndef TARQ_LIBEXEC_FROM_BINARIES
#define TARQ_LIBEXEC_FROM_BINARIES "../libexec"
#endif

namespace tarq::platform {
namespace {

namespace fs = std::filesystem;

constexpr std::array<std::pair<const char*, bool>, 5> kShipped{{
    {"tarq-browser", true},
    {"tarq-preview", true},
    {"tarq-pdf.so", false},
    {"tarq-images.so", false},
    {"tarq-ocr.so", false},
}};

} // namespace

std::vector<std::string> HelperFiles::candidates(const std::string& file) {
    std::error_code error;
    const auto executable = fs::read_symlink("/proc/self/exe", error);
    if (error)
        return {};
    const auto folder = executable.parent_path();
    const fs::path installed(TARQ_LIBEXEC_FROM_BINARIES);
    std::vector<std::string> paths;
    for (const auto& libexec :
         {folder / "libexec", folder.parent_path() / "libexec",
          installed.is_absolute() ? installed : (folder / installed).lexically_normal()}) {
        auto path = (libexec / "tarq" / file).lexically_normal().string();
        if (std::ranges::find(paths, path) == paths.end())
            paths.push_back(std::move(path));
    }
    return paths;
}

std::optional<std::string> HelperFiles::locate(const std::string& file, bool executable) {
    for (const auto& path : candidates(file)) {
        std::error_code error;
        if (!fs::is_regular_file(path, error))
            continue;
        if (executable && ::access(path.c_str(), X_OK) != 0)
            continue;
        return fs::canonical(path, error).string();
    }
    return std::nullopt;
}

std::string HelperFiles::lookedAt(const std::string& file) {
    std::string looked;
    for (const auto& path : candidates(file))
        looked += (looked.empty() ? "" : " or ") + path;
    return looked.empty() ? file : looked;
}

std::string HelperFiles::report() {
    std::string lines;
    for (const auto& [file, executable] : kShipped) {
        const auto found = locate(file, executable);
        lines += std::string(file) + ": " +
                 (found ? *found : "not found (looked for " + lookedAt(file) + ")") + "\n";
    }
    return lines;
}

} // namespace tarq::platform
