#include "tools/dev/GitPushTool.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/Git.h"
#include "tools/dev/GitReadTools.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace tarq::tools::dev {

namespace {

std::string trimmed(std::string_view text) {
    return std::string(unicode::trimmedWhitespaceAndNewlines(text));
}

bool exists(const std::string& path) {
    std::error_code error;
    return std::filesystem::exists(path, error);
}

std::string underFolder(const std::string& folder, const std::string& text) {
    return text.starts_with('/') ? text : folder + "/" + text;
}

// The parts of "scheme://[user[:password]@]host[:port][/path]".
struct URLParts {
    std::string scheme;
    std::optional<std::string> user;
    std::optional<std::string> password;
    std::string host;
    std::string portAndPath; // ":port/path…" or "/path…", as written
    std::string path;
};

std::optional<URLParts> parseURL(std::string_view text) {
    const auto separator = text.find("://");
    if (separator == std::string_view::npos || separator == 0)
        return std::nullopt;
    URLParts parts;
    parts.scheme = std::string(text.substr(0, separator));
    const bool schemeIsValid = std::isalpha(static_cast<unsigned char>(parts.scheme[0])) &&
                               std::ranges::all_of(parts.scheme, [](unsigned char c) {
                                   return std::isalnum(c) || c == '+' || c == '-' || c == '.';
                               });
    if (!schemeIsValid)
        return std::nullopt;
    auto rest = text.substr(separator + 3);
    const auto authorityEnd = rest.find_first_of("/?#");
    auto authority = rest.substr(0, authorityEnd);
    const auto tail = authorityEnd == std::string_view::npos ? std::string_view() : rest.substr(authorityEnd);
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        const auto credentials = authority.substr(0, at);
        const auto colon = credentials.find(':');
        parts.user = std::string(credentials.substr(0, colon));
        if (colon != std::string_view::npos)
            parts.password = std::string(credentials.substr(colon + 1));
        authority = authority.substr(at + 1);
    }
    std::string_view port;
    if (authority.starts_with('[')) {
        const auto close = authority.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        parts.host = std::string(authority.substr(1, close - 1));
        port = authority.substr(close + 1);
    } else {
        const auto colon = authority.find(':');
        parts.host = std::string(authority.substr(0, colon));
        port = colon == std::string_view::npos ? std::string_view() : authority.substr(colon);
    }
    if (!port.empty() && (port.front() != ':' ||
                          !std::ranges::all_of(port.substr(1), [](unsigned char c) { return std::isdigit(c); })))
        return std::nullopt;
    parts.portAndPath = std::string(port) + std::string(tail);
    parts.path = std::string(tail.substr(0, tail.find_first_of("?#")));
    return parts;
}

// "name::address" asks git for a remote helper program by that name.
bool namesHelper(std::string_view url) {
    const auto colons = url.find("::");
    if (colons == std::string_view::npos || colons == 0)
        return false;
    const auto name = url.substr(0, colons);
    return std::ranges::all_of(name, [](unsigned char c) {
        return std::isalnum(c) || c == '+' || c == '-' || c == '.' || c == '_';
    });
}

bool isPath(std::string_view text) {
    const auto colon = text.find(':');
    return colon == std::string_view::npos || text.substr(0, colon).find('/') != std::string_view::npos ||
           text.starts_with('/') || text.starts_with('.');
}

std::vector<std::string> pushOptions() {
    return {
        "-c", "core.hooksPath=/dev/null",
        "-c", "core.sshCommand=/usr/bin/ssh -oBatchMode=yes",
        // No credential helper of the repository or the user; prompts are off.
        "-c", "credential.helper=",
        "-c", "push.gpgSign=false",
        // Transports a configuration could name that run programs of their own.
        "-c", "protocol.allow=never",
        "-c", "protocol.https.allow=always",
        "-c", "protocol.ssh.allow=always",
        "-c", "protocol.file.allow=always",
    };
}

std::string plainBranchMessage() { return "branch must be a plain branch name"; }

} // namespace

