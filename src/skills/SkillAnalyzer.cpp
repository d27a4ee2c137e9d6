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
#include <filesystem>
#include <set>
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

// Reads {path: text} on standard input and prints one line for each text:
// [path] when it parses, [path, line, message] when it does not, and
// [path, 0, null] when its tree does not fit in the address space the script
// gives itself (argv[1] bytes) before it reads anything, or is nested past
// what the parser can follow. ast.parse only builds the tree: nothing of the
// skill runs. A text without its line was not checked.
constexpr std::string_view kParseScript = R"py(import ast, json, resource, sys
bound = int(sys.argv[1])
resource.setrlimit(resource.RLIMIT_AS, (bound, bound))
def first(text):
    return (str(text).splitlines() or [""])[0]
for path, text in json.load(sys.stdin).items():
    try:
        ast.parse(text, path)
        print(json.dumps([path]))
    except SyntaxError as error:
        print(json.dumps([path, error.lineno or 0, first(error.msg)]))
    except ValueError as error:
        print(json.dumps([path, 0, first(error)]))
    except (MemoryError, RecursionError):
        print(json.dumps([path, 0, None]))
)py";

bool isPythonSource(const SkillPackage& package, std::string_view path) {
    return path.ends_with(".py") ||
           (package.manifest.runtime == "python" && path == package.manifest.entry);
}

struct PythonSources {
    JSONValue::Object texts;
    std::vector<SkillFinding> refused; // over a bound, as blockers at line 0
    std::set<std::string> refusedPaths;
};

// The Python sources within the bounds, read one by one; a larger one is
// refused without being read whole.
PythonSources pythonSources(const SkillPackage& package, const std::vector<std::string>& paths,
                            const SkillParseBounds& bounds) {
    PythonSources sources;
    std::uintmax_t total = 0;
    const auto refuse = [&](const std::string& path, std::string message) {
        sources.refused.push_back(SkillFinding{Severity::blocker, path, 0, std::move(message)});
        sources.refusedPaths.insert(path);
    };
    for (const std::string& path : paths) {
        if (!isPythonSource(package, path)) continue;
        const std::filesystem::path file = package.directory / path;
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::symlink_status(file, error)))
            continue;
        std::uintmax_t size = std::filesystem::file_size(file, error);
        if (error)
            continue;
        std::optional<std::string> text;
        if (size <= bounds.sourceBytes) {
            text = files::readRegularFile(file);
            // It may have grown since it was measured.
            if (text)
                size = text->size();
        }
        if (size > bounds.sourceBytes) {
            refuse(path, "is too large to check as Python (" + std::to_string(size) +
                             " bytes; a source may have at most " +
                             std::to_string(bounds.sourceBytes) + ")");
            continue;
        }
        if (total + size > bounds.totalBytes) {
            refuse(path, "is not checked as Python: the package's Python sources together pass " +
                             std::to_string(bounds.totalBytes) + " bytes");
            continue;
        }
        if (!text || !unicode::isValidUTF8(*text))
            continue;
        total += size;
        sources.texts.emplace(path, std::move(*text));
    }
    return sources;
}

constexpr std::int64_t kCheckSeconds = 20;

// Why the child gave no verdict on the sources it did not answer for.
std::string unfinishedCheck(const tools::ProcessOutput& output) {
    switch (output.termination) {
    case tools::ProcessOutput::Termination::timedOut:
        return "the check did not end within " + std::to_string(kCheckSeconds) + " seconds";
    case tools::ProcessOutput::Termination::canceled:
        return "the check was stopped";
    case tools::ProcessOutput::Termination::killed:
    case tools::ProcessOutput::Termination::exited:
        break;
    }
    if (output.signal)
        return "the check ended on signal " + std::to_string(*output.signal);
    if (output.exitCode != 0)
        return "the check ended with status " + std::to_string(output.exitCode);
    return "the check gave no answer for it";
}

