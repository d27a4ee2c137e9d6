#include "tools/dev/PythonTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/dev/ScriptTools.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <memory>
#include <mutex>

namespace tarq::tools::dev {

namespace {

std::string joined(const std::vector<std::string>& items, std::string_view separator) {
    std::string text;
    for (std::size_t index = 0; index < items.size(); ++index)
        text += (index ? std::string(separator) : std::string()) + items[index];
    return text;
}

std::string lastCharacters(const std::string& text, std::size_t count) {
    if (text.size() <= count)
        return text;
    auto start = text.size() - count;
    // Start on a character, not inside one.
    while (start < text.size() && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80)
        ++start;
    return text.substr(start);
}

std::string replacingAll(std::string text, const std::string& from, std::string_view to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
    return text;
}

} // namespace

std::string PieceRenamer::push(std::string_view piece) {
    const std::string text = std::exchange(m_held, {}) + std::string(piece);
    std::string shown;
    std::size_t from = 0;
    for (auto at = text.find(m_from); at != std::string::npos; at = text.find(m_from, from)) {
        shown.append(text, from, at - from).append(m_to);
        from = at + m_from.size();
    }
    const std::string_view rest = std::string_view(text).substr(from);
    // The longest end of the rest that begins `from`, and no longer.
    std::size_t held = std::min(rest.size(), m_from.size() - 1);
    while (held > 0 && !rest.ends_with(std::string_view(m_from).substr(0, held)))
        --held;
    shown.append(rest.substr(0, rest.size() - held));
    m_held = rest.substr(rest.size() - held);
    return shown;
}

PythonRunTool::PythonRunTool(std::optional<std::string> envRoot, ProcessRunner& runner, PackageIndex index,
                             PythonEnvironmentCoordinator& coordinator)
    : m_environment(std::move(envRoot)), m_runner(runner), m_index(std::move(index)),
      m_coordinator(coordinator) {
    m_manifest = ToolManifest{
        .identifier = "python.run",
        .name = "Run Python",
        .version = "1.0.0",
        .summary = "Runs Python code (or a script file) in TARQ's own virtual environment, inside a "
                   "sandbox limited to the run's granted folders. Files it creates are returned as "
                   "artifacts. Packages can be installed first, exact pins only (name==1.2.3).",
        .family = "python",
        .inputSchema = JSONSchema::object(
            {
                {"code", JSONSchema(JSONValue::object({{"type", "string"},
                                                       {"description", "Python source to run."},
                                                       {"maxLength", 400'000}}))},
                {"path", JSONSchema::string("Script file to run instead of code.")},
                {"args", JSONSchema::array(JSONSchema::string(), "sys.argv[1:].")},
                {"cwd", JSONSchema::string("Working directory (default: a fresh folder in the run's artifacts).")},
                {"requirements",
                 JSONSchema(JSONValue::object({{"type", "array"},
                                               {"items", JSONValue::object({{"type", "string"}})},
                                               {"maxItems", 50},
                                               {"description", "Packages to install first, each pinned as name==version."}}))},
                {"stdin", JSONSchema::string()},
                {"timeoutSeconds", Schema::timeout()},
                {"maxBytes", JSONSchema::integer(std::nullopt, 1, 4'000'000)},
            },
            {}, false),
        .outputSchema = ProcessToolSupport::outputSchema(),
        .sideEffect = SideEffect::external,
        .defaultTier = ApprovalTier::consequential,
        .defaultTimeoutSeconds = 1800,
        .maxOutputBytes = 6'000'000,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = false,
        .redactedInputKeys = {"stdin"},
        .outputIsUntrusted = true,
        .examples = {JSONValue::object({{"code", "import json, sys\nprint(json.dumps({'ok': True}))"}})},
    };
}

PythonRunTool::Plan PythonRunTool::plan(const ToolInput& input, const ToolExecutionContext& context) {
    Plan plan;
    const auto code = input.optionalString("code");
    const auto path = input.optionalString("path");
    if (path) {
        plan.script = PathResolver::shared().canonical(*path, context.workingDirectory);
        if (code)
            throw ToolError::invalidInput("give code or path, exactly one");
    } else if (code) {
        if (unicode::trimmedWhitespaceAndNewlines(*code).empty())
            throw ToolError::invalidInput("code is empty");
        plan.code = *code;
    } else {
        throw ToolError::invalidInput("give code or path, exactly one");
    }
    for (const auto& requirement : input.strings("requirements"))
        plan.requirements.push_back(PythonEnvironment::validate(requirement));
    if (const auto cwd = input.optionalString("cwd")) {
        plan.cwd = PathResolver::shared().canonical(*cwd, context.workingDirectory);
    } else {
        plan.cwd = PathResolver::resolveSymlinks(context.artifactsDirectory) + "/python/" +
                   callFolderName(context.callID);
        plan.defaultCwd = true;
    }
    return plan;
}

ToolRequirements PythonRunTool::requirements(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    const auto checked = plan(input, context);
    const auto& paths = PathResolver::shared();
    std::vector<Capability> capabilities{Capability::ScriptRuntime{"python"}, Capability::FileRead{checked.cwd}};
    if (checked.script)
        capabilities.emplace_back(Capability::FileRead{*checked.script});
    if (!checked.requirements.empty()) {
        capabilities.emplace_back(Capability::Network{m_index.indexHost});
        if (m_index.filesHost != m_index.indexHost)
            capabilities.emplace_back(Capability::Network{m_index.filesHost});
    }
    const auto subject = checked.script
                             ? "the Python script " + paths.display(*checked.script)
                             : fmt::format("{} lines of Python", nonEmptyLines(*checked.code).size());
    std::string suffix;
    if (!checked.requirements.empty())
        suffix = ", after installing " + joined(checked.requirements, ", ") + " from PyPI";
    return ToolRequirements{
        .capabilities = std::move(capabilities),
        .tier = ApprovalTier::consequential,
        .summary = escapedControls("Run " + subject + " in " + paths.display(checked.cwd) + suffix),
    };
}

void PythonRunTool::install(const Plan& plan, const std::string& callFolder,
                            const ToolExecutionContext& context) const {
    std::vector<std::string> arguments{"-m", "pip", "install", "--disable-pip-version-check",
                                       "--no-input", "--isolated", "--no-cache-dir", "--index-url",
                                       m_index.url, "--only-binary=:all:"};
    arguments.insert(arguments.end(), plan.requirements.begin(), plan.requirements.end());
    const auto held = m_coordinator.installLock(m_environment, context.stop);
    const auto output = ToolSupport::run(
        ProcessSpec{
            .executable = m_environment.interpreter(),
            .arguments = std::move(arguments),
            .environment = {{"LC_ALL", "C"}, {"PIP_CONFIG_FILE", "/dev/null"}},
            .workingDirectory = callFolder,
            .timeoutSeconds = context.timeoutSeconds,
            .maxOutputBytes = 400'000,
            .confinement = SandboxProfile({m_environment.rootPath()}, true),
            .killGraceSeconds = 2,
        },
        context, m_runner);
    output.throwIfInterrupted(context.timeoutSeconds);
    if (output.exitCode == 0)
        return;
    auto text = output.stderrText();
    if (text.empty())
        text = output.stdoutText();
    const auto mentions = [&](std::string_view phrase) { return text.find(phrase) != std::string::npos; };
    if (mentions("Could not find a version") || mentions("No matching distribution"))
        throw ToolError::notFound("pip could not install " + joined(plan.requirements, ", ") +
                                  ": no matching binary distribution on PyPI (source builds are not allowed)");
    if (mentions("ConnectionError") || mentions("Temporary failure") || mentions("Failed to establish") ||
        mentions("Operation not permitted"))
        throw ToolError::network("pip could not reach PyPI: " + lastCharacters(text, 600), true);
    throw ToolError::processFailed(output.exitCode, lastCharacters(text, 2000));
}

ToolResult PythonRunTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto checked = plan(input, context);
    const auto runFolder = ToolSupport::artifactsDirectory(context, std::nullopt);
    const auto callFolder = ToolSupport::artifactsDirectory(context, "python/" + callFolderName(context.callID));
    if (!checked.defaultCwd)
        ToolSupport::requireDirectory(checked.cwd);
    // The first run makes the environment, which takes a while with nothing to show.
    if (!m_environment.exists())
        context.progress({ToolProgress::Stream::status,
                          "Preparing TARQ's Python environment (made once, on the first run)…"});
    m_coordinator.ensure(m_environment, context, m_runner);
    const double timeout = ProcessToolSupport::timeoutSeconds(input, context);
    if (!checked.requirements.empty()) {
        context.progress({ToolProgress::Stream::status,
                          "Installing " + joined(checked.requirements, ", ") + " from PyPI…"});
        install(checked, callFolder, context);
    }
    std::string scriptPath;
    if (checked.script) {
        ToolSupport::requireFile(*checked.script);
        scriptPath = *checked.script;
    } else {
        scriptPath = callFolder + "/main.py";
        writeFileAtomically(scriptPath, *checked.code, "Writing the script");
    }
    const auto maxBytes = ProcessToolSupport::maxBytes(input);
    const std::vector<std::string> roots{checked.cwd, runFolder};
    const auto before = ProcessToolSupport::snapshot(roots, ProcessToolSupport::snapshotLimit);
    std::vector<std::string> arguments{"-B", "-s", scriptPath};
    for (auto& argument : input.strings("args"))
        arguments.push_back(std::move(argument));
    // Python names the file of given code by its place in the artifacts, a
    // folder of the run's internals: its messages name it "main.py".
    // The pieces are cut anywhere, so the path is renamed across them.
    ToolExecutionContext shown = context;
    struct Renaming {
        explicit Renaming(const std::string& path) : out(path, "main.py"), err(path, "main.py") {}
        std::mutex mutex; // the streams are read on threads of their own
        PieceRenamer out;
        PieceRenamer err;
    };
    const auto renaming = std::make_shared<Renaming>(scriptPath);
    if (!checked.script)
        shown.progress = [&context, renaming](const ToolProgress& piece) {
            auto renamed = piece;
            if (renamed.stream != ToolProgress::Stream::status) {
                std::lock_guard lock(renaming->mutex);
                auto& renamer =
                    renamed.stream == ToolProgress::Stream::stdout ? renaming->out : renaming->err;
                renamed.text = renamer.push(renamed.text);
            }
            if (!renamed.text.empty())
                context.progress(renamed);
        };
    auto output = ToolSupport::run(
        ProcessSpec{
            .executable = m_environment.interpreter(),
            .arguments = std::move(arguments),
            .environment = {{"PYTHONDONTWRITEBYTECODE", "1"},
                            {"PYTHONUNBUFFERED", "1"},
                            {"PYTHONIOENCODING", "utf-8"},
                            {"MPLBACKEND", "Agg"},
                            {"VIRTUAL_ENV", m_environment.rootPath()},
                            {"TARQ_ARTIFACTS_DIR", runFolder}},
            .workingDirectory = checked.cwd,
            .timeoutSeconds = timeout,
            .maxOutputBytes = maxBytes,
            .stdin = input.optionalString("stdin"),
            .confinement = ProcessToolSupport::confinement(context),
            .killGraceSeconds = ProcessToolSupport::killGraceSeconds,
        },
        shown, m_runner);
    if (!checked.script) {
        std::lock_guard lock(renaming->mutex);
        for (auto [stream, renamer] : {std::pair{ToolProgress::Stream::stdout, &renaming->out},
                                       std::pair{ToolProgress::Stream::stderr, &renaming->err}})
            if (auto held = renamer->finish(); !held.empty())
                context.progress({stream, std::move(held)});
    }
    output.throwIfInterrupted(timeout);
    if (!checked.script) {
        output.stdout = replacingAll(std::move(output.stdout), scriptPath, "main.py");
        output.stderr = replacingAll(std::move(output.stderr), scriptPath, "main.py");
    }
    const auto after = ProcessToolSupport::snapshot(roots, ProcessToolSupport::snapshotLimit);
    auto artifacts = ProcessToolSupport::newArtifacts(before, after, {scriptPath}, "Created by python.run");
    JSONValue::Array files;
    for (const auto& artifact : artifacts)
        files.emplace_back(artifact.path);
    JSONValue::Array installed(checked.requirements.begin(), checked.requirements.end());
    return processResult(output, "python", maxBytes,
                         {{"files", JSONValue(std::move(files))},
                          {"cwd", checked.cwd},
                          {"installed", JSONValue(std::move(installed))}},
                         std::move(artifacts));
}

PythonEnvInfoTool::PythonEnvInfoTool(std::optional<std::string> envRoot, ProcessRunner& runner)
    : m_environment(std::move(envRoot)), m_runner(runner) {
    m_manifest = ToolManifest{
        .identifier = "python.envInfo",
        .name = "Python environment",
        .version = "1.0.0",
        .summary = "Describes TARQ's managed Python environment: whether it exists yet, interpreter "
                   "path and version, and the installed packages.",
        .family = "python",
        .inputSchema = JSONSchema::object({}, {}, false),
        .outputSchema = openObjectSchema({{"exists", JSONSchema::boolean()},
                                          {"root", JSONSchema::string()},
                                          {"interpreter", JSONSchema::any()},
                                          {"version", JSONSchema::any()},
                                          {"packages", JSONSchema::array(JSONSchema::any())}},
                                         {"exists", "root", "packages"}),
        .sideEffect = SideEffect::read,
        .defaultTier = ApprovalTier::readOnly,
        .defaultTimeoutSeconds = 60,
        .maxOutputBytes = 262'144,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = true,
        .redactedInputKeys = {},
        .outputIsUntrusted = false,
        .examples = {},
    };
}

ToolRequirements PythonEnvInfoTool::requirements(const ToolInput&, const ToolExecutionContext&) const {
    return ToolRequirements{{}, ApprovalTier::readOnly, "Describe the managed Python environment"};
}

std::optional<std::string> PythonEnvInfoTool::version(const std::string& interpreter,
                                                      const ToolExecutionContext& context) const {
    const double timeout = std::min(context.timeoutSeconds, 30.0);
    const auto output = m_runner.run(
        ProcessSpec{
            .executable = interpreter,
            .arguments = {"--version"},
            .environment = {{"LC_ALL", "C"}},
            .workingDirectory = "/",
            .timeoutSeconds = timeout,
            .maxOutputBytes = 1 << 20,
            .confinement = SandboxProfile({}, false),
            .killGraceSeconds = 2,
        },
        context.stop);
    output.throwIfInterrupted(timeout);
    const auto text = std::string(unicode::trimmedWhitespaceAndNewlines(output.stdoutText() + output.stderrText()));
    if (output.exitCode != 0 || !text.starts_with("Python "))
        return std::nullopt;
    return text.substr(7);
}

ToolResult PythonEnvInfoTool::execute(const ToolInput&, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto base = PythonEnvironment::basePython();
    const JSONValue baseValue = base ? JSONValue(*base) : JSONValue();
    if (m_environment.exists()) {
        const auto interpreter = m_environment.interpreter();
        const auto found = version(interpreter, context);
        const double timeout = std::min(context.timeoutSeconds, 60.0);
        const auto output = m_runner.run(
            ProcessSpec{
                .executable = interpreter,
                .arguments = {"-m", "pip", "list", "--format=json", "--disable-pip-version-check"},
                .environment = {{"LC_ALL", "C"}, {"PIP_CONFIG_FILE", "/dev/null"}},
                .workingDirectory = m_environment.rootPath(),
                .timeoutSeconds = timeout,
                .maxOutputBytes = 2'000'000,
                .confinement = SandboxProfile({}, false),
                .killGraceSeconds = 2,
            },
            context.stop);
        output.throwIfInterrupted(timeout);
        JSONValue::Array packages;
        const bool listed = output.exitCode == 0;
        if (listed) {
            try {
                const auto list = JSONValue::parse(output.stdout);
                if (const auto* items = list.asArray()) {
                    for (const auto& item : *items) {
                        const auto* name = item.find("name");
                        const auto* itemVersion = item.find("version");
                        if (name && name->asString() && itemVersion && itemVersion->asString())
                            packages.push_back(JSONValue::object({{"name", *name}, {"version", *itemVersion}}));
                    }
                }
            } catch (const std::exception&) {
            }
        }
        const auto count = packages.size();
        return ToolResult::success(
            JSONValue::object({{"exists", true},
                               {"root", m_environment.rootPath()},
                               {"interpreter", interpreter},
                               {"version", found ? JSONValue(*found) : JSONValue()},
                               {"packages", JSONValue(std::move(packages))},
                               {"basePython", baseValue},
                               {"packagesListed", listed}}),
            fmt::format("Python {} with {} {}", found.value_or("?"), count, count == 1 ? "package" : "packages"));
    }
    std::optional<std::string> baseVersion;
    if (base)
        baseVersion = version(*base, context);
    return ToolResult::success(
        JSONValue::object({{"exists", false},
                           {"root", m_environment.rootPath()},
                           {"interpreter", JSONValue()},
                           {"version", JSONValue()},
                           {"packages", JSONValue::array()},
                           {"basePython", baseValue},
                           {"baseVersion", baseVersion ? JSONValue(*baseVersion) : JSONValue()}}),
        base ? "Managed environment not created yet (will use " + *base + ")"
             : "No managed environment and no python3 found");
}

} // namespace tarq::tools::dev
