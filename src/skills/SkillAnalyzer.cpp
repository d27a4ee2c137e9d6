#include "skills/SkillAnalyzer.h"

#include "skills/SkillFiles.h"

#include "core/Regex.h"
#include "core/Unicode.h"
#include "tools/ProcessRunner.h"
#include "tools/ProcessSpec.h"
#include "tools/SandboxProfile.h"
#include "tools/dev/PythonEnvironment.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <string_view>

namespace tarq::skills {

namespace {

using Severity = SkillFinding::Severity;

struct LineRule {
    bool onlyWithoutHosts;
    Severity severity;
    const char* message;
    Regex pattern;
};

Regex compiled(std::string_view pattern) {
    auto regex = Regex::compile(pattern);
    if (!regex) throw std::logic_error("analyzer pattern does not compile: " + regex.error().message);
    return *regex;
}

const std::array<LineRule, 10>& lineRules() {
    static const std::array<LineRule, 10> rules{{
        {true, Severity::blocker, "uses the network but the manifest declares no network host",
         compiled(R"(\b(urllib|requests|httpx|aiohttp|http\.client|socket|ftplib|smtplib|websocket)\b)")},
        {true, Severity::blocker, "calls a network program but the manifest declares no network host",
         compiled(R"(\b(curl|wget|nc|ncat|ssh|scp|rsync|telnet)\s)")},
        {true, Severity::warning, "contains a URL", compiled(R"(https?://)")},
        {false, Severity::blocker, "asks for elevated privileges, which skills never get",
         compiled(R"(\bsudo\b|\bsu\s+-|\bdoas\b)")},
        {false, Severity::blocker, "refers to a credential store",
         compiled(R"(\.ssh\b|\.aws\b|\.gnupg\b|Keychains?\b|security\s+find-|\.netrc|TCC\.db)")},
        {false, Severity::warning,
         "builds or decodes code at run time, which hides behaviour from review",
         compiled(R"(\b(eval|exec)\s*\(|\bcompile\s*\(|__import__\s*\(|base64\.b64decode|marshal\.loads|pickle\.loads)")},
        {false, Severity::warning, "starts other programs",
         compiled(R"(\b(subprocess|os\.system|os\.popen|os\.exec\w*|pty\.spawn)\b)")},
        {false, Severity::blocker,
         "controls applications or system services, which a skill cannot declare",
         compiled(R"(\bosascript\b|\bAppleScript\b|\bopen\s+-a\b|\blaunchctl\b|\bdefaults\s+write\b|\bcrontab\b)")},
        {false, Severity::info,
         "reads environment variables (the skill runs with a minimal environment)",
         compiled(R"(\bos\.environ\b|\bprintenv\b|\benv\b\s*$)")},
        {false, Severity::warning, "deletes files",
         compiled(R"(\brm\s+-[a-zA-Z]*[rf]|shutil\.rmtree|os\.remove|os\.unlink)")},
    }};
    return rules;
}

const Regex& writePattern() {
    static const Regex pattern = compiled(
        R"(open\s*\([^)]*['"][wax]b?\+?['"]|>\s*[\w$"'/~]|\.write_text\(|\.write_bytes\(|\bmkdir\b|\btouch\b)");
    return pattern;
}

// A search that gives up on hostile text counts as a match: the review should
// look at such a line rather than have it pass unseen.
bool matches(const Regex& pattern, std::string_view line) {
    return pattern.search(line).value_or(true);
}

bool isComment(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t");
    if (first == std::string_view::npos) return false;
    std::string_view rest = line.substr(first);
    return rest.starts_with('#') && !rest.starts_with("#!");
}

constexpr std::size_t kLargeFileBytes = 400'000;
constexpr std::size_t kLongLineCharacters = 2000;

bool isLongLine(std::string_view line) {
    // A line of at most that many bytes cannot hold more characters.
    return line.size() > kLongLineCharacters && unicode::graphemeCount(line) > kLongLineCharacters;
}

// Reads {path: text} on standard input and prints [path, line, message] for
// each text that does not parse. ast.parse only builds the tree: nothing of
// the skill runs.
constexpr std::string_view kParseScript = R"py(import ast, json, sys
for path, text in json.load(sys.stdin).items():
    try:
        ast.parse(text, path)
    except SyntaxError as error:
        print(json.dumps([path, error.lineno or 0, str(error.msg).splitlines()[0]]))
    except (ValueError, MemoryError, RecursionError):
        pass
)py";

bool isPythonSource(const SkillPackage& package, std::string_view path) {
    return path.ends_with(".py") ||
           (package.manifest.runtime == "python" && path == package.manifest.entry);
}

// The Python sources of the package that python3 cannot parse, as blockers.
std::vector<SkillFinding> syntaxErrors(const SkillPackage& package, tools::ProcessRunner& runner,
                                       std::stop_token stop) {
    JSONValue::Object sources;
    for (const std::string& path : SkillPackage::files(package.directory)) {
        if (!isPythonSource(package, path)) continue;
        std::optional<std::string> text = files::readRegularFile(package.directory / path);
        if (text && unicode::isValidUTF8(*text)) sources.emplace(path, std::move(*text));
    }
    const std::optional<std::string> python = tools::dev::PythonEnvironment::basePython();
    if (sources.empty() || !python) return {};

    files::Scratch scratch("tarq-skill-parse-");
    tools::SandboxProfile profile({}, false);
    profile.readRoots = std::vector<std::string>{};
    tools::ProcessSpec spec;
    spec.executable = *python;
    spec.arguments = {"-I", "-B", "-S", "-c", std::string(kParseScript)};
    spec.workingDirectory = scratch.path();
    spec.timeoutSeconds = 20;
    spec.maxOutputBytes = 200'000;
    spec.stdin = JSONValue(std::move(sources)).serialized(false);
    spec.confinement = std::move(profile);
    spec.killGraceSeconds = 1;
    const tools::ProcessOutput output = runner.run(spec, stop);
    if (output.termination != tools::ProcessOutput::Termination::exited || output.exitCode != 0)
        return {};

    std::vector<SkillFinding> findings;
    const std::string printed = output.stdoutText();
    std::string_view text = printed;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const JSONValue error = JSONValue::parse(text.substr(0, end));
        const JSONValue::Array* parts = error.asArray();
        if (parts && parts->size() == 3 && (*parts)[0].isString() && (*parts)[1].isInt() &&
            (*parts)[2].isString())
            findings.push_back(SkillFinding{Severity::blocker, *(*parts)[0].asString(),
                                            std::max<std::int64_t>(0, *(*parts)[1].intValue()),
                                            "is not valid Python: " + *(*parts)[2].asString()});
        text.remove_prefix(std::min(end + 1, text.size()));
    }
    return findings;
}

} // namespace