// What python3 says of each source: a blocker for one that does not parse,
// and one for each source it could not check, saying why; only a source the
// check answered for as parsed gives nothing.
std::vector<SkillFinding> syntaxErrors(JSONValue::Object sources, tools::ProcessRunner& runner,
                                       const SkillParseBounds& bounds, std::stop_token stop) {
    if (sources.empty())
        return {};
    std::set<std::string> unanswered;
    for (const auto& [path, text] : sources)
        unanswered.insert(path);
    const auto notChecked = [&](const std::string& why) {
        std::vector<SkillFinding> findings;
        for (const std::string& path : unanswered)
            findings.push_back(
                SkillFinding{Severity::blocker, path, 0, "is not checked as Python: " + why});
        return findings;
    };
    const std::optional<std::string> python = tools::dev::PythonEnvironment::basePython();
    if (!python)
        return notChecked("python3 is not installed");

    tools::ProcessOutput output;
    try {
        files::Scratch scratch("tarq-skill-parse-");
        tools::SandboxProfile profile({}, false);
        profile.readRoots = std::vector<std::string>{};
        tools::ProcessSpec spec;
        spec.executable = *python;
        spec.arguments = {"-I",
                          "-B",
                          "-S",
                          "-c",
                          std::string(kParseScript),
                          std::to_string(bounds.childAddressSpaceBytes)};
        spec.workingDirectory = scratch.path();
        spec.timeoutSeconds = kCheckSeconds;
        spec.maxOutputBytes = 200'000;
        spec.stdin = JSONValue(std::move(sources)).serialized(false);
        spec.confinement = std::move(profile);
        spec.killGraceSeconds = 1;
        output = runner.run(spec, stop);
    } catch (const std::exception& error) {
        if (stop.stop_requested())
            return notChecked("the check was stopped");
        // No confinement here, or a start that failed.
        return notChecked("the check could not start (" + std::string(error.what()) + ")");
    }

    std::vector<SkillFinding> findings;
    const std::string printed = output.stdoutText();
    std::string_view text = printed;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        JSONValue answer;
        try {
            answer = JSONValue::parse(text.substr(0, end));
        } catch (const std::exception&) {
            // A line cut short by the output's bound: its source stays unanswered.
        }
        text.remove_prefix(std::min(end + 1, text.size()));
        const JSONValue::Array* parts = answer.asArray();
        if (!parts || parts->empty() || !(*parts)[0].isString())
            continue;
        const std::string& file = *(*parts)[0].asString();
        if (!unanswered.contains(file))
            continue;
        if (parts->size() == 1) {
            unanswered.erase(file);
        } else if (parts->size() == 3 && (*parts)[1].isInt()) {
            const std::int64_t line = std::max<std::int64_t>(0, *(*parts)[1].intValue());
            if (const std::string* said = (*parts)[2].asString()) {
                findings.push_back(SkillFinding{
                    Severity::blocker, file, line,
                    said->empty() ? "is not valid Python" : "is not valid Python: " + *said});
                unanswered.erase(file);
            } else if ((*parts)[2].isNull()) {
                findings.push_back(SkillFinding{Severity::blocker, file, 0,
                                                "is too large or too deeply built to check as "
                                                "Python within the memory the check allows"});
                unanswered.erase(file);
            }
        }
    }
    std::vector<SkillFinding> unchecked = notChecked(unfinishedCheck(output));
    findings.insert(findings.end(), std::make_move_iterator(unchecked.begin()),
                    std::make_move_iterator(unchecked.end()));
    return findings;
}

// Into `findings` (files in path order), each before the first finding of its
// file at or after its line.
void insertByPlace(std::vector<SkillFinding>& findings, std::vector<SkillFinding> added) {
    for (SkillFinding& finding : added) {
        const auto before = std::ranges::find_if(findings, [&](const SkillFinding& present) {
            return present.file > finding.file ||
                   (present.file == finding.file && present.line >= finding.line);
        });
        findings.insert(before, std::move(finding));
    }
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
    return lineFindings(package, paths);
}

std::vector<SkillFinding> SkillAnalyzer::lineFindings(const SkillPackage& package,
                                                      const std::vector<std::string>& paths) {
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
                                                 tools::ProcessRunner& runner, std::stop_token stop,
                                                 const SkillParseBounds& bounds) {
    std::vector<std::string> paths;
    try {
        paths = SkillPackage::files(package.directory);
    } catch (const std::exception&) {
        return {};
    }
    PythonSources sources = pythonSources(package, paths, bounds);
    // A refused source is not scanned either: that would read it whole, and
    // its blocker already keeps the skill from being installed.
    std::erase_if(paths,
                  [&](const std::string& path) { return sources.refusedPaths.contains(path); });
    std::vector<SkillFinding> findings = lineFindings(package, paths);
    insertByPlace(findings, std::move(sources.refused));
    insertByPlace(findings, syntaxErrors(std::move(sources.texts), runner, bounds, stop));
    return findings;
}

bool SkillAnalyzer::hasBlocker(const std::vector<SkillFinding>& findings) {
    for (const SkillFinding& finding : findings) {
        if (finding.severity == Severity::blocker) return true;
    }
    return false;
}

} // namespace tarq::skills
