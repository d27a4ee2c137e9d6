#include "agent/Verifier.h"

#include "core/PathResolver.h"
#include "core/SHA256.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <map>
#include <set>
#include <system_error>

namespace tarq::agent::Verifier {

namespace fs = std::filesystem;

namespace {

std::optional<std::string> resolved(std::string_view path, const fs::path& workingDirectory) {
    try {
        return PathResolver::shared().canonical(path, workingDirectory);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

VerificationResult result(std::string assertion, std::string kind, bool passed,
                          std::string evidence) {
    return {randomUUIDString(), std::move(assertion), std::move(kind), passed,
            std::move(evidence), Date::now()};
}

struct PathState {
    bool exists = false;
    bool isFolder = false;
};

PathState stateOf(const std::string& path) {
    std::error_code error;
    const auto status = fs::status(path, error);
    return {fs::exists(status), fs::is_directory(status)};
}

// The file system's size attribute, folders included; 0 when unreadable.
std::uintmax_t sizeAttribute(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::uintmax_t>(info.st_size);
}

// Entries of a folder, one level, leaving out protected ones and, unless
// `hidden`, those whose name begins with "."; 0 when it cannot be listed.
std::size_t entryCount(const std::string& folder, bool hidden) {
    std::error_code error;
    fs::directory_iterator entries(folder, error);
    std::size_t count = 0;
    for (; !error && entries != fs::directory_iterator(); entries.increment(error)) {
        const auto& path = entries->path();
        if (!hidden && path.filename().string().starts_with('.'))
            continue;
        if (PathResolver::shared().isProtected(path.string()))
            continue;
        ++count;
    }
    return count;
}

std::optional<std::string> readText(const std::string& path) {
    if (sizeAttribute(path) > kMaxTextBytes)
        return std::nullopt;
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (file.bad() || text.size() > kMaxTextBytes || !unicode::isValidUTF8(text))
        return std::nullopt;
    return text;
}

std::optional<std::string> digestOf(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    SHA256 hasher;
    std::array<char, 1 << 16> buffer{};
    while (file) {
        file.read(buffer.data(), buffer.size());
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(file.gcount())));
    }
    if (file.bad())
        return std::nullopt;
    return hasher.finishHex();
}

std::string assertionFor(const Expectation& expectation, const std::string& shown) {
    if (expectation.kind == "file_exists")
        return shown + " exists";
    if (expectation.kind == "file_nonempty")
        return shown + " exists and is not empty";
    if (expectation.kind == "file_contains")
        return fmt::format("{} contains \"{}\"", shown, expectation.text.value_or(""));
    if (expectation.kind == "dir_nonempty")
        return shown + " is a folder with at least one item";
    return fmt::format("{} {}", expectation.kind, shown);
}

bool isInsideRoot(const std::string& path, const std::string& root) {
    if (path == root)
        return true;
    const std::string prefix = root.ends_with('/') ? root : root + '/';
    return path.starts_with(prefix);
}

std::string canonicalRoot(const std::string& root) {
    return resolved(root, "/").value_or(root);
}

bool isGood(ToolStatus status) {
    return status == ToolStatus::succeeded || status == ToolStatus::simulated;
}

bool writesAtItsTier(const ToolCallRecord& call) {
    return call.status == ToolStatus::succeeded && call.tier &&
           *call.tier != ApprovalTier::readOnly;
}

} // namespace

VerificationResult check(const Expectation& expectation, const fs::path& workingDirectory) {
    const auto path = resolved(expectation.path, workingDirectory);
    if (!path) {
        return result(fmt::format("{} {}", expectation.kind, expectation.path), expectation.kind,
                      false, "path could not be resolved");
    }
    const std::string shown = PathResolver::shared().display(*path);
    std::string assertion = assertionFor(expectation, shown);
    if (PathResolver::shared().isProtected(*path))
        return result(std::move(assertion), expectation.kind, false,
                      std::string(kProtectedEvidence));
    const PathState state = stateOf(*path);
    const auto done = [&](bool passed, std::string evidence) {
        return result(std::move(assertion), expectation.kind, passed, std::move(evidence));
    };
    if (expectation.kind == "file_exists")
        return done(state.exists, state.exists ? "found" : "not found");
    if (expectation.kind == "file_nonempty") {
        if (!state.exists)
            return done(false, "not found");
        const auto size = sizeAttribute(*path);
        return done(!state.isFolder && size > 0, fmt::format("{} bytes", size));
    }
    if (expectation.kind == "file_contains") {
        if (!state.exists)
            return done(false, "not found");
        const auto text = state.isFolder ? std::nullopt : readText(*path);
        if (!text)
            return done(false, "not readable as UTF-8 text under 20 MB");
        const std::string wanted = expectation.text.value_or("");
        const bool found = !wanted.empty() && text->find(wanted) != std::string::npos;
        return done(found, found ? "text found" : "text not found");
    }
    if (expectation.kind == "dir_nonempty") {
        if (!state.exists)
            return done(false, "not found");
        const auto count = state.isFolder ? entryCount(*path, false) : 0;
        return done(state.isFolder && count > 0, fmt::format("{} items", count));
    }
    return done(false, "unknown expectation kind");
}

ClaimedArtifactCheck checkClaimedArtifact(std::string_view claimed,
                                          const fs::path& workingDirectory,
                                          const std::vector<std::string>& allowedRoots) {
    const auto path = resolved(claimed, workingDirectory);
    if (!path) {
        return {result(fmt::format("Claimed artifact {} exists", claimed), "file_nonempty", false,
                       "path could not be resolved"),
                std::nullopt};
    }
    const std::string shown = PathResolver::shared().display(*path);
    const auto refused = [&](std::string_view evidence) {
        return ClaimedArtifactCheck{result(fmt::format("Claimed artifact {} exists", shown),
                                           "file_nonempty", false, std::string(evidence)),
                                    std::nullopt};
    };
    if (PathResolver::shared().isProtected(*path))
        return refused(kProtectedEvidence);
    const bool confined = std::ranges::any_of(allowedRoots, [&](const std::string& root) {
        return isInsideRoot(*path, canonicalRoot(root));
    });
    if (!confined)
        return refused("outside the folders this run worked in; not inspected");
    const PathState state = stateOf(*path);
    if (!state.exists)
        return refused("not found");

    Artifact artifact{randomUUIDString(), *path, "file", 0, std::nullopt, Date::now(), ""};
    if (state.isFolder) {
        const auto count = entryCount(*path, true);
        artifact.kind = "folder";
        return {result(fmt::format("Claimed artifact {} exists", shown), "dir_nonempty",
                       count != 0, fmt::format("folder, {} items", count)),
                std::move(artifact)};
    }
    const auto size = sizeAttribute(*path);
    artifact.bytes = static_cast<std::int64_t>(size);
    if (size <= kMaxDigestBytes)
        artifact.sha256 = digestOf(*path);
    std::string evidence = fmt::format("{} bytes", size);
    if (artifact.sha256)
        evidence += fmt::format(", sha256 {}…", artifact.sha256->substr(0, 16));
    return {result(fmt::format("Claimed artifact {} exists and is not empty", shown),
                   "file_nonempty", size > 0, std::move(evidence)),
            std::move(artifact)};
}

std::vector<std::string> writtenFolders(const std::vector<ToolCallRecord>& calls,
                                        const fs::path& workingDirectory) {
    std::vector<std::string> folders;
    for (const auto& call : calls) {
        if (!writesAtItsTier(call))
            continue;
        for (const std::string_view key : {"path", "destination"}) {
            const auto* argument = call.arguments.find(key);
            if (!argument || !argument->asString() || argument->asString()->empty())
                continue;
            const auto path = resolved(*argument->asString(), workingDirectory);
            if (!path || PathResolver::shared().isProtected(*path))
                continue;
            std::string folder = fs::path(*path).parent_path().string();
            if (folder != "/" && std::ranges::find(folders, folder) == folders.end())
                folders.push_back(std::move(folder));
        }
    }
    return folders;
}

StatusDecision status(bool claimedDone, const std::vector<VerificationResult>& verifications,
                      const std::vector<ToolCallRecord>& calls, ExecutionMode mode) {
    std::vector<const ToolCallRecord*> unrecovered;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        if (isGood(calls[i].status))
            continue;
        const bool recovered = std::any_of(calls.begin() + static_cast<long>(i) + 1, calls.end(),
                                           [&](const ToolCallRecord& later) {
                                               return later.toolID == calls[i].toolID &&
                                                      isGood(later.status);
                                           });
        if (!recovered)
            unrecovered.push_back(&calls[i]);
    }
    const auto failedChecks = std::ranges::count_if(
        verifications, [](const VerificationResult& check) { return !check.passed; });
    const bool anyPassed = failedChecks < static_cast<long>(verifications.size());
    const bool anyGoodCall =
        std::ranges::any_of(calls, [](const ToolCallRecord& call) { return isGood(call.status); });
    const auto allUnrecovered = [&](ToolStatus status) {
        return std::ranges::all_of(unrecovered,
                                   [status](const auto* call) { return call->status == status; });
    };

