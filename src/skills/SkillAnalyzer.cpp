#include "skills/SkillAnalyzer.h"

#include "skills/SkillFiles.h"

#include "core/Regex.h"
#include "core/Unicode.h"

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

bool SkillAnalyzer::hasBlocker(const std::vector<SkillFinding>& findings) {
    for (const SkillFinding& finding : findings) {
        if (finding.severity == Severity::blocker) return true;
    }
    return false;
}

} // namespace tarq::skills
