#include "tools/dev/Git.h"

#include "tools/ProcessRunner.h"
#include "tools/SandboxProfile.h"
#include "tools/ToolSupport.h"
#include "tools/dev/DevToolSupport.h"

#include "core/PathResolver.h"
#include "core/Regex.h"
#include "core/ToolError.h"

#include <algorithm>
#include <charconv>

namespace tarq::tools::dev {

namespace {

// Splits at spaces into at most `limit` parts, the last holding the rest;
// empty parts between spaces are dropped.
std::vector<std::string_view> splitFields(std::string_view text, std::size_t limit) {
    std::vector<std::string_view> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        if (parts.size() + 1 == limit) {
            parts.push_back(text.substr(at));
            break;
        }
        const auto space = text.find(' ', at);
        parts.push_back(text.substr(at, space == std::string_view::npos ? std::string_view::npos : space - at));
        if (space == std::string_view::npos)
            break;
        at = space + 1;
    }
    return parts;
}

JSONValue statusName(char letter) {
    switch (letter) {
    case 'M':
        return "modified";
    case 'T':
        return "typeChanged";
    case 'A':
        return "added";
    case 'D':
        return "deleted";
    case 'R':
        return "renamed";
    case 'C':
        return "copied";
    case 'U':
        return "unmerged";
    default:
        return std::string(1, letter);
    }
}

std::int64_t countOf(std::string_view digits) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc() || end != digits.data() + digits.size())
        return 0;
    return value;
}

bool mentions(const ProcessOutput& output, std::string_view phrase) {
    return output.stderrText().find(phrase) != std::string::npos;
}

} // namespace

const std::vector<std::string>& Git::leadingArguments() {
    static const std::vector<std::string> arguments{
        "-c", "core.fsmonitor=false", "-c", "core.quotepath=false", "-c", "color.ui=false"};
    return arguments;
}

const std::vector<std::string>& Git::readingArguments() {
    static const std::vector<std::string> arguments{"-c", "core.hooksPath=/dev/null", "-c",
                                                    "log.showSignature=false"};
    return arguments;
}

std::map<std::string, std::string> Git::filterOverrides(std::string_view listing) {
    constexpr std::string_view prefix = "filter.";
    std::vector<std::string> drivers;
    for (const auto record : splitKeepingEmpty(listing, '\0')) {
        // "filter.<driver>.<variable>\n<value>"; a driver's name may hold dots.
        const auto key = record.substr(0, record.find('\n'));
        const auto dot = key.rfind('.');
        if (!key.starts_with(prefix) || dot < prefix.size())
            continue;
        std::string driver(key.substr(prefix.size(), dot - prefix.size()));
        if (std::ranges::find(drivers, driver) == drivers.end())
            drivers.push_back(std::move(driver));
    }
    static constexpr std::pair<std::string_view, std::string_view> kSwitchedOff[] = {
        {"clean", ""}, {"smudge", ""}, {"process", ""}, {"required", "false"}};
    std::map<std::string, std::string> variables;
    std::size_t count = 0;
    for (const auto& driver : drivers) {
        for (const auto& [variable, value] : kSwitchedOff) {
            const auto index = std::to_string(count++);
            variables["GIT_CONFIG_KEY_" + index] = "filter." + driver + "." + std::string(variable);
            variables["GIT_CONFIG_VALUE_" + index] = std::string(value);
        }
    }
    if (count > 0)
        variables["GIT_CONFIG_COUNT"] = std::to_string(count);
    return variables;
}

std::map<std::string, std::string> Git::environment(bool writes) {
    std::map<std::string, std::string> variables{
        {"GIT_TERMINAL_PROMPT", "0"}, {"LC_ALL", "C"},
        {"GIT_PAGER", "cat"},         {"PAGER", "cat"},
        {"GIT_ASKPASS", "/usr/bin/false"}, {"SSH_ASKPASS", "/usr/bin/false"},
    };
    if (!writes)
        variables.emplace("GIT_OPTIONAL_LOCKS", "0");
    return variables;
}

ProcessSpec Git::spec(const std::string& repo, const std::vector<std::string>& arguments,
                      const ToolExecutionContext& context,
                      const std::vector<std::string>& writeRoots, std::int64_t maxBytes) {
    auto list = leadingArguments();
    list.push_back("-C");
    list.push_back(repo);
    list.insert(list.end(), arguments.begin(), arguments.end());
    return ProcessSpec{
        .executable = std::string(executable),
        .arguments = std::move(list),
        .environment = environment(!writeRoots.empty()),
        .workingDirectory = repo,
        .timeoutSeconds = context.timeoutSeconds,
        .maxOutputBytes = maxBytes,
        .confinement = SandboxProfile(writeRoots, false),
        .killGraceSeconds = 2,
    };
}

ProcessOutput Git::unchecked(const std::string& repo, const std::vector<std::string>& arguments,
                             const ToolExecutionContext& context, ProcessRunner& runner,
                             const std::vector<std::string>& writeRoots, std::int64_t maxBytes) {
    ToolSupport::requireDirectory(repo);
    auto command = spec(repo, arguments, context, writeRoots, maxBytes);
    if (writeRoots.empty()) {
        command.arguments.insert(command.arguments.begin() +
                                     static_cast<std::ptrdiff_t>(leadingArguments().size()),
                                 readingArguments().begin(), readingArguments().end());
        // Attributes in the work tree choose the drivers, so every one the
        // configuration defines is switched off; `git config` starts none itself.
        auto listing = runner.run(
            spec(repo, {"config", "-z", "--get-regexp", "^filter\\."}, context, {}, outputCap),
            context.stop);
        listing.throwIfInterrupted(context.timeoutSeconds);
        command.environment.merge(filterOverrides(listing.stdoutText()));
    }
    auto output = runner.run(command, context.stop);
    output.throwIfInterrupted(context.timeoutSeconds);
    return output;
}