    StatusDecision decision;
    if (!unrecovered.empty()) {
        // Each tool with why its last unrecovered call failed.
        std::map<std::string, std::string> causes;
        for (const auto* call : unrecovered)
            causes.insert_or_assign(call->toolID, call->summary);
        std::vector<std::string> tools;
        for (const auto& [tool, cause] : causes)
            tools.push_back(cause.empty() ? tool : fmt::format("{} ({})", tool, cause));
        decision.notes.push_back(
            fmt::format("{} failed and {} not recovered: {}",
                        unrecovered.size() == 1 ? "1 tool call"
                                                : fmt::format("{} tool calls", unrecovered.size()),
                        unrecovered.size() == 1 ? "was" : "were", fmt::join(tools, ", ")));
    }
    if (!claimedDone)
        decision.notes.emplace_back("The agent stopped without declaring the task complete.");
    if (failedChecks > 0) {
        decision.notes.push_back(
            fmt::format("{} of {} {} failed.", failedChecks, verifications.size(),
                        verifications.size() == 1 ? "postcondition" : "postconditions"));
        decision.status = anyPassed ? RunStatus::partiallySucceeded : RunStatus::failed;
        return decision;
    }
    const bool somethingWorked = anyGoodCall || anyPassed;
    if (!unrecovered.empty()) {
        if (somethingWorked)
            decision.status = RunStatus::partiallySucceeded;
        else if (allUnrecovered(ToolStatus::blockedPermission))
            decision.status = RunStatus::blockedPermission;
        else if (allUnrecovered(ToolStatus::notApproved) && mode == ExecutionMode::scheduled)
            decision.status = RunStatus::waitingApproval;
        else
            decision.status = RunStatus::failed;
        return decision;
    }
    if (!claimedDone) {
        decision.status = somethingWorked ? RunStatus::partiallySucceeded : RunStatus::failed;
        return decision;
    }
    if (verifications.empty())
        decision.notes.emplace_back(
            "No postcondition was declared, so success rests on tool results only.");
    decision.status = RunStatus::succeeded;
    return decision;
}

} // namespace tarq::agent::Verifier
