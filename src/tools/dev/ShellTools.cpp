#include "tools/dev/ShellTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/dev/ShellCommandRules.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>

namespace tarq::tools::dev {

namespace {

JSONSchema environmentSchema(bool described) {
    auto raw = JSONValue::object({
        {"type", "object"},
        {"additionalProperties", JSONValue::object({{"type", "string"}})},
    });
    if (described)
        raw.set("description", "Extra environment variables.");
    return JSONSchema(std::move(raw));
}

ToolManifest shellManifest(std::string identifier, std::string name, std::string summary,
                           JSONSchema input, std::vector<std::string> redacted,
                           std::vector<JSONValue> examples) {
    return ToolManifest{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .version = "1.0.0",
        .summary = std::move(summary),
        .family = "shell",
        .inputSchema = std::move(input),
        .outputSchema = ProcessToolSupport::outputSchema(),
        .sideEffect = SideEffect::external,
        .defaultTier = ApprovalTier::consequential,
        .macPermissions = {},
        .defaultTimeoutSeconds = 1800,
        .maxOutputBytes = 6'000'000,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = false,
        .redactedInputKeys = std::move(redacted),
        .outputIsUntrusted = true,
        .examples = std::move(examples),
    };
}

bool hasNonStringArgument(const ToolInput& input) {
    const auto* arguments = input.arguments.asObject();
    if (!arguments)
        return false;
    const auto found = arguments->find("args");
    if (found == arguments->end())
        return false;
    const auto* list = found->second.asArray();
    return list && std::ranges::any_of(*list, [](const JSONValue& each) { return !each.asString(); });
}

std::string commandLine(const ShellRunTool::Plan& plan) {
    std::string line = plan.capabilityName;
    for (const auto& argument : plan.args) {
        line += ' ';
        line += argument.find(' ') != std::string::npos ? "'" + argument + "'" : argument;
    }
    return line;
}

} // namespace

std::string callFolder(const ToolInput& input, const ToolExecutionContext& context) {
    if (const auto cwd = input.optionalString("cwd"))
        return PathResolver::shared().canonical(*cwd, context.workingDirectory);
    return PathResolver::resolveSymlinks(context.workingDirectory);
}

ShellRunTool::ShellRunTool(ProcessRunner& runner)
    : m_runner(runner),
      m_manifest(shellManifest(
          "shell.run", "Run a program",
          "Runs one executable with an explicit argument array (no shell, no interpolation), "
          "confined to the folders granted to the run. Refuses sudo/su/doas and interpreters "
          "given inline code; a non-zero exit code is returned, not raised.",
          JSONSchema::object(
              {
                  {"executable",
                   JSONSchema::string(
                       "Program name (resolved through a fixed system PATH) or absolute path.")},
                  {"args", JSONSchema::array(JSONSchema::string(),
                                             "Arguments, passed verbatim as separate argv elements.")},
                  {"cwd", JSONSchema::string("Working directory (default: the run's working directory).")},
                  {"env", environmentSchema(true)},
                  {"stdin", JSONSchema::string("Text written to the program's standard input.")},
                  {"timeoutSeconds", Schema::timeout()},
                  {"maxBytes",
                   JSONSchema::integer("Output bound per stream (default 100000).", 1, 4'000'000)},
              },
              {"executable"}, false),
          {"env", "stdin"},
          {JSONValue::object({{"executable", "git"}, {"args", JSONValue::array({"--version"})}})})) {}

ShellRunTool::Plan ShellRunTool::plan(const ToolInput& input, const ToolExecutionContext& context) {
    const auto& paths = PathResolver::shared();
    const auto executable = trimmedSpacesAndTabs(input.string("executable"));
    if (executable.empty())
        throw ToolError::invalidInput("executable is empty");
    Plan plan;
    if (executable.find('/') != std::string::npos) {
        const auto canonical = paths.canonical(executable, context.workingDirectory);
        const auto resolved = ProcessRunner::resolveExecutable(canonical);
        if (!resolved)
            throw ToolError::notFound("Not an executable file: " + paths.display(canonical));
        plan.executablePath = *resolved;
        plan.capabilityName = *resolved;
    } else {
        const auto resolved = ProcessRunner::resolveExecutable(executable);
        if (!resolved)
            throw ToolError::notFound(executable + " was not found in " +
                                      std::string(ProcessRunner::safePath));
        plan.executablePath = *resolved;
        plan.capabilityName = executable;
    }
    if (hasNonStringArgument(input))
        throw ToolError::invalidInput("args must be an array of strings");
    plan.args = input.strings("args");
    plan.cwd = callFolder(input, context);
    const bool hasStdin = input.optionalString("stdin").has_value();
    auto candidates = std::vector<std::string>{plan.executablePath};
    const auto target = PathResolver::resolveSymlinks(plan.executablePath);
    if (target != plan.executablePath)
        candidates.push_back(target);
    for (const auto& candidate : candidates) {
        if (auto refused = ShellCommandRules::refusal(candidate, plan.args, hasStdin, plan.cwd))
            throw ToolError::unsupported(*refused);
    }
    plan.env = input.stringMap("env");
    ShellCommandRules::checkEnvironment(plan.env);
    return plan;
}

ToolRequirements ShellRunTool::requirements(const ToolInput& input,
                                            const ToolExecutionContext& context) const {
    const auto checked = plan(input, context);
    return ToolRequirements{
        .capabilities = {Capability::ProcessExec{checked.capabilityName},
                         Capability::FileRead{checked.cwd}},
        .tier = ApprovalTier::consequential,
        .summary = "Run " + escapedControls(unicode::truncatedToGraphemes(commandLine(checked), 300)) +
                   " in " + escapedControls(PathResolver::shared().display(checked.cwd)),
    };
}

ToolResult ShellRunTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto checked = plan(input, context);
    ToolSupport::requireDirectory(checked.cwd);
    const double timeout = ProcessToolSupport::timeoutSeconds(input, context);
    const auto maxBytes = ProcessToolSupport::maxBytes(input);
    std::optional<std::string> stdinBytes = input.optionalString("stdin");
    ProcessSpec spec{
        .executable = checked.executablePath,
        .arguments = checked.args,
        .environment = checked.env,
        .workingDirectory = checked.cwd,
        .timeoutSeconds = timeout,
        .maxOutputBytes = maxBytes,
        .stdin = std::move(stdinBytes),
        .confinement = ProcessToolSupport::confinement(context),
        .killGraceSeconds = ProcessToolSupport::killGraceSeconds,
    };
    const auto output = ToolSupport::run(std::move(spec), context, m_runner);
    const auto slash = checked.executablePath.rfind('/');
    return ProcessToolSupport::finish(output, timeout, checked.executablePath.substr(slash + 1),
                                      maxBytes, {{"executable", checked.executablePath}});
}

