// Verify steps: each assertion checked against the file system, values or
// earlier steps, recorded as a verification of the run and announced. File
// checks look only inside the frame's readable roots and never at protected
// locations; a folder's entries at protected locations are skipped.

#include "workflow/engine/WorkflowRun.h"

#include "workflow/document/UnicodeScalars.h"
#include "workflow/expression/WorkflowExpression.h"

#include "core/NumberText.h"
#include "core/PathResolver.h"
#include "core/ToolError.h"
#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <system_error>
#include <type_traits>

namespace tarq::workflow {

namespace {

constexpr std::size_t kMaxBytesSearched = 16'777'216;

// Compact JSON cut to 120 characters.
std::string shortJSON(const JSONValue& value)
{
    return unicode::truncatedToGraphemes(value.serialized(), 120);
}

bool isWithin(const std::string& path, const std::string& root)
{
    if (path == root)
        return true;
    const auto prefix = root == "/" ? root : root + "/";
    return path.starts_with(prefix);
}

// The first kMaxBytesSearched bytes of the file, or nullopt when it cannot be
// opened. A read error counts as nothing read from there on.
std::optional<std::string> readHead(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    if (!file)
        return std::nullopt;
    std::string bytes(kMaxBytesSearched, '\0');
    file.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(file.gcount(), 0)));
    return bytes;
}

// The bytes read as UTF-8, each ill-formed sequence replaced by U+FFFD.
std::string repairedUTF8(std::string bytes)
{
    if (unicode::isValidUTF8(bytes))
        return bytes;
    return encodeUTF8(decodeUTF8Scalars(bytes));
}

struct EntryCount {
    std::size_t counted = 0;
    std::size_t protectedSkipped = 0;
};

// Entries of a folder other than ".DS_Store"; those at protected locations are
// skipped and counted apart. A path that cannot be listed has none.
EntryCount countEntries(const std::string& path)
{
    EntryCount count;
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error)
        return count;
    const auto& resolver = PathResolver::shared();
    for (const auto end = std::filesystem::directory_iterator(); entries != end;
         entries.increment(error)) {
        if (error)
            break;
        const auto entryPath = entries->path();
        if (entryPath.filename() == ".DS_Store")
            continue;
        std::string resolvedPath;
        try {
            resolvedPath = PathResolver::resolveSymlinks(entryPath.string());
        } catch (const ToolError&) {
            resolvedPath = entryPath.string();
        }
        if (resolver.isProtected(entryPath.string()) || resolver.isProtected(resolvedPath))
            ++count.protectedSkipped;
        else
            ++count.counted;
    }
    return count;
}

std::string entriesText(std::size_t count)
{
    return fmt::format("{} {}", count, count == 1 ? "entry" : "entries");
}

} // namespace

WorkflowRun::Exec WorkflowRun::runVerify(const VerifyStep& verify, const WorkflowStep& step,
                                         const Scope& scope)
{
    if (m_options.dryRun) {
        const auto note =
            fmt::format("simulated: {} not evaluated (nothing was executed to verify)",
                        verify.assertions.size() == 1
                            ? std::string("1 assertion was")
                            : counted(static_cast<std::int64_t>(verify.assertions.size()),
                                      "assertion", "assertions") +
                                  " were");
        {
            std::lock_guard lock(m_mutex);
            addSimulationLocked(step.id, note);
        }
        return Exec{StepStatus::simulated, {}, {}, {}, note};
    }
    std::vector<std::string> failures;
    for (const auto& assertion : verify.assertions) {
        // An expression error ends the step here; earlier results stay.
        auto result = check(assertion, scope);
        if (!result.passed)
            failures.push_back(fmt::format("{} ({})", result.assertion, result.evidence));
        const auto label = fmt::format("{} — {}", result.assertion, result.evidence);
        auto data = JSONValue::object(
            {{"passed", result.passed}, {"kind", result.kind}, {"assertion", result.assertion}});
        recordVerification(std::move(result), step.id, label, std::move(data));
    }
    const auto failed = static_cast<std::int64_t>(failures.size());
    auto output = JSONValue::object(
        {{"passed", static_cast<std::int64_t>(verify.assertions.size()) - failed},
         {"failed", failed}});
    if (failures.empty())
        return Exec::success(std::move(output));
    std::string joined;
    for (const auto& failure : failures)
        joined += (joined.empty() ? "" : "; ") + failure;
    return Exec{StepStatus::failed, std::move(output), "verification failed: " + joined,
                "verification_failed", {}};
}