std::string SkillFinding::severityText(Severity severity) {
    switch (severity) {
    case Severity::info: return "info";
    case Severity::warning: return "warning";
    case Severity::blocker: return "blocker";
    }
    std::unreachable();
}

JSONValue SkillFinding::toJSON() const {
    return JSONValue::object(
        {{"severity", severityText(severity)}, {"file", file}, {"line", line}, {"message", message}});
}

SkillFinding SkillFinding::fromJSON(const JSONValue& json) {
    auto text = [&](std::string_view key) {
        const JSONValue* value = json.find(key);
        if (!value || !value->isString()) {
            throw std::runtime_error("finding member " + std::string(key) + " is not a string");
        }
        return *value->asString();
    };
    SkillFinding finding;
    std::string severity = text("severity");
    if (severity == "info") finding.severity = Severity::info;
    else if (severity == "warning") finding.severity = Severity::warning;
    else if (severity == "blocker") finding.severity = Severity::blocker;
    else throw std::runtime_error("unknown finding severity " + severity);
    finding.file = text("file");
    const JSONValue* line = json.find("line");
    if (!line || !line->isInt()) throw std::runtime_error("finding member line is not an integer");
    finding.line = *line->intValue();
    finding.message = text("message");
    return finding;
}

std::vector<SkillFinding> SkillAnalyzer::analyze(const SkillPackage& package) {
    std::vector<std::string> paths;
    try {
        paths = SkillPackage::files(package.directory);
    } catch (const std::exception&) {
        return {};
    }
    const bool hostsDeclared = !package.manifest.permissions.network.empty();
    const bool writesDeclared = !package.manifest.permissions.fileWrite.empty();
    std::vector<SkillFinding> findings;
    for (const std::string& path : paths) {
        std::optional<std::string> bytes = files::readRegularFile(package.directory / path);
        if (!bytes) continue;
        auto add = [&](Severity severity, std::int64_t line, std::string message) {
            findings.push_back(SkillFinding{severity, path, line, std::move(message)});
        };
        if (!unicode::isValidUTF8(*bytes)) {
            add(Severity::blocker, 0, "is not text; binary content cannot be reviewed");
            continue;
        }
        if (bytes->size() > kLargeFileBytes) {
            add(Severity::warning, 0,
                "is very large for a skill (" + std::to_string(bytes->size()) + " bytes)");
        }
        std::string_view text = *bytes;
        std::int64_t number = 0;
        std::size_t start = 0;
        while (true) {
            std::size_t end = text.find('\n', start);
            std::string_view line = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
            ++number;
            if (!isComment(line)) {
                if (isLongLine(line)) add(Severity::warning, number, "has a very long line, which can hide content");
                for (const LineRule& rule : lineRules()) {
                    if (rule.onlyWithoutHosts && hostsDeclared) continue;
                    if (matches(rule.pattern, line)) add(rule.severity, number, rule.message);
                }
                if (!writesDeclared && matches(writePattern(), line)) {
                    add(Severity::warning, number,
                        "appears to write files but the manifest declares no write location "
                        "(writes will be denied at run time)");
                }
            }
            if (end == std::string_view::npos) break;
            start = end + 1;
        }
    }
    return findings;
}

std::vector<SkillFinding> SkillAnalyzer::analyze(const SkillPackage& package,
                                                 tools::ProcessRunner& runner,
                                                 std::stop_token stop) {
    std::vector<SkillFinding> findings = analyze(package);
    std::vector<SkillFinding> errors;
    try {
        errors = syntaxErrors(package, runner, stop);
    } catch (const std::exception&) {
        // No confinement here, a start that failed, output that is not ours:
        // the review keeps the patterns' findings.
    }
    for (SkillFinding& error : errors) {
        const auto before = std::ranges::find_if(findings, [&](const SkillFinding& finding) {
            return finding.file > error.file || (finding.file == error.file && finding.line >= error.line);
        });
        findings.insert(before, std::move(error));
    }
    return findings;
}

bool SkillAnalyzer::hasBlocker(const std::vector<SkillFinding>& findings) {
    for (const SkillFinding& finding : findings) {
        if (finding.severity == Severity::blocker) return true;
    }
    return false;
}

} // namespace tarq::skills
