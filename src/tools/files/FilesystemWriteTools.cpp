#include "tools/files/FilesystemWriteTools.h"

#include "tools/files/Base64.h"
#include "tools/files/FileOperations.h"
#include "tools/files/FileToolManifests.h"
#include "tools/ToolSupport.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace tarq::tools {

namespace {

void appendTo(const std::string& path, std::string_view data, const std::string& shown) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ToolError::io("Cannot open " + shown + " for appending");
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    while (!data.empty()) {
        const auto count = ::write(fd, data.data(), data.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::system_category());
        }
        data.remove_prefix(static_cast<std::size_t>(count));
    }
}

} // namespace

FilesystemWriteTool::FilesystemWriteTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.write"), paths) {}

ToolRequirements FilesystemWriteTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    const auto mode = input.optionalString("mode").value_or("create");
    const bool overwrite = input.boolean("overwrite", false);
    if (mode == "overwrite" && !overwrite)
        throw ToolError::invalidInput("mode overwrite needs overwrite: true");
    if (input.optionalString("encoding") == "base64" && !Base64::decode(input.string("content")))
        throw ToolError::invalidInput("content is not valid base64");
    const auto action = mode == "append" ? "Append to" : overwrite ? "Write (replacing)" : "Create";
    const auto length = input.optionalString("content").value_or("").size();
    return {{Capability::FileWrite{path}}, ApprovalTier::reversibleWrite,
            fmt::format("{} {} ({} bytes)", action, display(path), length)};
}

ToolResult FilesystemWriteTool::execute(const ToolInput& input,
                                        const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::write);
    const auto shown = display(path);
    const auto mode = input.optionalString("mode").value_or("create");
    const bool overwrite = input.boolean("overwrite", false);
    const auto content = input.string("content");
    std::string data = content;
    if (input.optionalString("encoding") == "base64") {
        auto decoded = Base64::decode(content);
        if (!decoded)
            throw ToolError::invalidInput("content is not valid base64");
        data = std::move(*decoded);
    }
    const auto bytes = static_cast<std::int64_t>(data.size());

    const auto parent = parentFolder(path);
    const auto creating = "Creating " + display(parent);
    auto item = place(path, false, creating);
    const auto existing = item ? standing(*item, path) : std::nullopt;
    if (existing && S_ISDIR(existing->st_mode))
        throw ToolError::invalidInput(shown + " is a directory");
    if (existing && !S_ISREG(existing->st_mode))
        throw ToolError::invalidInput(shown + " is not a regular file (a FIFO, socket or device "
                                              "is not written as a file)");
    const bool existed = existing.has_value();
    const auto alreadyExists = ToolError::invalidInput(
        shown + " already exists; pass overwrite: true to replace it (a backup is kept) or mode: "
                "append");
    if (existed && mode != "append" && !overwrite)
        throw alreadyExists;
    if (!item && !input.boolean("createParents", true))
        throw ToolError::notFound("Parent directory does not exist: " + display(parent));

    const bool appending = existed && mode == "append";
    if (input.dryRun) {
        const auto verb = !existed ? "create" : appending ? "append to" : "replace";
        return ToolResult::simulated(
            JSONValue::object({{"path", path},
                               {"wouldCreate", !existed},
                               {"wouldBackup", existed},
                               {"bytes", bytes},
                               {"mode", mode}}),
            fmt::format("Would {} {} ({} bytes)", verb, shown, bytes));
    }

    if (!item)
        item = place(path, true, creating);
    const auto at = item->heldPath();
    std::optional<std::string> backup;
    if (existed)
        backup = backupOf(*item, path, context);

    wrapIO("Writing " + shown, [&] {
        if (appending) {
            appendTo(at, data, shown);
            return;
        }
        StagingGuard staging(FileOperations::writeBeside(
            at, data, existed ? std::optional<mode_t>(existing->st_mode & 07777) : std::nullopt));
        putInPlace(staging, at, existed, alreadyExists);
    });
    const auto digest = digestOf(*item, path, context.stop);

    JSONValue output = JSONValue::object({
        {"path", path},
        {"bytesWritten", bytes},
        {"created", !existed},
        {"backupPath", backup ? JSONValue(*backup) : JSONValue()},
        {"sha256", digest},
    });
    std::vector<Artifact> artifacts;
    if (backup)
        artifacts.push_back(backupArtifact(*backup, shown, "before it was modified", context.stop));
    const auto verb = !existed ? "Created" : appending ? "Appended to" : "Replaced";
    return successResult(std::move(output), fmt::format("{} {}", verb, shown), false,
                         std::move(artifacts));
}

FilesystemMkdirTool::FilesystemMkdirTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.mkdir"), paths) {}

ToolRequirements FilesystemMkdirTool::requirements(const ToolInput& input,
                                                   const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileWrite{path}}, ApprovalTier::reversibleWrite,
            "Create folder " + display(path)};
}

ToolResult FilesystemMkdirTool::execute(const ToolInput& input,
                                        const ToolExecutionContext& context) const {
    const auto path = judged(input, "path", context, Access::write);
    const auto shown = display(path);
    const auto held = hold(path);
    const bool exists = held.has_value();
    if (held && !S_ISDIR(held->status.st_mode))
        throw ToolError::invalidInput(shown + " exists and is not a directory");
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"path", path}, {"wouldCreate", !exists}}),
                                     "Would create folder " + shown);
    if (!exists) {
        const auto step = "Creating " + shown;
        if (input.boolean("createParents", true)) {
            if (const auto made = openFolderWithoutLinks(path, true); !made) {
                if (made.error() == ELOOP)
                    throw changedWhilePending(path);
                throw ToolError::io(step + ": " + std::system_category().message(made.error()));
            }
        } else {
            const auto item = place(path, false, step);
            if (!item)
                throw ToolError::io(step + ": " + std::system_category().message(ENOENT));
            if (::mkdirat(item->folder.get(), item->name.c_str(), 0777) != 0 && errno != EEXIST)
                throw ToolError::io(step + ": " + std::system_category().message(errno));
            if (const auto made = standing(*item, path); !made || !S_ISDIR(made->st_mode))
                throw ToolError::io(step + ": " + std::system_category().message(EEXIST));
        }
    }
    return successResult(JSONValue::object({{"path", path}, {"created", !exists}}),
                         exists ? shown + " already exists" : "Created folder " + shown);
}

} // namespace tarq::tools