std::optional<std::string> GitRemoteTarget::transportRefusal(std::string_view url) {
    const auto text = trimmedSpacesAndTabs(url);
    if (namesHelper(text))
        return "it names a remote helper program";
    if (text.find("://") == std::string::npos)
        return std::nullopt;
    const auto parts = parseURL(text);
    if (!parts)
        return std::nullopt;
    const auto scheme = asciiLowercased(parts->scheme);
    if (scheme == "https" || scheme == "ssh" || scheme == "git+ssh" || scheme == "ssh+git" ||
        scheme == "file")
        return std::nullopt;
    return "its transport " + scheme + " is not used for pushes (only https, ssh and local remotes)";
}

std::optional<GitRemoteTarget> GitRemoteTarget::parse(std::string_view url, const std::string& repository) {
    const auto text = trimmedSpacesAndTabs(url);
    if (text.empty() || transportRefusal(text))
        return std::nullopt;
    if (text.find("://") != std::string::npos) {
        const auto parts = parseURL(text);
        if (!parts)
            return std::nullopt;
        if (asciiLowercased(parts->scheme) == "file") {
            if (parts->path.empty())
                return std::nullopt;
            return GitRemoteTarget{Kind::local, PathResolver::resolveSymlinks(parts->path)};
        }
        if (parts->host.empty())
            return std::nullopt;
        return GitRemoteTarget{Kind::host, asciiLowercased(parts->host)};
    }
    if (isPath(text)) {
        try {
            return GitRemoteTarget{Kind::local, PathResolver::shared().canonical(text, repository)};
        } catch (const ToolError&) {
            return std::nullopt;
        }
    }
    const auto before = std::string_view(text).substr(0, text.find(':'));
    std::string host;
    for (std::size_t at = 0; at <= before.size();) {
        const auto sign = before.find('@', at);
        const auto piece = before.substr(at, sign == std::string_view::npos ? std::string_view::npos : sign - at);
        if (!piece.empty())
            host = std::string(piece);
        if (sign == std::string_view::npos)
            break;
        at = sign + 1;
    }
    if (host.empty())
        return std::nullopt;
    return GitRemoteTarget{Kind::host, asciiLowercased(host)};
}

std::string GitRemoteTarget::sanitized(std::string_view url) {
    const auto parts = parseURL(url);
    if (!parts)
        return std::string(url);
    std::string text = parts->scheme + "://";
    const bool keepsUser = !asciiLowercased(parts->scheme).starts_with("http");
    if (parts->user && keepsUser)
        text += *parts->user + "@";
    text += parts->host.find(':') != std::string::npos ? "[" + parts->host + "]" : parts->host;
    return text + parts->portAndPath;
}

