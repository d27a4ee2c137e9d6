#include "tools/SandboxProfile.h"

#include "tools/ProcessRunner.h"

#include "core/Log.h"
#include "core/PathResolver.h"
#include "core/ToolError.h"

#include <algorithm>
#include <array>
#include <filesystem>
#include <iterator>
#include <mutex>

namespace tarq::tools {

namespace {

// The device files a confined child may always write.
constexpr std::string_view kDeviceLine =
    R"((allow file-write* (literal "/dev/null") (literal "/dev/zero") (literal "/dev/tty") )"
    R"((literal "/dev/dtracehelper") (literal "/dev/stdout") (literal "/dev/stderr") )"
    R"((regex #"^/dev/fd/") (regex #"^/dev/ttys[0-9]+$")))";

std::string resolvedOrUnchanged(const std::string& path) {
    try {
        return PathResolver::resolveSymlinks(path);
    } catch (const ToolError&) {
        return path; // a loop of links: nothing lies behind it to protect or grant
    }
}

bool lies(std::string_view path, std::string_view folder) {
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                              path[folder.size()] == '/');
}

// Places that hold something only on macOS: nothing on Linux reads them, so a
// missing one needs no placeholder.
bool isMacOnly(const std::string& path, const std::string& home) {
    for (const auto& folder : {home + "/Library", resolvedOrUnchanged(home) + "/Library",
                               std::string("/Library"), std::string("/System"), std::string("/private")}) {
        if (lies(path, folder))
            return true;
    }
    return false;
}

// The protected locations that are files; every other one is a folder.
bool isFileLocation(std::string_view path) {
    const auto name = path.substr(path.rfind('/') + 1);
    static constexpr std::array<std::string_view, 6> kFiles{".netrc",   "config.json", "shadow",
                                                            "gshadow", "sudoers",     "audit.jsonl"};
    return std::ranges::find(kFiles, name) != kFiles.end() || name.starts_with("tarq.sqlite");
}

std::string filter(std::string_view path) {
    std::string escaped;
    for (char c : path) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '"') {
            escaped += "\\\"";
        } else {
            escaped += c;
        }
    }
    return "(subpath \"" + escaped + "\")";
}

std::string filters(const std::vector<std::string>& paths) {
    std::string text;
    for (const auto& path : paths) {
        if (!text.empty())
            text += ' ';
        text += filter(path);
    }
    return text;
}

// Starts the launcher once with the options every confined child gets.
bool confinementWorks() {
    if (!platform::Bubblewrap::isInstalled())
        return false;
    // Every kind of option a confined child may get: a hidden folder and file too.
    platform::SandboxRules rules;
    rules.workingDirectory = "/";
    std::error_code noTemporary;
    const auto temporary = std::filesystem::temp_directory_path(noTemporary);
    rules.hiddenPaths = {noTemporary ? "/tmp" : resolvedOrUnchanged(temporary.string()),
                         "/etc/passwd"};
    rules.maskFile = "/dev/null";
    auto launch = platform::Bubblewrap::launch(rules);
    ProcessSpec spec{
        .executable = launch.arguments.front(),
        .arguments = {launch.arguments.begin() + 1, launch.arguments.end()},
        .environment = {},
        .workingDirectory = "/",
        .timeoutSeconds = 30,
        .maxOutputBytes = 4096,
        .killGraceSeconds = 1,
    };
    // The trial runs unconfined, so the runner hands the launcher nothing
    // beyond the standard descriptors: the filter comes on standard input.
    const auto seccomp = std::ranges::find(spec.arguments, "--seccomp");
    if (seccomp != spec.arguments.end()) {
        *std::next(seccomp) = "0";
        spec.stdin = launch.seccompProgram;
    }
    spec.arguments.push_back("/bin/true");
    const Logger log("sandbox");
    try {
        ProcessRunner trial;
        auto output = trial.run(spec, std::stop_token());
        if (output.termination == ProcessOutput::Termination::exited && output.exitCode == 0)
            return true;
        log.error("confinement does not work here: {} exited with {}: {}", spec.executable,
                  output.exitCode, output.stderrText());
    } catch (const std::exception& error) {
        log.error("confinement does not work here: {}", error.what());
    }
    return false;
}

} // namespace

bool SandboxProfile::isAvailable() {
    static std::once_flag tried;
    static bool works = false;
    std::call_once(tried, [] { works = confinementWorks(); });
    return works;
}

std::vector<std::string> SandboxProfile::deniedRoots() {
    const auto& home = PathResolver::shared().home();
    return {
        home + "/Library/Keychains",
        home + "/.ssh",
        home + "/.gnupg",
        home + "/.aws",
        home + "/.config/gcloud",
        home + "/Library/Application Support/com.apple.TCC",
        "/Library/Application Support/com.apple.TCC",
        "/Library/Keychains",
        "/private/etc/sudoers",
        "/private/etc/sudoers.d",
        home + "/Library/Cookies",
        home + "/.netrc",
        home + "/.docker/config.json",
        home + "/.kube",
    };
}

