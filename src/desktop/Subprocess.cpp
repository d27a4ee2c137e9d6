#include "desktop/Subprocess.h"

#include "core/ToolError.h"
#include "tools/ProcessRunner.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>

namespace tarq::desktop {

namespace {

std::string temporaryFolder() {
    std::error_code error;
    const auto folder = std::filesystem::temp_directory_path(error);
    return error ? std::string("/tmp") : folder.string();
}

bool isExecutableFile(const std::string& path) {
    struct stat info{};
    return !path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

} // namespace

const std::map<std::string, std::string>& Subprocess::environment() {
    static const std::map<std::string, std::string> table = [] {
        const char* home = std::getenv("HOME");
        std::map<std::string, std::string> values{
            {"PATH", "/usr/bin:/bin:/usr/sbin:/sbin"},
            {"HOME", home && *home ? home : "/"},
            {"LANG", "en_US.UTF-8"},
            {"LC_ALL", "en_US.UTF-8"},
            {"TMPDIR", temporaryFolder()},
        };
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XAUTHORITY", "XDG_RUNTIME_DIR",
                                 "DBUS_SESSION_BUS_ADDRESS"}) {
            if (const char* value = std::getenv(name); value && *value)
                values.emplace(name, value);
        }
        return values;
    }();
    return table;
}

SubprocessOutput Subprocess::run(const std::string& executable,
                                 const std::vector<std::string>& arguments,
                                 const std::optional<std::string>& stdinBytes,
                                 double timeoutSeconds, std::int64_t maxOutputBytes,
                                 std::stop_token stop, tools::ProcessRunner* runner) {
    if (stop.stop_requested())
        throw ToolError::canceled();
    if (!executable.starts_with('/') || !isExecutableFile(executable))
        throw ToolError::unsupported(executable + " is not available on this computer");

    const std::int64_t cap = std::max<std::int64_t>(maxOutputBytes, 0);
    tools::ProcessSpec spec;
    spec.executable = executable;
    spec.arguments = arguments;
    spec.environment = environment();
    spec.workingDirectory = environment().at("TMPDIR");
    spec.timeoutSeconds = timeoutSeconds;
    // The runner keeps one cap for both streams; each stream is cut to its own below.
    spec.maxOutputBytes = std::max(cap, stderrCap);
    spec.stdin = stdinBytes.value_or(std::string());
    spec.killGraceSeconds = killGraceSeconds;

    tools::ProcessOutput output;
    try {
        output = (runner ? *runner : tools::ProcessRunner::shared()).run(spec, stop);
    } catch (const ToolError& error) {
        if (std::holds_alternative<ToolError::Canceled>(error.errorCase()))
            throw;
        throw ToolError::io("Could not start " + executable + ": " + error.what());
    }
    using Termination = tools::ProcessOutput::Termination;
    if (output.termination == Termination::canceled || output.termination == Termination::killed)
        throw ToolError::canceled();

    SubprocessOutput result;
    result.exitCode = output.exitCode;
    result.timedOut = output.termination == Termination::timedOut;
    result.truncated = output.stdoutTruncated || std::cmp_greater(output.stdout.size(), cap);
    result.stdout = std::move(output.stdout);
    result.stdout.resize(std::min<std::size_t>(result.stdout.size(), static_cast<std::size_t>(cap)));
    result.stderr = std::move(output.stderr);
    result.stderr.resize(std::min<std::size_t>(result.stderr.size(), stderrCap));
    return result;
}

} // namespace tarq::desktop
