#include "skills/SkillTool.h"
#include "skills/SkillText.h"

#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/Unicode.h"
#include "tools/ProcessRunner.h"
#include "tools/ProcessSpec.h"
#include "tools/SandboxProfile.h"
#include "tools/dev/PythonEnvironment.h"

#include <filesystem>
#include <fmt/format.h>
#include <system_error>

namespace tarq::skills {

namespace fs = std::filesystem;

namespace {

constexpr std::int64_t kOutputCap = 200'000;
constexpr std::size_t kStderrTailCharacters = 2000;

std::string lastCharacters(const std::string& text, std::size_t count) {
    std::vector<std::size_t> bounds = unicode::graphemeBoundaries(text);
    std::size_t clusters = bounds.size() - 1;
    if (clusters <= count) return text;
    return text.substr(bounds[clusters - count]);
}

std::optional<JSONValue> parsed(std::string_view text) {
    try {
        return JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return std::nullopt;
    }
}

// The object the skill printed: the whole output, or else its last line that
// begins with "{"; earlier lines are never tried.
std::optional<JSONValue> resultObject(const std::string& stdoutText) {
    std::string_view text = unicode::trimmedWhitespaceAndNewlines(stdoutText);
    std::optional<JSONValue> value = parsed(text);
    if (!value) {
        std::size_t end = text.size();
        while (end > 0) {
            std::size_t start = text.rfind('\n', end - 1);
            start = start == std::string_view::npos ? 0 : start + 1;
            std::string_view line = text.substr(start, end - start);
            if (line.starts_with('{')) {
                value = parsed(line);
                break;
            }
            end = start == 0 ? 0 : start - 1;
        }
    }
    if (!value || !value->isObject()) return std::nullopt;
    return value;
}

bool liesInSkillsFolder(const std::string& folder) {
    return folder.starts_with(PathResolver::shared().dataFolder() + "/skills/");
}

// Write roots that do not exist yet are made, empty, so that bubblewrap can bind
// them without opening their parent; what is still empty afterwards goes again.
class MadeWriteRoots {
public:
    explicit MadeWriteRoots(const std::vector<std::string>& roots) {
        for (const std::string& root : roots) {
            std::error_code error;
            if (fs::exists(fs::symlink_status(root, error)) || !fs::is_directory(fs::path(root).parent_path(), error)) {
                continue;
            }
            // A name with an extension is taken for a file the skill will write.
            if (fs::path(root).has_extension()) {
                if (FILE* file = std::fopen(root.c_str(), "wx")) {
                    std::fclose(file);
                    m_made.push_back(root);
                }
            } else if (fs::create_directory(root, error)) {
                m_made.push_back(root);
            }
        }
    }
    ~MadeWriteRoots() {
        for (const std::string& root : m_made) {
            std::error_code error;
            if (fs::is_empty(root, error) && !error) fs::remove(root, error);
        }
    }
    MadeWriteRoots(const MadeWriteRoots&) = delete;
    MadeWriteRoots& operator=(const MadeWriteRoots&) = delete;

private:
    std::vector<std::string> m_made;
};

} // namespace

SkillTool::SkillTool(SkillPackage package, tools::ProcessRunner& runner,
                     std::optional<bool> networkAllowed, PythonFinder findPython)
    : m_package(std::move(package)),
      m_manifest(m_package.manifest.toolManifest()),
      m_runner(runner),
      m_networkAllowed(networkAllowed.value_or(!m_package.manifest.permissions.network.empty())),
      m_findPython(findPython ? std::move(findPython) : PythonFinder(tools::dev::PythonEnvironment::basePython)) {}

std::vector<std::string> SkillTool::resolve(const std::vector<std::string>& entries,
                                            const ToolInput& input,
                                            const ToolExecutionContext& context) const {
    constexpr std::string_view inputPrefix = "$input.";
    std::vector<std::string> contributed;
    for (const std::string& entry : entries) {
        if (!entry.starts_with(inputPrefix)) {
            contributed.push_back(entry);
            continue;
        }
        const JSONValue* value = input.arguments.find(std::string_view(entry).substr(inputPrefix.size()));
        if (!value) continue;
        if (const std::string* text = value->asString()) {
            contributed.push_back(*text);
        } else if (const JSONValue::Array* array = value->asArray()) {
            for (const JSONValue& element : *array) {
                if (const std::string* text = element.asString()) contributed.push_back(*text);
            }
        }
    }
    const PathResolver& resolver = PathResolver::shared();
    std::vector<std::string> paths;
    for (const std::string& path : contributed) {
        paths.push_back(resolver.canonical(path, context.workingDirectory));
    }
    return paths;
}

ToolRequirements SkillTool::requirements(const ToolInput& input,
                                         const ToolExecutionContext& context) const {
    const SkillManifest& skill = m_package.manifest;
    std::vector<std::string> reads = resolve(skill.permissions.fileRead, input, context);
    std::vector<std::string> writes = resolve(skill.permissions.fileWrite, input, context);
    ToolRequirements requirements;
    requirements.capabilities.push_back(Capability::Skill{skill.id});
    requirements.capabilities.push_back(Capability::ScriptRuntime{skill.runtime});
    for (const std::string& path : reads) requirements.capabilities.push_back(Capability::FileRead{path});
    for (const std::string& path : writes) requirements.capabilities.push_back(Capability::FileWrite{path});
    for (const std::string& host : skill.permissions.network) {
        requirements.capabilities.push_back(Capability::Network{unicode::lowercased(host)});
    }
    requirements.tier = skill.tier();
    const PathResolver& resolver = PathResolver::shared();
    auto shown = [&](const std::vector<std::string>& paths) {
        std::vector<std::string> display;
        for (const std::string& path : paths) display.push_back(resolver.display(path));
        return joined(display, ", ");
    };
    std::vector<std::string> parts{"Run skill " + skill.name + " " + skill.version};
    if (!reads.empty()) parts.push_back("reading " + shown(reads));
    if (!writes.empty()) parts.push_back("writing " + shown(writes));
    if (!skill.permissions.network.empty()) {
        parts.push_back("contacting " + joined(skill.permissions.network, ", "));
    }
    requirements.summary = joined(parts, ", ");
    return requirements;
}

std::string SkillTool::interpreter() const {
    const std::string& runtime = m_package.manifest.runtime;
    if (runtime == "python") {
        std::optional<std::string> python = m_findPython();
        if (!python) throw ToolError::unsupported("No python3 interpreter was found on this computer.");
        return *python;
    }
    if (runtime == "bash") return "/bin/bash";
    throw ToolError::unsupported("Runtime " + runtime + " is not supported.");
}

ToolResult SkillTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const SkillManifest& skill = m_package.manifest;
    const std::string program = interpreter();
    if (SkillPackage::load(m_package.directory).digest != m_package.digest) {
        throw ToolError::permissionDenied("Skill " + skill.id +
                                          " changed on disk since it was installed; it was not run.");
    }
    std::vector<std::string> writes = resolve(skill.permissions.fileWrite, input, context);
    std::vector<std::string> reads = resolve(skill.permissions.fileRead, input, context);