std::optional<std::string> configuredRemoteURL(const std::string& repository, std::string_view remote) {
    auto gitFolder = repository + "/.git";
    if (const auto pointer = readTextFile(gitFolder); pointer && pointer->starts_with("gitdir:"))
        gitFolder = underFolder(repository, trimmed(pointer->substr(7)));
    auto common = gitFolder;
    if (const auto commondir = readTextFile(gitFolder + "/commondir"))
        common = underFolder(gitFolder, trimmed(*commondir));
    std::string folder = common;
    if (!exists(common + "/config") && exists(repository + "/config") && exists(repository + "/HEAD"))
        folder = repository;
    const auto config = readTextFile(folder + "/config");
    if (!config)
        return std::nullopt;
    const auto quotedName = "\"" + std::string(remote) + "\"";
    bool inSection = false;
    std::optional<std::string> url, pushURL;
    std::size_t start = 0;
    while (start <= config->size()) {
        const auto end = config->find_first_of("\n\r", start);
        const auto line = trimmedSpacesAndTabs(std::string_view(*config).substr(
            start, end == std::string::npos ? std::string::npos : end - start));
        start = end == std::string::npos ? config->size() + 1 : end + 1;
        if (line.empty())
            continue;
        if (line.starts_with('[')) {
            std::string compact;
            for (const char c : line) {
                if (c != ' ')
                    compact += c;
            }
            inSection = asciiLowercased(compact).starts_with("[remote\"") &&
                        line.find(quotedName) != std::string::npos;
            continue;
        }
        if (!inSection)
            continue;
        const auto equals = line.find('=');
        if (equals == std::string::npos)
            continue;
        const auto key = asciiLowercased(trimmedSpacesAndTabs(line.substr(0, equals)));
        auto value = trimmedSpacesAndTabs(line.substr(equals + 1));
        if (value.size() > 1 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        if (key == "url" && !url)
            url = value;
        else if (key == "pushurl" && !pushURL)
            pushURL = value;
    }
    return pushURL ? pushURL : url;
}

GitPushTool::GitPushTool(ProcessRunner& runner)
    : m_runner(runner) {
    m_manifest = gitManifest(
        "git.push", "Git push",
        "Pushes one branch to a configured remote. This publishes commits outside the computer; "
        "force replaces remote history and is high-risk.",
        JSONSchema::object(
            {
                {"path", Git::repoPath()},
                {"remote", JSONSchema::string("Remote name (default origin).", std::nullopt,
                                              "^[A-Za-z0-9_][A-Za-z0-9._-]{0,99}$")},
                {"branch", JSONSchema::string("Branch to push (default: the current branch).")},
                {"force", JSONSchema::boolean("Replace the remote branch.")},
                {"setUpstream", JSONSchema::boolean()},
                {"timeoutSeconds", Schema::timeout()},
            },
            {}, false),
        openObjectSchema({{"remote", JSONSchema::string()},
                          {"branch", JSONSchema::string()},
                          {"forced", JSONSchema::boolean()},
                          {"output", JSONSchema::string()}},
                         {"remote", "branch", "forced"}),
        600, 262'144);
    m_manifest.sideEffect = SideEffect::external;
    m_manifest.defaultTier = ApprovalTier::consequential;
    m_manifest.supportsDryRun = true;
    m_manifest.idempotent = false;
}

GitPushTool::Plan GitPushTool::plan(const ToolInput& input, const ToolExecutionContext& context) {
    Plan plan;
    plan.repo = Git::repository(input, context);
    plan.remote = input.optionalString("remote").value_or("origin");
    plan.branch = input.optionalString("branch");
    if (plan.branch) {
        Git::checkRef(*plan.branch, "branch");
        const auto& branch = *plan.branch;
        if (branch.find_first_of(":^~") != std::string::npos || branch.find("..") != std::string::npos)
            throw ToolError::invalidInput(plainBranchMessage());
    }
    const auto url = configuredRemoteURL(plan.repo, plan.remote);
    if (!url)
        throw ToolError::invalidInput(Git::display(plan.repo) + " has no remote named " + plan.remote);
    plan.url = *url;
    if (const auto refusal = GitRemoteTarget::transportRefusal(plan.url))
        throw ToolError::unsupported("Remote " + plan.remote + " cannot be pushed to: " + *refusal +
                                     ". Do not retry with another route.");
    const auto target = GitRemoteTarget::parse(plan.url, plan.repo);
    if (!target)
        throw ToolError::invalidInput("Cannot determine where remote " + plan.remote + " points");
    plan.target = *target;
    return plan;
}

ToolRequirements GitPushTool::requirements(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto checked = plan(input, context);
    const bool force = input.boolean("force", false);
    std::vector<Capability> capabilities{Capability::FileRead{checked.repo},
                                         Capability::ExternalSend{"git-push"}};
    if (checked.target.kind == GitRemoteTarget::Kind::host)
        capabilities.emplace_back(Capability::Network{checked.target.value});
    else
        capabilities.emplace_back(Capability::FileWrite{checked.target.value});
    return ToolRequirements{
        .capabilities = std::move(capabilities),
        .tier = force ? ApprovalTier::highRisk : ApprovalTier::consequential,
        .summary = escapedControls(std::string(force ? "Force-push" : "Push") + " " +
                                   checked.branch.value_or("the current branch") + " of " +
                                   Git::display(checked.repo) + " to " + checked.remote + " (" +
                                   GitRemoteTarget::sanitized(checked.url) + ")"),
    };
}

ToolResult GitPushTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto checked = plan(input, context);
    const bool force = input.boolean("force", false);
    std::string branch = checked.branch.value_or("");
    if (branch.empty()) {
        branch = trimmed(Git::unchecked(checked.repo, {"symbolic-ref", "--short", "-q", "HEAD"}, context,
                                        m_runner, {}, Git::outputCap)
                             .stdoutText());
        if (branch.empty())
            throw ToolError::invalidInput("HEAD is detached; give the branch to push");
    }
    const auto effective = Git::checked(checked.repo, {"remote", "get-url", "--push", checked.remote},
                                        context, m_runner, {}, Git::outputCap);
    const auto effectiveText = effective.stdoutText();
    const auto lines = nonEmptyLines(effectiveText);
    const auto actual = lines.empty() ? std::nullopt : GitRemoteTarget::parse(lines.front(), checked.repo);
    if (!actual || *actual != checked.target)
        throw ToolError::permissionDenied(
            "Remote " + checked.remote +
            " is rewritten by git configuration to a different destination than the one that was authorised");
    if (input.dryRun) {
        return ToolResult::simulated(
            JSONValue::object({{"remote", checked.remote},
                               {"branch", branch},
                               {"forced", force},
                               {"url", GitRemoteTarget::sanitized(checked.url)}}),
            std::string("Would ") + (force ? "force-push" : "push") + " " + branch + " to " + checked.remote);
    }
    std::vector<std::string> arguments{"push", "--porcelain"};
    if (force)
        arguments.emplace_back("--force");
    if (input.boolean("setUpstream", false))
        arguments.emplace_back("--set-upstream");
    arguments.push_back(checked.remote);
    arguments.push_back("refs/heads/" + branch + ":refs/heads/" + branch);
    const double timeout = std::min(input.number("timeoutSeconds", 120), context.timeoutSeconds);
    ToolSupport::requireDirectory(checked.repo);
    const bool toFolder = checked.target.kind == GitRemoteTarget::Kind::local;
    auto spec = Git::spec(checked.repo, arguments, context,
                          toFolder ? std::vector<std::string>{checked.target.value, checked.repo}
                                   : std::vector<std::string>{},
                          Git::outputCap);
    auto leading = Git::leadingArguments();
    const auto options = pushOptions();
    leading.insert(leading.end(), options.begin(), options.end());
    spec.arguments.erase(spec.arguments.begin(),
                         spec.arguments.begin() + static_cast<std::ptrdiff_t>(Git::leadingArguments().size()));
    spec.arguments.insert(spec.arguments.begin(), leading.begin(), leading.end());
    spec.timeoutSeconds = timeout;
    if (!toFolder) {
        spec.confinement.reset();
        spec.environment["GIT_OPTIONAL_LOCKS"] = "0";
    }
    const auto output = m_runner.run(spec, context.stop);
    output.throwIfInterrupted(timeout);
    if (output.exitCode != 0) {
        auto failure = output.stderrText();
        if (failure.empty())
            failure = output.stdoutText();
        // libcurl's words for a refused connection count as well as git's.
        const auto mentions = [&](std::string_view phrase) { return failure.find(phrase) != std::string::npos; };
        if (mentions("Could not resolve host") || mentions("Connection") || mentions("timed out") ||
            mentions("Failed to connect") || mentions("Couldn't connect"))
            throw ToolError::network("git push failed: " + unicode::truncatedToGraphemes(failure, 1000), true);
        throw ToolError::processFailed(output.exitCode, failure);
    }
    auto result = ToolResult::success(
        JSONValue::object({{"remote", checked.remote},
                           {"branch", branch},
                           {"forced", force},
                           {"output", truncated(output.stdoutText() + output.stderrText(), 8000).text}}),
        std::string(force ? "Force-pushed" : "Pushed") + " " + branch + " to " + checked.remote);
    result.untrusted = true;
    return result;
}

} // namespace tarq::tools::dev