ProcessOutput Git::checked(const std::string& repo, const std::vector<std::string>& arguments,
                           const ToolExecutionContext& context, ProcessRunner& runner,
                           const std::vector<std::string>& writeRoots, std::int64_t maxBytes) {
    auto output = unchecked(repo, arguments, context, runner, writeRoots, maxBytes);
    if (output.exitCode == 0)
        return output;
    if (mentions(output, "not a git repository"))
        throw ToolError::invalidInput(display(repo) + " is not a git repository");
    throw ToolError::processFailed(output.exitCode, output.stderrText());
}

void Git::checkRef(std::string_view text, std::string_view what) {
    static const Regex pattern = Regex::compile("^[A-Za-z0-9_][A-Za-z0-9_./@^~{}:+-]*$").value();
    const auto matches = pattern.search(text);
    if (text.size() > 250 || !matches || !*matches)
        throw ToolError::invalidInput(std::string(what) + " is not a valid git revision or name");
}

JSONValue::Object Git::parseStatus(std::string_view listing) {
    std::vector<std::string_view> records;
    for (std::size_t at = 0; at <= listing.size();) {
        const auto nul = listing.find('\0', at);
        const auto record = listing.substr(at, nul == std::string_view::npos ? std::string_view::npos : nul - at);
        if (!record.empty())
            records.push_back(record);
        if (nul == std::string_view::npos)
            break;
        at = nul + 1;
    }
    JSONValue branch, oid, upstream;
    std::int64_t ahead = 0, behind = 0;
    JSONValue::Array staged, unstaged, untracked, conflicted;
    for (std::size_t index = 0; index < records.size();) {
        const auto record = records[index++];
        const auto kind = record.substr(0, 2);
        if (kind == "# ") {
            const auto parts = splitFields(record, 3);
            if (parts.size() != 3)
                continue;
            const auto key = parts[1];
            const auto value = parts[2];
            if (key == "branch.oid") {
                oid = value == "(initial)" ? JSONValue() : JSONValue(value);
            } else if (key == "branch.head") {
                branch = value == "(detached)" ? JSONValue() : JSONValue(value);
            } else if (key == "branch.upstream") {
                upstream = JSONValue(value);
            } else if (key == "branch.ab") {
                for (const auto part : splitFields(value, std::string_view::npos)) {
                    if (part.starts_with('+'))
                        ahead = countOf(part.substr(1));
                    else if (part.starts_with('-'))
                        behind = countOf(part.substr(1));
                }
            }
        } else if (kind == "1 " || kind == "2 ") {
            const std::size_t fields = kind == "1 " ? 9 : 10;
            const auto parts = splitFields(record, fields);
            if (parts.size() != fields)
                continue;
            std::optional<std::string_view> original;
            if (kind == "2 " && index < records.size())
                original = records[index++];
            const auto code = parts[1];
            if (code.size() != 2)
                continue;
            const auto path = JSONValue(parts.back());
            if (code[0] != '.') {
                auto entry = JSONValue::object({{"path", path}, {"status", statusName(code[0])}});
                if (original)
                    entry.set("originalPath", *original);
                staged.push_back(std::move(entry));
            }
            if (code[1] != '.')
                unstaged.push_back(JSONValue::object({{"path", path}, {"status", statusName(code[1])}}));
        } else if (kind == "u ") {
            const auto parts = splitFields(record, 11);
            if (parts.size() != 11)
                continue;
            conflicted.push_back(JSONValue::object({{"path", parts[10]}, {"status", parts[1]}}));
        } else if (kind == "? ") {
            untracked.emplace_back(record.substr(2));
        }
    }
    const bool clean = staged.empty() && unstaged.empty() && untracked.empty() && conflicted.empty();
    return JSONValue::Object{
        {"branch", branch},
        {"oid", oid},
        {"upstream", upstream},
        {"ahead", ahead},
        {"behind", behind},
        {"clean", clean},
        {"staged", JSONValue(std::move(staged))},
        {"unstaged", JSONValue(std::move(unstaged))},
        {"untracked", JSONValue(std::move(untracked))},
        {"conflicted", JSONValue(std::move(conflicted))},
    };
}

const JSONSchema& Git::repoPath() {
    static const JSONSchema schema =
        JSONSchema::string("Repository directory (default: the run's working directory).");
    return schema;
}

std::string Git::repository(const ToolInput& input, const ToolExecutionContext& context) {
    if (const auto path = input.optionalString("path"))
        return PathResolver::shared().canonical(*path, context.workingDirectory);
    return PathResolver::resolveSymlinks(context.workingDirectory);
}

std::vector<std::string> Git::diffArguments(const ToolInput& input, const std::string& repo,
                                            std::vector<std::string> base) {
    const bool staged = input.boolean("staged", false);
    if (staged)
        base.emplace_back("--staged");
    if (const auto range = input.optionalString("range")) {
        if (staged)
            throw ToolError::invalidInput("give staged or range, not both");
        checkRef(*range, "range");
        base.push_back(*range);
    }
    std::vector<std::string> paths;
    for (const auto& path : input.strings("paths"))
        paths.push_back(PathResolver::shared().canonical(path, repo));
    for (const auto& path : paths) {
        if (path != repo && !path.starts_with(repo + "/"))
            throw ToolError::invalidInput(display(path) + " is outside the repository");
    }
    if (!paths.empty()) {
        base.emplace_back("--");
        base.insert(base.end(), paths.begin(), paths.end());
    }
    return base;
}

std::string Git::display(const std::string& repo) {
    return PathResolver::shared().display(repo);
}

} // namespace tarq::tools::dev