    std::error_code ignored;
    fs::create_directories(context.artifactsDirectory, ignored);
    const std::string artifacts =
        PathResolver::resolveSymlinks(fs::absolute(context.artifactsDirectory).lexically_normal().string());
    const std::string packageFolder =
        PathResolver::resolveSymlinks(fs::absolute(m_package.directory).lexically_normal().string());

    std::vector<std::string> writeRoots{artifacts};
    writeRoots.insert(writeRoots.end(), writes.begin(), writes.end());
    MadeWriteRoots made(writes);
    tools::SandboxProfile profile(writeRoots, m_networkAllowed);
    std::vector<std::string> readRoots{packageFolder, artifacts};
    readRoots.insert(readRoots.end(), reads.begin(), reads.end());
    profile.readRoots = std::move(readRoots);
    // The skills folder is protected, and its mask would hide the package too:
    // this one package is opened again, and never a folder outside the store.
    if (liesInSkillsFolder(packageFolder)) profile.exposedRoots = {packageFolder};

    const std::string entry = (fs::path(packageFolder) / skill.entry).string();
    tools::ProcessSpec spec;
    spec.executable = program;
    spec.arguments = skill.runtime == "python" ? std::vector<std::string>{"-I", "-B", entry}
                                               : std::vector<std::string>{"--noprofile", "--norc", entry};
    spec.environment = {{"TARQ_SKILL_ID", skill.id}, {"TARQ_ARTIFACTS_DIR", artifacts}};
    spec.workingDirectory =
        PathResolver::resolveSymlinks(fs::absolute(context.workingDirectory).lexically_normal().string());
    const double limit = std::min(skill.timeoutSeconds, context.timeoutSeconds);
    spec.timeoutSeconds = limit;
    spec.maxOutputBytes = kOutputCap;
    spec.stdin = input.arguments.serialized(false);
    spec.confinement = std::move(profile);
    spec.killGraceSeconds = 2;
    spec.onOutput = [&context](tools::ProcessOutputStream stream, const std::string& chunk) {
        context.progress(ToolProgress{stream == tools::ProcessOutputStream::stdout
                                          ? ToolProgress::Stream::stdout
                                          : ToolProgress::Stream::stderr,
                                      chunk});
    };

    tools::ProcessOutput output = m_runner.run(spec, context.stop);
    switch (output.termination) {
    case tools::ProcessOutput::Termination::canceled:
    case tools::ProcessOutput::Termination::killed: throw ToolError::canceled();
    case tools::ProcessOutput::Termination::timedOut: throw ToolError::timeout(limit);
    case tools::ProcessOutput::Termination::exited: break;
    }
    if (output.exitCode != 0) {
        throw ToolError::processFailed(output.exitCode,
                                       lastCharacters(output.stderrText(), kStderrTailCharacters));
    }
    std::optional<JSONValue> object = resultObject(output.stdoutText());
    if (!object) {
        throw ToolError::internalError("Skill " + skill.id + " did not print a JSON object on stdout.");
    }
    ToolResult result = ToolResult::success(std::move(*object),
                                            fmt::format("Skill {} finished in {} ms", skill.id, output.durationMs));
    result.untrusted = true;
    return result;
}

} // namespace tarq::skills
