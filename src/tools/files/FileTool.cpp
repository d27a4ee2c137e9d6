#include "tools/files/FileTool.h"

#include "tools/ToolSupport.h"

#include "core/Date.h"
#include "core/Unicode.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <system_error>

namespace tarq::tools {

std::string FileTool::resolve(const ToolInput& input, std::string_view key,
                              const ToolExecutionContext& context) const {
    return m_paths->canonical(input.string(key), context.workingDirectory);
}

std::string FileTool::resolveItself(const ToolInput& input, std::string_view key,
                                   const ToolExecutionContext& context) const {
    const auto text = input.string(key);
    auto full = m_paths->canonical(text, context.workingDirectory);
    const std::string_view trimmed = unicode::trimmedWhitespaceAndNewlines(text);
    const auto slash = trimmed.rfind('/');
    const auto last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == ".." || last.starts_with('~'))
        return full;
    const auto folder = m_paths->canonical(std::string(trimmed) + "/..", context.workingDirectory);
    auto itself = (folder == "/" ? std::string() : folder) + "/" + std::string(last);
    const auto info = linkStatus(itself);
    return info && S_ISLNK(info->st_mode) ? itself : full;
}

void FileTool::requireFile(const std::string& path) const {
    ToolSupport::requireFile(path, *m_paths);
}

void FileTool::requireDirectory(const std::string& path) const {
    ToolSupport::requireDirectory(path, *m_paths);
}

void FileTool::requireExists(const std::string& path) const {
    ToolSupport::requireExists(path, *m_paths);
}

void FileTool::requireRegularFile(const std::string& path) const {
    requireFile(path);
    const auto info = followedStatus(path);
    if (info && !S_ISREG(info->st_mode))
        throw ToolError::invalidInput(display(path) +
                                      " is not a regular file (a FIFO, socket or device is not "
                                      "read as a file)");
}

FileTool::Transfer FileTool::resolveTransfer(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    Transfer transfer{resolve(input, "source", context), resolve(input, "destination", context)};
    transfer.shownSource = display(transfer.source);
    transfer.shownDestination = display(transfer.destination);
    return transfer;
}

bool FileTool::requireFolderOrRegularFile(const std::string& path) const {
    requireExists(path);
    const auto info = followedStatus(path);
    if (info && S_ISDIR(info->st_mode))
        return true;
    requireRegularFile(path);
    return false;
}

ToolRequirements FileTool::transferRequirements(const std::string& source,
                                                const std::string& destination,
                                                std::string_view verb,
                                                std::string_view joiner) const {
    return {{Capability::FileRead{source}, Capability::FileWrite{destination}},
            ApprovalTier::reversibleWrite,
            fmt::format("{} {}{}{}", verb, display(source), joiner, display(destination))};
}

void FileTool::refuseProtected(const std::string& path) const {
    if (m_paths->isProtected(path))
        throw ToolError::permissionDenied(display(path) +
                                          " is a protected location that no grant can cover. "
                                          "Do not retry.");
}

void FileTool::refuseProtectedInside(const std::string& path, std::string_view action) const {
    refuseProtected(path);
    if (m_paths->containsProtectedLocation(path))
        throw ToolError::permissionDenied(fmt::format(
            "{} {} is refused: it holds a protected location. Do not retry.", action,
            display(path)));
}

std::string systemDescription(const std::exception& error) {
    if (const auto* system = dynamic_cast<const std::system_error*>(&error))
        return system->code().message();
    return error.what();
}

std::optional<struct stat> linkStatus(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

std::optional<struct stat> followedStatus(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

std::string isoTime(const struct timespec& time) {
    return Date::fromUnixSeconds(static_cast<double>(time.tv_sec)).iso8601();
}

static std::string_view typeName(mode_t mode) {
    if (S_ISDIR(mode))
        return "directory";
    if (S_ISLNK(mode))
        return "symlink";
    if (S_ISREG(mode))
        return "file";
    return "other";
}

JSONValue entry(const std::string& path, const std::optional<std::string>& name) {
    JSONValue record = JSONValue::object({
        {"name", name ? *name : lastComponent(path)},
        {"path", path},
    });
    const auto info = linkStatus(path);
    if (!info) {
        record.set("type", "unknown");
        return record;
    }
    record.set("type", typeName(info->st_mode));
    record.set("size", static_cast<std::int64_t>(info->st_size));
    record.set("modified", isoTime(info->st_mtim));
    return record;
}

std::string lastComponent(std::string_view path) {
    while (path.size() > 1 && path.back() == '/')
        path.remove_suffix(1);
    if (path == "/")
        return "/";
    const auto slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string parentFolder(std::string_view path) {
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0)
        return "/";
    return std::string(path.substr(0, slash));
}

bool isAtOrBelow(std::string_view path, std::string_view folder) {
    if (folder == "/")
        return path.starts_with('/');
    return path == folder || (path.starts_with(folder) && path.size() > folder.size() &&
                              path[folder.size()] == '/');
}

std::string counted(std::int64_t count, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", count, count == 1 ? singular : plural);
}

ToolResult successResult(JSONValue output, std::string summary, bool truncated,
                         std::vector<Artifact> artifacts) {
    auto result = ToolResult::success(std::move(output), std::move(summary), std::move(artifacts));
    result.truncated = truncated;
    return result;
}

JSONValue stringArray(const std::vector<std::string>& texts) {
    JSONValue::Array array;
    array.reserve(texts.size());
    for (const auto& text : texts)
        array.emplace_back(text);
    return JSONValue(std::move(array));
}

Artifact backupArtifact(const std::string& backupPath, const std::string& shownOriginal,
                        std::string_view ending, std::stop_token stop) {
    std::optional<std::string> digest;
    try {
        digest = ToolSupport::sha256(backupPath, stop);
    } catch (const ToolError&) {
    }
    return Artifact{
        .id = randomUUIDString(),
        .path = backupPath,
        .kind = "file",
        .bytes = ToolSupport::fileSize(backupPath),
        .sha256 = digest,
        .createdAt = Date::now(),
        .note = fmt::format("Backup of {} {}", shownOriginal, ending),
    };
}

} // namespace tarq::tools
