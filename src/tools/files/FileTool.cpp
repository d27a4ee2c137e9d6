#include "tools/files/FileTool.h"

#include "tools/ToolSupport.h"
#include "tools/files/FileOperations.h"

#include "core/Date.h"
#include "core/Unicode.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>
#include <utility>

namespace tarq::tools {

static ToolError notRegularFile(const std::string& shown) {
    return ToolError::invalidInput(
        shown + " is not a regular file (a FIFO, socket or device is not read as a file)");
}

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

std::string FileTool::named(std::string_view text, const ToolExecutionContext& context) const {
    text = unicode::trimmedWhitespaceAndNewlines(text);
    if (text == "~" || text.starts_with("~/"))
        return ToolSupport::lexical(m_paths->home() + std::string(text.substr(1)));
    if (text.starts_with('/'))
        return ToolSupport::lexical(text);
    return ToolSupport::lexical(context.workingDirectory + "/" + std::string(text));
}

std::string FileTool::judged(const ToolInput& input, std::string_view key,
                             const ToolExecutionContext& context, Access access) const {
    auto path = resolve(input, key, context);
    requireJudged(path, context, access, named(input.string(key), context));
    return path;
}

std::string FileTool::judgedItself(const ToolInput& input, std::string_view key,
                                   const ToolExecutionContext& context, Access access) const {
    auto path = resolveItself(input, key, context);
    requireJudged(path, context, access, named(input.string(key), context));
    return path;
}

void FileTool::requireJudged(const std::string& path, const ToolExecutionContext& context,
                             Access access, const std::string& named) const {
    if (!context.judged)
        return;
    const auto& shown = named.empty() ? path : named;
    std::string canonical;
    try {
        canonical = m_paths->canonical(path, "/");
    } catch (const ToolError&) {
        throw changedWhilePending(shown); // a loop of links now stands on the way
    }
    const auto matches = [&](const Capability& capability) {
        if (capability.scope() != canonical)
            return false;
        switch (access) {
        case Access::read:
            return capability.is<Capability::FileRead>();
        case Access::write:
            return capability.is<Capability::FileWrite>();
        case Access::erase:
            return capability.is<Capability::FileDelete>();
        }
        std::unreachable();
    };
    if (std::ranges::none_of(*context.judged, matches))
        throw changedWhilePending(shown);
}

ToolError FileTool::changedWhilePending(const std::string& path) const {
    return ToolError::permissionDenied(
        display(path) + " changed while the approval was pending; nothing was read or written.");
}

std::optional<FileTool::Held> FileTool::hold(const std::string& path) const {
    auto opened = openWithoutLinks(path, O_PATH);
    if (!opened && opened.error() == ELOOP)
        throw changedWhilePending(path);
    // Any other failure counts as nothing there, as the stat of the checks had it.
    if (!opened)
        return std::nullopt;
    Held held{std::move(*opened), {}};
    if (::fstat(held.fd.get(), &held.status) != 0)
        return std::nullopt;
    return held;
}

FileTool::Held FileTool::holdExisting(const std::string& path) const {
    auto held = hold(path);
    if (!held)
        throw ToolError::notFound("No such file or directory: " + display(path));
    return std::move(*held);
}

// The held item opened afresh with `flags` through its descriptor, so its
// path is not looked up again.
static FileDescriptor reopened(const FileDescriptor& held, int flags, const std::string& shown) {
    const int fd = ::open(held.procPath().c_str(), flags | O_CLOEXEC);
    if (fd < 0)
        throw ToolError::io("Cannot open " + shown + ": " + std::system_category().message(errno));
    return FileDescriptor(fd);
}

FileDescriptor FileTool::openRegularFile(const std::string& path) const {
    const auto held = hold(path);
    const auto shown = display(path);
    if (!held)
        throw ToolError::notFound("No such file: " + shown);
    if (S_ISDIR(held->status.st_mode))
        throw ToolError::invalidInput(shown + " is a directory, not a file");
    if (!S_ISREG(held->status.st_mode))
        throw notRegularFile(shown);
    return reopened(held->fd, O_RDONLY | O_NONBLOCK, shown);
}

FileDescriptor FileTool::openDirectory(const std::string& path) const {
    const auto held = hold(path);
    const auto shown = display(path);
    if (!held)
        throw ToolError::notFound("No such directory: " + shown);
    if (!S_ISDIR(held->status.st_mode))
        throw ToolError::invalidInput(shown + " is not a directory");
    return reopened(held->fd, O_RDONLY | O_DIRECTORY, shown);
}

std::optional<FolderItem> FileTool::place(const std::string& path, bool create,
                                          const std::string& step) const {
    auto item = holdFolderOf(path, create);
    if (item)
        return std::move(*item);
    const int error = item.error();
    if (error == ELOOP)
        throw changedWhilePending(path);
    if (!create && (error == ENOENT || error == ENOTDIR))
        return std::nullopt;
    throw ToolError::io(step + ": " + std::system_category().message(error));
}

std::optional<struct stat> FileTool::standing(const FolderItem& item,
                                              const std::string& path) const {
    auto status = item.status();
    if (status && S_ISLNK(status->st_mode))
        throw changedWhilePending(path);
    return status;
}

std::string FileTool::backupOf(const FolderItem& item, const std::string& path,
                               const ToolExecutionContext& context) const {
    auto copy = ToolSupport::backupPath(path, context.artifactsDirectory);
    wrapIO("Backing up " + display(path), [&] {
        const auto file = item.open(O_RDONLY | O_NONBLOCK);
        if (!file && file.error() == ELOOP)
            throw changedWhilePending(path);
        if (!file)
            throw std::system_error(file.error(), std::system_category());
        FileOperations::copyFile(file->get(), path, copy, context.stop);
    });
    return copy;
}

std::string FileTool::digestOf(const FolderItem& item, const std::string& path,
                               std::stop_token stop) const {
    const auto file = item.open(O_RDONLY | O_NONBLOCK);
    if (!file)
        throw ToolError::io("Cannot open " + display(path));
    return ToolSupport::sha256(file->get(), path, stop);
}

FileTool::Transfer FileTool::resolveTransfer(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    Transfer transfer{resolve(input, "source", context), resolve(input, "destination", context)};
    transfer.shownSource = display(transfer.source);
    transfer.shownDestination = display(transfer.destination);
    return transfer;
}

FileTool::Source FileTool::holdFolderOrRegularFile(const std::string& path) const {
    auto item = place(path, false, "Opening " + display(path));
    const auto status = item ? standing(*item, path) : std::nullopt;
    if (!status)
        throw ToolError::notFound("No such file or directory: " + display(path));
    const bool isFolder = S_ISDIR(status->st_mode);
    if (!isFolder && !S_ISREG(status->st_mode))
        throw notRegularFile(display(path));
    return {std::move(*item), isFolder};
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

static JSONValue namedRecord(const std::string& path, const std::optional<std::string>& name) {
    return JSONValue::object({
        {"name", name ? *name : lastComponent(path)},
        {"path", path},
    });
}

JSONValue entry(const std::string& path, const std::optional<std::string>& name) {
    const auto info = linkStatus(path);
    if (!info) {
        auto record = namedRecord(path, name);
        record.set("type", "unknown");
        return record;
    }
    return entry(path, *info, name);
}

JSONValue entry(const std::string& path, const struct stat& status,
                const std::optional<std::string>& name) {
    auto record = namedRecord(path, name);
    record.set("type", typeName(status.st_mode));
    record.set("size", static_cast<std::int64_t>(status.st_size));
    record.set("modified", isoTime(status.st_mtim));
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