VerificationResult WorkflowRun::check(const WorkflowAssertion& assertion, const Scope& scope)
{
    VerificationResult result;
    result.id = randomUUIDString();
    result.checkedAt = m_deps.clock->now();

    struct Access {
        std::string display;
        std::optional<std::string> path; // canonical; absent when refused
        std::string refusal;
    };
    const auto inspectable = [&](const std::string& pathTemplate) {
        Access access{interpolatedText(pathTemplate, scope), std::nullopt, {}};
        std::string canonical;
        try {
            const std::filesystem::path base = m_options.workingDirectory.empty()
                                                   ? std::filesystem::current_path()
                                                   : std::filesystem::path(m_options.workingDirectory);
            canonical = PathResolver::shared().canonical(access.display, base);
        } catch (const ToolError&) {
            access.refusal = "the path is not valid";
            return access;
        }
        if (PathResolver::shared().isProtected(canonical)) {
            access.refusal = "the path is a protected location";
            return access;
        }
        bool allowed = false;
        {
            std::lock_guard lock(m_mutex);
            if (const auto frame = m_frames.find(scope.frame); frame != m_frames.end())
                allowed = std::ranges::any_of(frame->second.readableRoots, [&](const auto& root) {
                    return isWithin(canonical, root);
                });
        }
        if (!allowed)
            access.refusal = "the path is outside the workflow's declared filesystem permissions";
        else
            access.path = std::move(canonical);
        return access;
    };
    // A refused path fails with its reason and never touches the file system.
    const auto refused = [&result](const Access& access) {
        if (access.path)
            return false;
        result.passed = false;
        result.evidence = access.refusal;
        return true;
    };

    std::visit(
        [&](const auto& payload) {
            using Case = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<Case, FileExistsAssertion>) {
                const auto access = inspectable(payload.path);
                result.assertion = fmt::format("File {} exists", access.display);
                result.kind = "file_exists";
                if (refused(access))
                    return;
                std::error_code error;
                result.passed = std::filesystem::exists(*access.path, error);
                result.evidence = (result.passed ? "found at " : "nothing at ") + *access.path;
            } else if constexpr (std::is_same_v<Case, FileNonEmptyAssertion>) {
                const auto access = inspectable(payload.path);
                result.assertion = fmt::format("File {} is not empty", access.display);
                result.kind = "file_nonempty";
                if (refused(access))
                    return;
                std::error_code error;
                if (!std::filesystem::is_regular_file(*access.path, error)) {
                    result.evidence = "no file at " + *access.path;
                    return;
                }
                const auto size = std::filesystem::file_size(*access.path, error);
                const std::uintmax_t bytes = error ? 0 : size;
                result.passed = bytes > 0;
                result.evidence = fmt::format("{} bytes", bytes);
            } else if constexpr (std::is_same_v<Case, FileContainsAssertion>) {
                const auto access = inspectable(payload.path);
                const auto text = interpolatedText(payload.text, scope);
                result.assertion = fmt::format("File {} contains \"{}\"", access.display,
                                               unicode::truncatedToGraphemes(text, 60));
                result.kind = "file_contains";
                if (refused(access))
                    return;
                auto head = readHead(*access.path);
                if (!head) {
                    result.evidence = "cannot read " + *access.path;
                    return;
                }
                const auto bytesRead = head->size();
                result.passed = !text.empty()
                                && repairedUTF8(std::move(*head)).find(text) != std::string::npos;
                result.evidence = result.passed
                                      ? "text found"
                                      : fmt::format("text not found in the first {} bytes", bytesRead);
            } else if constexpr (std::is_same_v<Case, DirNonEmptyAssertion>) {
                const auto access = inspectable(payload.path);
                result.assertion = fmt::format("Folder {} is not empty", access.display);
                result.kind = "dir_nonempty";
                if (refused(access))
                    return;
                const auto count = countEntries(*access.path);
                result.passed = count.counted > 0;
                result.evidence = entriesText(count.counted);
                if (count.protectedSkipped > 0)
                    result.evidence += fmt::format("; {} at protected locations skipped",
                                                   entriesText(count.protectedSkipped));
            } else if constexpr (std::is_same_v<Case, EqualsAssertion>) {
                result.assertion =
                    fmt::format("{} equals {}", textOf(payload.first), textOf(payload.second));
                result.kind = "custom";
                const auto evaluationContext = context(scope);
                const auto first = WorkflowExpression::resolve(payload.first, evaluationContext);
                const auto second = WorkflowExpression::resolve(payload.second, evaluationContext);
                result.passed = sameValue(first, second);
                result.evidence = fmt::format("{} {} {}", shortJSON(first),
                                              result.passed ? "==" : "!=", shortJSON(second));
            } else if constexpr (std::is_same_v<Case, TruthyAssertion>) {
                result.assertion = fmt::format("{} is truthy", textOf(payload.value));
                result.kind = "custom";
                const auto evaluationContext = context(scope);
                const auto* text = payload.value.asString();
                const auto value =
                    text ? WorkflowExpression::evaluateField(*text, evaluationContext)
                         : WorkflowExpression::resolve(payload.value, evaluationContext);
                result.passed = value.isTruthy();
                result.evidence = "value: " + shortJSON(value);
            } else {
                static_assert(std::is_same_v<Case, StepSucceededAssertion>);
                result.assertion = fmt::format("Step {} succeeded", payload.stepID);
                result.kind = "tool_succeeded";
                std::string status = "not run";
                {
                    std::lock_guard lock(m_mutex);
                    for (const auto& prefix : scope.chain) {
                        const auto views = m_views.find(prefix);
                        if (views == m_views.end())
                            continue;
                        const auto view = views->second.find(payload.stepID);
                        if (view == views->second.end())
                            continue;
                        const auto* member = view->second.find("status");
                        if (member && member->isString())
                            status = *member->asString();
                        break;
                    }
                }
                result.passed = status == "succeeded";
                result.evidence = "status: " + status;
            }
        },
        static_cast<const WorkflowAssertion::variant&>(assertion));
    return result;
}

} // namespace tarq::workflow
