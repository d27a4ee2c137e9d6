#include "tools/dev/GitCommitTools.h"

#include "tools/dev/DevToolSupport.h"
#include "tools/dev/Git.h"
#include "tools/dev/GitReadTools.h"
#include "tools/dev/ProcessToolSupport.h"
#include "tools/dev/ScriptTools.h"
#include "tools/ProcessRunner.h"
#include "tools/ToolSupport.h"

#include "core/PathResolver.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <cctype>
#include <filesystem>

namespace tarq::tools::dev {

namespace {

constexpr std::int64_t kPatchCap = 64'000'000;

JSONSchema literal(JSONValue raw) { return JSONSchema(std::move(raw)); }

std::string trimmed(std::string_view text) {
    return std::string(unicode::trimmedWhitespaceAndNewlines(text));
}

// The entry of one requested path relative to the repository.
std::string relativeEntry(const std::string& requested, const std::string& repo) {
    if (requested.find('\0') != std::string::npos)
        throw ToolError::invalidInput("path contains a NUL byte");
    std::string absolute;
    if (requested.starts_with('/'))
        absolute = requested;
    else if (requested.starts_with("~/"))
        absolute = PathResolver::shared().home() + requested.substr(1);
    else
        absolute = repo + "/" + requested;
    const auto normalised = ToolSupport::lexical(absolute);
    std::string final;
    if (PathResolver::resolveSymlinks(normalised) == repo) {
        final = repo;
    } else {
        // A link as the last component is committed as the link itself.
        const auto last = normalised.substr(normalised.rfind('/') + 1);
        auto parent = PathResolver::resolveSymlinks(parentFolder(normalised));
        final = (parent == "/" ? "" : parent) + "/" + last;
    }
    if (final != repo && !final.starts_with(repo + "/"))
        throw ToolError::invalidInput(requested + " is outside the repository");
    if (final == repo + "/.git" || final.starts_with(repo + "/.git/"))
        throw ToolError::invalidInput("paths inside .git cannot be committed");
    return final == repo ? "." : final.substr(repo.size() + 1);
}

std::vector<std::string> withPaths(std::vector<std::string> arguments,
                                   const std::vector<std::string>& paths) {
    arguments.emplace_back("--");
    arguments.insert(arguments.end(), paths.begin(), paths.end());
    return arguments;
}

// A git run built by the checked rules whose exit the caller judges.
ProcessOutput direct(const std::string& repo, const std::vector<std::string>& arguments,
                     const ToolExecutionContext& context, ProcessRunner& runner,
                     const std::vector<std::string>& writeRoots, bool judged) {
    auto output = Git::unchecked(repo, arguments, context, runner, writeRoots, Git::outputCap);
    if (judged)
        output.requireSuccess(context.timeoutSeconds);
    return output;
}

} // namespace

GitCommitTool::GitCommitTool(ProcessRunner& runner)
    : m_runner(runner) {
    m_manifest = gitManifest(
        "git.commit", "Git commit",
        "Stages the given paths and commits exactly those paths with a message. Hooks run; history "
        "is never amended or rewritten.",
        JSONSchema::object(
            {
                {"path", Git::repoPath()},
                {"paths", literal(JSONValue::object({{"type", "array"},
                                                     {"items", JSONValue::object({{"type", "string"}})},
                                                     {"minItems", 1},
                                                     {"maxItems", 500},
                                                     {"description", "Files or folders to commit."}}))},
                {"message", literal(JSONValue::object(
                                {{"type", "string"}, {"minLength", 1}, {"maxLength", 20'000}}))},
            },
            {"paths", "message"}, false),
        openObjectSchema({{"commit", JSONSchema::string()},
                      {"branch", JSONSchema::any()},
                      {"summary", JSONSchema::string()}},
                     {"commit"}),
        300, 262'144);
    m_manifest.sideEffect = SideEffect::write;
    m_manifest.defaultTier = ApprovalTier::reversibleWrite;
    m_manifest.supportsDryRun = true;
    m_manifest.idempotent = false;
}

GitCommitTool::Plan GitCommitTool::plan(const ToolInput& input, const ToolExecutionContext& context) {
    Plan plan;
    plan.repo = Git::repository(input, context);
    plan.message = input.string("message");
    if (trimmed(plan.message).empty())
        throw ToolError::invalidInput("message is empty");
    for (const auto& requested : input.strings("paths"))
        plan.relative.push_back(relativeEntry(requested, plan.repo));
    if (plan.relative.empty())
        throw ToolError::invalidInput("paths is empty");
    return plan;
}

ToolRequirements GitCommitTool::requirements(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    const auto checked = plan(input, context);
    const auto lines = nonEmptyLines(checked.message);
    const auto first = lines.empty() ? std::string() : unicode::truncatedToGraphemes(lines.front(), 100);
    return ToolRequirements{
        .capabilities = {Capability::FileRead{checked.repo}, Capability::FileWrite{checked.repo}},
        .tier = ApprovalTier::reversibleWrite,
        .summary = fmt::format("Commit {} {} in {}: \u201C{}\u201D", checked.relative.size(),
                               checked.relative.size() == 1 ? "path" : "paths",
                               escapedControls(Git::display(checked.repo)), escapedControls(first)),
    };
}

ToolResult GitCommitTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto checked = plan(input, context);
    const auto& repo = checked.repo;
    const auto status = Git::checked(
        repo,
        withPaths({"status", "--porcelain", "-z", "--ignore-submodules=dirty"}, checked.relative),
        context, m_runner, {}, Git::outputCap);
    if (status.stdout.empty())
        throw ToolError::invalidInput("Nothing to commit for these paths");
    if (input.dryRun) {
        JSONValue::Array entries;
        const auto text = status.stdoutText();
        std::size_t at = 0;
        while (at < text.size()) {
            const auto nul = text.find('\0', at);
            const auto piece = text.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
            if (!piece.empty())
                entries.emplace_back(piece);
            if (nul == std::string::npos)
                break;
            at = nul + 1;
        }
        const auto count = entries.size();
        return ToolResult::simulated(
            JSONValue::object({{"repository", repo},
                               {"wouldCommit", JSONValue(std::move(entries))},
                               {"message", checked.message}}),
            fmt::format("Would commit {} {} in {}", count, count == 1 ? "change" : "changes",
                        Git::display(repo)));
    }
    direct(repo, withPaths({"add"}, checked.relative), context, m_runner, {repo}, true);
    const auto commit = direct(repo, withPaths({"commit", "-m", checked.message}, checked.relative),
                               context, m_runner, {repo}, true);
    const auto hash = trimmed(Git::checked(repo, {"rev-parse", "HEAD"}, context, m_runner, {},
                                           Git::outputCap)
                                  .stdoutText());
    const auto branchText =
        trimmed(direct(repo, {"symbolic-ref", "--short", "-q", "HEAD"}, context, m_runner, {}, false)
                    .stdoutText());
    const JSONValue branch = branchText.empty() ? JSONValue() : JSONValue(branchText);
    auto result = ToolResult::success(
        JSONValue::object({{"commit", hash},
                           {"branch", branch},
                           {"summary", truncated(commit.stdoutText(), 4000).text}}),
        "Committed " + hash.substr(0, 8) + " on " + (branchText.empty() ? "detached HEAD" : branchText));
    result.untrusted = true;
    return result;
}

GitCreatePatchTool::GitCreatePatchTool(ProcessRunner& runner)
    : m_runner(runner) {
    m_manifest = gitManifest(
        "git.createPatch", "Create a patch file",
        "Writes the unstaged, staged or range diff of a repository as a .patch file in the run's "
        "artifacts (untracked files are not included). The repository is not modified.",
        JSONSchema::object(
            {
                {"path", Git::repoPath()},
                {"staged", JSONSchema::boolean()},
                {"range", JSONSchema::string("Revision or range such as main..feature.")},
                {"paths", JSONSchema::array(JSONSchema::string())},
                {"name", JSONSchema::string("File name without extension.", std::nullopt,
                                            "^[A-Za-z0-9._-]{1,80}$")},
            },
            {}, false),
        openObjectSchema({{"patchPath", JSONSchema::any()},
                      {"bytes", JSONSchema::integer()},
                      {"empty", JSONSchema::boolean()}},
                     {"bytes", "empty"}),
        120, 262'144);
    m_manifest.outputIsUntrusted = false;
}

std::string GitCreatePatchTool::target(const ToolInput& input, const ToolExecutionContext& context) {
    auto name = input.optionalString("name").value_or("changes-" + context.callID.substr(0, 8));
    // The schema holds a given name to safe characters; a call id is not held so.
    for (auto& c : name) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '_' && c != '-')
            c = '_';
    }
    if (name == "." || name == "..")
        name = "changes";
    return PathResolver::resolveSymlinks(context.artifactsDirectory) + "/patches/" + name + ".patch";
}

ToolRequirements GitCreatePatchTool::requirements(const ToolInput& input,
                                                  const ToolExecutionContext& context) const {
    const auto repo = Git::repository(input, context);
    (void)Git::diffArguments(input, repo, {});
    return ToolRequirements{
        .capabilities = {Capability::FileRead{repo}, Capability::FileWrite{target(input, context)}},
        .tier = ApprovalTier::readOnly,
        .summary = "Write a patch of " + escapedControls(Git::display(repo)) + " to the run's artifacts",
    };
}

ToolResult GitCreatePatchTool::execute(const ToolInput& input,
                                       const ToolExecutionContext& context) const {
    ProcessToolSupport::throwIfStopped(context);
    const auto repo = Git::repository(input, context);
    const auto arguments =
        Git::diffArguments(input, repo,
                           {"diff", "--no-ext-diff", "--no-textconv", "--ignore-submodules=dirty",
                            "--no-color", "--binary"});
    const auto output = Git::checked(repo, arguments, context, m_runner, {}, kPatchCap);
    if (output.stdoutTruncated)
        throw ToolError::unsupported(
            "The diff is larger than 64 MB; narrow it with paths or a smaller range");
    if (output.stdout.empty())
        return ToolResult::success(
            JSONValue::object({{"patchPath", JSONValue()}, {"bytes", 0}, {"empty", true}}),
            "No differences: no patch written");
    const auto path = target(input, context);
    try {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    } catch (const std::exception& error) {
        throw ToolError::io(std::string("Writing the patch: ") + error.what());
    }
    writeFileAtomically(path, output.stdout, "Writing the patch");
    std::optional<std::string> digest;
    try {
        digest = ToolSupport::sha256(path, {});
    } catch (const std::exception&) {
    }
    const auto bytes = static_cast<std::int64_t>(output.stdout.size());
    return ToolResult::success(
        JSONValue::object({{"patchPath", path}, {"bytes", bytes}, {"empty", false}}),
        fmt::format("Wrote a {}-byte patch", bytes),
        {Artifact{.id = randomUUIDString(),
                  .path = path,
                  .kind = "patch",
                  .bytes = ToolSupport::fileSize(path),
                  .sha256 = std::move(digest),
                  .createdAt = Date::now(),
                  .note = "git diff of " + Git::display(repo)}});
}

} // namespace tarq::tools::dev
