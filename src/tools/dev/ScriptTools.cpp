#include "tools/dev/ScriptTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/dev/ShellTools.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <system_error>

namespace tarq::tools::dev {

namespace {

bool isExecutableFile(const std::string& path) {
    return ProcessRunner::resolveExecutable(path).has_value();
}

std::string scriptsFolder(const std::string& artifacts, const std::string& callID) {
    return artifacts + "/scripts/" + callFolderName(callID);
}

} // namespace

void writeFileAtomically(const std::string& path, std::string_view text, const std::string& what) {
    const auto fail = [&](int error) {
        throw ToolError::io(what + ": " + std::system_category().message(error));
    };
    const auto temporary = path + ".tmp-" + randomUUIDString().substr(0, 8);
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0)
        fail(errno);
    std::size_t written = 0;
    while (written < text.size()) {
        const auto count = ::write(fd, text.data() + written, text.size() - written);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            const int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            fail(error);
        }
        written += static_cast<std::size_t>(count);
    }
    if (::close(fd) != 0 || std::rename(temporary.c_str(), path.c_str()) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        fail(error);
    }
}

ToolManifest ScriptRuntime::manifest(const std::string& summary) const {
    return ToolManifest{
        .identifier = identifier,
        .name = "Run " + displayName,
        .version = "1.0.0",
        .summary = summary,
        .family = "script",
        .inputSchema = JSONSchema::object(
            {
                {"script", JSONSchema(JSONValue::object({
                               {"type", "string"},
                               {"description", displayName + " source."},
                               {"minLength", 1},
                               {"maxLength", 400'000},
                           }))},
                {"args", JSONSchema::array(JSONSchema::string())},
                {"cwd", JSONSchema::string(
                            "Working directory (default: a fresh folder in the run's artifacts).")},
                {"timeoutSeconds", Schema::timeout()},
                {"maxBytes", JSONSchema::integer(std::nullopt, 1, 4'000'000)},
            },
            {"script"}, false),
        .outputSchema = ProcessToolSupport::outputSchema(),
        .sideEffect = SideEffect::external,
        .defaultTier = ApprovalTier::consequential,
        .defaultTimeoutSeconds = 1800,
        .maxOutputBytes = 6'000'000,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = false,
        .redactedInputKeys = {},
        .outputIsUntrusted = true,
        .examples = {},
    };
}

ToolRequirements ScriptRuntime::requirements(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    const auto script = input.string("script");
    if (unicode::trimmedWhitespaceAndNewlines(script).empty())
        throw ToolError::invalidInput("script is empty");
    const auto cwd = input.optionalString("cwd")
                         ? callFolder(input, context)
                         : scriptsFolder(PathResolver::resolveSymlinks(context.artifactsDirectory),
                                         context.callID);
    return ToolRequirements{
        .capabilities = {Capability::ScriptRuntime{runtimeName}, Capability::FileRead{cwd}},
        .tier = ApprovalTier::consequential,
        .summary = fmt::format("Run {} lines of {} in {}", nonEmptyLines(script).size(), displayName,
                               escapedControls(PathResolver::shared().display(cwd))),
    };
}

ToolResult ScriptRuntime::execute(const ToolInput& input, const ToolExecutionContext& context,
                                  ProcessRunner& runner) const {
    ProcessToolSupport::throwIfStopped(context);
    if (!isExecutableFile(executable))
        throw ToolError::unsupported(displayName + " scripts need " + executable +
                                     ", which is not present on this computer");
    const auto script = input.string("script");
    const auto artifacts = ToolSupport::artifactsDirectory(context, std::nullopt);
    const auto folder = ToolSupport::artifactsDirectory(context, "scripts/" + callFolderName(context.callID));
    const auto cwd = input.optionalString("cwd") ? callFolder(input, context) : folder;
    ToolSupport::requireDirectory(cwd);
    const auto mainFile = folder + "/main." + fileExtension;
    writeFileAtomically(mainFile, script, "Writing the script");
    const double timeout = ProcessToolSupport::timeoutSeconds(input, context);
    const auto maxBytes = ProcessToolSupport::maxBytes(input);
    const std::vector<std::string> roots{cwd, artifacts};
    const auto before = ProcessToolSupport::snapshot(roots, ProcessToolSupport::snapshotLimit);
    ProcessSpec spec{
        .executable = executable,
        .arguments = arguments(mainFile, input.strings("args")),
        .environment = {{"TARQ_ARTIFACTS_DIR", artifacts}},
        .workingDirectory = cwd,
        .timeoutSeconds = timeout,
        .maxOutputBytes = maxBytes,
        .confinement = ProcessToolSupport::confinement(context),
        .killGraceSeconds = ProcessToolSupport::killGraceSeconds,
    };
    const auto output = ToolSupport::run(std::move(spec), context, runner);
    output.throwIfInterrupted(timeout);
    const auto after = ProcessToolSupport::snapshot(roots, ProcessToolSupport::snapshotLimit);
    auto found = ProcessToolSupport::newArtifacts(before, after, {mainFile}, "Created by " + identifier);
    JSONValue::Array files;
    for (const auto& artifact : found)
        files.emplace_back(artifact.path);
    return processResult(output, displayName, maxBytes, {{"files", JSONValue(std::move(files))}},
                         std::move(found));
}

ScriptTool::ScriptTool(ProcessRunner& runner, ScriptRuntime runtime, const std::string& summary)
    : m_runner(runner), m_runtime(std::move(runtime)), m_manifest(m_runtime.manifest(summary)) {}

ToolRequirements ScriptTool::requirements(const ToolInput& input, const ToolExecutionContext& context) const {
    return m_runtime.requirements(input, context);
}

ToolResult ScriptTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    return m_runtime.execute(input, context, m_runner);
}

ScriptRuntime ScriptSwiftTool::runtime(std::string executable) {
    return ScriptRuntime{
        .identifier = "script.swift",
        .runtimeName = "swift",
        .displayName = "Swift",
        .executable = std::move(executable),
        .fileExtension = "swift",
        .arguments =
            [](const std::string& scriptPath, const std::vector<std::string>& args) {
                std::vector<std::string> list{scriptPath};
                list.insert(list.end(), args.begin(), args.end());
                return list;
            },
    };
}

ScriptSwiftTool::ScriptSwiftTool(ProcessRunner& runner, std::string executable)
    : ScriptTool(runner, runtime(std::move(executable)),
          "Runs a Swift script with the system toolchain inside a sandbox limited to the run's "
          "granted folders (no network unless a host is granted). Needs the Swift toolchain.") {}

ScriptRuntime ScriptJavaScriptTool::runtime(std::string executable) {
    return ScriptRuntime{
        .identifier = "script.javascript",
        .runtimeName = "javascript",
        .displayName = "JavaScript",
        .executable = std::move(executable),
        .fileExtension = "js",
        .arguments =
            [](const std::string& scriptPath, const std::vector<std::string>& args) {
                std::vector<std::string> list{scriptPath};
                if (args.empty())
                    return list;
                list.emplace_back("--");
                list.insert(list.end(), args.begin(), args.end());
                return list;
            },
    };
}

ScriptJavaScriptTool::ScriptJavaScriptTool(ProcessRunner& runner, std::string executable)
    : ScriptTool(runner, runtime(std::move(executable)),
          "Runs JavaScript in the system JavaScriptCore shell (jsc) as a separate sandboxed "
          "process: print(), readFile(), arguments are available; there is no DOM, no Node API "
          "and no network.") {}

} // namespace tarq::tools::dev
