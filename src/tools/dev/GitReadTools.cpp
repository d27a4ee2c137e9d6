#include "tools/dev/GitReadTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/Git.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/ProcessRunner.h"

#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

namespace tarq::tools::dev {

namespace {

constexpr std::int64_t kDefaultDiffBytes = 100'000;

std::string plural(std::size_t count, std::string_view one, std::string_view many) {
    return fmt::format("{} {}", count, count == 1 ? one : many);
}

ToolRequirements readRequirements(const std::string& repo, std::string summary) {
    return ToolRequirements{
        .capabilities = {Capability::FileRead{repo}},
        .tier = ApprovalTier::readOnly,
        .summary = escapedControls(summary),
    };
}

ToolResult readResult(JSONValue output, std::string summary, bool truncated = false) {
    auto result = ToolResult::success(std::move(output), std::move(summary));
    result.truncated = truncated;
    return result;
}

} // namespace

ToolManifest gitManifest(std::string identifier, std::string name, std::string summary,
                         JSONSchema input, JSONSchema output, double timeoutSeconds,
                         std::int64_t maxOutputBytes) {
    return ToolManifest{
        .identifier = std::move(identifier),
        .name = std::move(name),
        .version = "1.0.0",
        .summary = std::move(summary),
        .family = "git",
        .inputSchema = std::move(input),
        .outputSchema = std::move(output),
        .sideEffect = SideEffect::read,
        .defaultTier = ApprovalTier::readOnly,
        .defaultTimeoutSeconds = timeoutSeconds,
        .maxOutputBytes = maxOutputBytes,
        .concurrency = ToolConcurrency::unlimited,
        .supportsDryRun = false,
        .idempotent = true,
        .redactedInputKeys = {},
        .outputIsUntrusted = true,
        .examples = {},
    };
}

GitStatusTool::GitStatusTool(ProcessRunner& runner)
    : GitReadTool(runner,
                  gitManifest("git.status", "Git status",
                              "Reports the branch, upstream, ahead/behind counts and the staged, "
                              "unstaged, untracked and conflicted files of a repository.",
                              JSONSchema::object({{"path", Git::repoPath()}}, {}, false),
                              openObjectSchema({{"clean", JSONSchema::boolean()},
                                            {"staged", JSONSchema::array(JSONSchema::any())},
                                            {"unstaged", JSONSchema::array(JSONSchema::any())},
                                            {"untracked", JSONSchema::array(JSONSchema::any())}},
                                           {"clean", "staged", "unstaged", "untracked"}),
                              60, 262'144)) {}

ToolRequirements GitStatusTool::requirements(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    const auto repo = Git::repository(input, context);
    return readRequirements(repo, "Read the git status of " + Git::display(repo));
}

ToolResult GitStatusTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto repo = Git::repository(input, context);
    const auto output = Git::checked(repo,
                                     {"status", "--porcelain=v2", "--branch", "-z",
                                      "--untracked-files=all", "--ignore-submodules=dirty"},
                                     context, m_runner, {}, Git::outputCap);
    auto status = Git::parseStatus(output.stdoutText());
    status["repository"] = repo;
    const auto changes = status["staged"].asArray()->size() + status["unstaged"].asArray()->size() +
                         status["untracked"].asArray()->size();
    const auto* branch = status["branch"].asString();
    const std::string shown = branch ? *branch : "detached HEAD";
    auto summary = status["clean"] == JSONValue(true)
                       ? "Working tree clean on " + shown
                       : plural(changes, "change", "changes") + " on " + shown;
    return readResult(JSONValue(std::move(status)), std::move(summary));
}

GitDiffTool::GitDiffTool(ProcessRunner& runner)
    : GitReadTool(
          runner,
          gitManifest(
              "git.diff", "Git diff",
              "Shows the unstaged diff, the staged diff, or the diff of a revision range (a..b), "
              "optionally limited to paths. Output is bounded.",
              JSONSchema::object(
                  {
                      {"path", Git::repoPath()},
                      {"staged", JSONSchema::boolean("Diff of the index against HEAD.")},
                      {"range", JSONSchema::string("Revision or range such as main..feature.")},
                      {"paths", JSONSchema::array(JSONSchema::string(), "Limit to these paths.")},
                      {"stat", JSONSchema::boolean("Only the per-file summary.")},
                      {"contextLines", JSONSchema::integer(std::nullopt, 0, 100)},
                      {"maxBytes", JSONSchema::integer("Default 100000.", 1, 2'000'000)},
                  },
                  {}, false),
              openObjectSchema({{"diff", JSONSchema::string()},
                            {"truncated", JSONSchema::boolean()},
                            {"empty", JSONSchema::boolean()}},
                           {"diff", "truncated", "empty"}),
              120, 3'000'000)) {}

ToolRequirements GitDiffTool::requirements(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto repo = Git::repository(input, context);
    (void)Git::diffArguments(input, repo, {});
    std::string selection = input.boolean("staged", false) ? "staged changes" : "unstaged changes";
    if (const auto range = input.optionalString("range"))
        selection = *range;
    return readRequirements(repo, "Show the git diff (" + selection + ") of " + Git::display(repo));
}

ToolResult GitDiffTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto repo = Git::repository(input, context);
    std::vector<std::string> base{"diff", "--no-ext-diff", "--no-textconv",
                                  "--ignore-submodules=dirty", "--no-color"};
    if (input.boolean("stat", false))
        base.emplace_back("--stat");
    if (const auto* lines = input.arguments.find("contextLines")) {
        if (const auto count = lines->intValue())
            base.push_back(fmt::format("-U{}", *count));
    }
    const auto limit = std::max<std::int64_t>(1, input.integer("maxBytes", kDefaultDiffBytes));
    const auto output = Git::checked(repo, Git::diffArguments(input, repo, std::move(base)),
                                     context, m_runner, {}, limit);
    const auto bounded = truncated(output.stdoutText(), static_cast<std::size_t>(limit));
    const bool cut = bounded.truncated || output.stdoutTruncated;
    const bool empty = output.stdout.empty();
    auto summary = empty ? std::string("No differences")
                         : fmt::format("Diff of {} bytes{}", output.stdout.size(), cut ? " (truncated)" : "");
    return readResult(JSONValue::object({{"diff", bounded.text}, {"truncated", cut}, {"empty", empty}}),
                      std::move(summary), cut);
}

GitLogTool::GitLogTool(ProcessRunner& runner)
    : GitReadTool(runner,
                  gitManifest("git.log", "Git log",
                              "Lists recent commits (hash, author, date, subject) of a branch or "
                              "revision range, optionally limited to paths.",
                              JSONSchema::object(
                                  {
                                      {"path", Git::repoPath()},
                                      {"limit", JSONSchema::integer("Default 20.", 1, 500)},
                                      {"ref", JSONSchema::string("Branch, tag, commit or range.")},
                                      {"paths", JSONSchema::array(JSONSchema::string())},
                                  },
                                  {}, false),
                              openObjectSchema({{"commits", JSONSchema::array(JSONSchema::any())},
                                            {"count", JSONSchema::integer()}},
                                           {"commits", "count"}),
                              60, 262'144)) {}

ToolRequirements GitLogTool::requirements(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const auto repo = Git::repository(input, context);
    if (const auto ref = input.optionalString("ref"))
        Git::checkRef(*ref, "ref");
    return readRequirements(repo, "Read the git log of " + Git::display(repo));
}

ToolResult GitLogTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto repo = Git::repository(input, context);
    std::vector<std::string> arguments{"log",
                                       "-n",
                                       std::to_string(input.integer("limit", 20)),
                                       "--no-ext-diff",
                                       "--no-textconv",
                                       "--pretty=format:%H%x1f%h%x1f%an%x1f%ae%x1f%aI%x1f%s%x1e"};
    if (const auto ref = input.optionalString("ref")) {
        Git::checkRef(*ref, "ref");
        arguments.push_back(*ref);
    }
    arguments.emplace_back("--");
    for (const auto& path : input.strings("paths"))
        arguments.push_back(PathResolver::shared().canonical(path, repo));
    const auto output = Git::unchecked(repo, arguments, context, m_runner, {}, Git::outputCap);
    if (output.exitCode != 0) {
        const auto errors = output.stderrText();
        if (errors.find("does not have any commits yet") != std::string::npos)
            return readResult(JSONValue::object({{"commits", JSONValue::array()}, {"count", 0}}),
                              "No commits yet");
        if (errors.find("not a git repository") != std::string::npos)
            throw ToolError::invalidInput(Git::display(repo) + " is not a git repository");
        throw ToolError::processFailed(output.exitCode, errors);
    }
    JSONValue::Array commits;
    const auto text = output.stdoutText();
    for (const auto piece : splitKeepingEmpty(text, '\x1e')) {
        const auto trimmed = unicode::trimmedWhitespaceAndNewlines(piece);
        if (trimmed.empty())
            continue;
        const auto fields = splitKeepingEmpty(trimmed, '\x1f');
        if (fields.size() != 6)
            continue;
        commits.push_back(JSONValue::object({{"hash", fields[0]},
                                             {"shortHash", fields[1]},
                                             {"author", fields[2]},
                                             {"email", fields[3]},
                                             {"date", fields[4]},
                                             {"subject", fields[5]}}));
    }
    const auto count = commits.size();
    return readResult(JSONValue::object({{"commits", JSONValue(std::move(commits))}, {"count", count}}),
                      plural(count, "commit", "commits"));
}

GitBranchesTool::GitBranchesTool(ProcessRunner& runner)
    : GitReadTool(runner,
                  gitManifest("git.branches", "Git branches",
                              "Lists local branches (and remote-tracking branches on request) with "
                              "their tip, upstream and which one is checked out.",
                              JSONSchema::object({{"path", Git::repoPath()},
                                                  {"includeRemotes", JSONSchema::boolean()}},
                                                 {}, false),
                              openObjectSchema({{"branches", JSONSchema::array(JSONSchema::any())},
                                            {"current", JSONSchema::any()}},
                                           {"branches"}),
                              60, 262'144)) {}

ToolRequirements GitBranchesTool::requirements(const ToolInput& input,
                                               const ToolExecutionContext& context) const {
    const auto repo = Git::repository(input, context);
    return readRequirements(repo, "List the git branches of " + Git::display(repo));
}

ToolResult GitBranchesTool::execute(const ToolInput& input,
                                    const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto repo = Git::repository(input, context);
    std::vector<std::string> arguments{
        "for-each-ref",
        "--format=%(refname)%1f%(refname:short)%1f%(objectname:short)%1f%(upstream:short)%1f%(HEAD)"
        "%1f%(committerdate:iso-strict)%1f%(subject)",
        "refs/heads"};
    if (input.boolean("includeRemotes", false))
        arguments.emplace_back("refs/remotes");
    const auto output = Git::checked(repo, arguments, context, m_runner, {}, Git::outputCap);
    JSONValue::Array branches;
    JSONValue current;
    const auto text = output.stdoutText();
    for (const auto line : nonEmptyLines(text)) {
        const auto fields = splitKeepingEmpty(line, '\x1f');
        if (fields.size() != 7)
            continue;
        const bool isCurrent = fields[4] == "*";
        if (isCurrent)
            current = JSONValue(fields[1]);
        branches.push_back(JSONValue::object({
            {"name", fields[1]},
            {"remote", fields[0].starts_with("refs/remotes/")},
            {"commit", fields[2]},
            {"upstream", fields[3].empty() ? JSONValue() : JSONValue(fields[3])},
            {"current", isCurrent},
            {"date", fields[5]},
            {"subject", fields[6]},
        }));
    }
    const auto count = branches.size();
    return readResult(JSONValue::object({{"branches", JSONValue(std::move(branches))}, {"current", current}}),
                      plural(count, "branch", "branches"));
}

} // namespace tarq::tools::dev