const std::vector<std::string>& SandboxProfile::writeDeniedRoots() {
    static const std::vector<std::string> roots{"/System", "/private/var/db"};
    return roots;
}

const std::vector<std::string>& SandboxProfile::systemReadOnlyRoots() {
    static const std::vector<std::string> roots{"/boot", "/etc", "/usr", "/var/lib"};
    return roots;
}

const std::vector<std::string>& SandboxProfile::programRoots() {
    static const std::vector<std::string> roots{"/usr", "/bin", "/sbin", "/lib", "/lib32",
                                                "/lib64", "/libx32", "/etc", "/opt"};
    return roots;
}

SandboxProfile::SandboxProfile(const std::vector<std::string>& roots, bool network)
    : writeRoots(normalise(roots)), allowsNetwork(network) {}

SandboxProfile::SandboxProfile(const Confinement& confinement,
                                 const std::vector<std::string>& extraWriteRoots,
                                 std::optional<bool> allowNetwork)
    : allowsNetwork(allowNetwork.value_or(confinement.allowsNetwork())) {
    auto roots = confinement.writeRoots;
    roots.insert(roots.end(), extraWriteRoots.begin(), extraWriteRoots.end());
    writeRoots = normalise(roots);
}

std::vector<std::string> SandboxProfile::normalise(const std::vector<std::string>& roots) {
    std::vector<std::string> kept;
    for (const auto& root : roots) {
        if (!root.starts_with('/'))
            continue;
        auto resolved = resolvedOrUnchanged(root);
        if (std::ranges::find(kept, resolved) == kept.end())
            kept.push_back(std::move(resolved));
    }
    return kept;
}

std::string SandboxProfile::source(std::optional<std::string_view> tempDirectory) const {
    auto roots = writeRoots;
    if (tempDirectory)
        roots.push_back(resolvedOrUnchanged(std::string(*tempDirectory)));
    std::vector<std::string> lines{"(version 1)", "(allow default)", "(deny file-write*)",
                                   std::string(kDeviceLine)};
    if (!roots.empty())
        lines.push_back("(allow file-write* " + filters(roots) + ")");
    if (!allowsNetwork)
        lines.push_back("(deny network*)");
    lines.push_back("(deny file-read* file-write* " + filters(deniedRoots()) + ")");
    lines.push_back("(deny file-write* " + filters(writeDeniedRoots()) + ")");
    std::string text;
    for (const auto& line : lines) {
        if (!text.empty())
            text += '\n';
        text += line;
    }
    return text;
}

platform::SandboxRules SandboxProfile::sandboxRules(const std::string& tempDirectory,
                                                     const std::string& workingDirectory,
                                                     const std::string& maskFile) const {
    platform::SandboxRules rules;
    rules.writeRoots = writeRoots;
    rules.writeRoots.push_back(resolvedOrUnchanged(tempDirectory));
    rules.readOnlyPaths = writeDeniedRoots();
    for (const auto& root : systemReadOnlyRoots())
        rules.readOnlyPaths.push_back(resolvedOrUnchanged(root));
    const auto& resolver = PathResolver::shared();
    auto guarded = deniedRoots();
    const auto& protectedLocations = resolver.protectedLocations();
    guarded.insert(guarded.end(), protectedLocations.begin(), protectedLocations.end());
    for (const auto& path : guarded) {
        auto resolved = resolvedOrUnchanged(path);
        if (isMacOnly(resolved, resolver.home()))
            rules.hiddenPaths.push_back(std::move(resolved));
        else
            rules.guardedPaths.push_back({resolved, !isFileLocation(resolved)});
    }
    for (auto& path : platform::desktopSessionPaths(resolver.home()))
        rules.hiddenPaths.push_back(resolvedOrUnchanged(path));
    rules.allowsNetwork = allowsNetwork;
    rules.workingDirectory = std::filesystem::absolute(workingDirectory).lexically_normal().string();
    if (readRoots) {
        // As written: /bin may be a link to /usr/bin, and programs are found at both.
        std::vector<std::string> readable = programRoots();
        for (const auto& root : normalise(*readRoots))
            readable.push_back(root);
        readable.insert(readable.end(), rules.writeRoots.begin(), rules.writeRoots.end());
        readable.push_back(resolvedOrUnchanged(rules.workingDirectory));
        rules.readableRoots = std::move(readable);
    }
    rules.exposedPaths = normalise(exposedRoots);
    rules.maskFile = maskFile;
    return rules;
}

} // namespace tarq::tools

std::size_t std::hash<tarq::tools::SandboxProfile>::operator()(
    const tarq::tools::SandboxProfile& profile) const noexcept {
    std::size_t seed = std::hash<std::size_t>()(profile.writeRoots.size());
    const auto combine = [&seed](std::size_t value) {
        seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    for (const auto& root : profile.writeRoots)
        combine(std::hash<std::string>()(root));
    combine(std::hash<bool>()(profile.allowsNetwork));
    if (profile.readRoots) {
        for (const auto& root : *profile.readRoots)
            combine(std::hash<std::string>()(root));
    }
    for (const auto& root : profile.exposedRoots)
        combine(std::hash<std::string>()(root));
    return seed;
}