ShellScriptTool::ShellScriptTool(ProcessRunner& runner)
    : m_runner(runner),
      m_manifest(shellManifest(
          "shell.script", "Run a bash script",
          "Runs bash script text inside a sandbox: it can only write to the folders "
          "granted to the run and its artifacts, and has no network unless a host is granted. "
          "Privilege escalation is refused.",
          JSONSchema::object(
              {
                  {"script", JSONSchema(JSONValue::object({
                                 {"type", "string"},
                                 {"description", "Bash source."},
                                 {"minLength", 1},
                                 {"maxLength", 200'000},
                             }))},
                  {"args", JSONSchema::array(JSONSchema::string(), "Positional parameters ($1, $2 …).")},
                  {"cwd", JSONSchema::string("Working directory (default: the run's working directory).")},
                  {"env", environmentSchema(false)},
                  {"timeoutSeconds", Schema::timeout()},
                  {"maxBytes", JSONSchema::integer(std::nullopt, 1, 4'000'000)},
              },
              {"script"}, false),
          {"env"}, {})) {}

ToolRequirements ShellScriptTool::requirements(const ToolInput& input,
                                               const ToolExecutionContext& context) const {
    const auto script = input.string("script");
    if (unicode::trimmedWhitespaceAndNewlines(script).empty())
        throw ToolError::invalidInput("script is empty");
    const auto escalates = ShellCommandRules::escalation().search(script);
    // A scan that gives up counts as a match: the script is not run unread.
    if (!escalates || *escalates)
        throw ToolError::unsupported(std::string(ShellCommandRules::escalationMessage));
    ShellCommandRules::checkEnvironment(input.stringMap("env"));
    const auto cwd = callFolder(input, context);
    const auto lines = nonEmptyLines(script);
    const auto first = lines.empty() ? std::string_view() : lines.front();
    return ToolRequirements{
        .capabilities = {Capability::ScriptRuntime{"bash"}, Capability::FileRead{cwd}},
        .tier = ApprovalTier::consequential,
        .summary = fmt::format("Run a {}-line bash script in {} (starts with: {})", lines.size(),
                               escapedControls(PathResolver::shared().display(cwd)),
                               escapedControls(unicode::truncatedToGraphemes(first, 80))),
    };
}

ToolResult ShellScriptTool::execute(const ToolInput& input,
                                    const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto script = input.string("script");
    const auto cwd = callFolder(input, context);
    ToolSupport::requireDirectory(cwd);
    const double timeout = ProcessToolSupport::timeoutSeconds(input, context);
    const auto maxBytes = ProcessToolSupport::maxBytes(input);
    auto env = input.stringMap("env");
    env["TARQ_ARTIFACTS_DIR"] = ToolSupport::artifactsDirectory(context, std::nullopt);
    std::vector<std::string> arguments{"--noprofile", "--norc", "-c", script, "tarq-script"};
    for (auto& argument : input.strings("args"))
        arguments.push_back(std::move(argument));
    ProcessSpec spec{
        .executable = "/bin/bash",
        .arguments = std::move(arguments),
        .environment = std::move(env),
        .workingDirectory = cwd,
        .timeoutSeconds = timeout,
        .maxOutputBytes = maxBytes,
        .confinement = ProcessToolSupport::confinement(context),
        .killGraceSeconds = ProcessToolSupport::killGraceSeconds,
    };
    const auto output = ToolSupport::run(std::move(spec), context, m_runner);
    return ProcessToolSupport::finish(output, timeout, "bash script", maxBytes);
}

} // namespace tarq::tools::dev
