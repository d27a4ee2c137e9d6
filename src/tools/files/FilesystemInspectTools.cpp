#include "tools/files/FilesystemInspectTools.h"

#include "tools/files/FileKinds.h"
#include "tools/files/FileToolManifests.h"
#include "tools/files/TreeWalk.h"
#include "tools/ToolSupport.h"

#include <fmt/format.h>

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <map>

namespace tarq::tools {

namespace {

std::int64_t childCount(const std::string& path) {
    DIR* folder = ::opendir(path.c_str());
    if (!folder)
        return 0;
    std::int64_t count = 0;
    while (const dirent* item = ::readdir(folder)) {
        const std::string_view name = item->d_name;
        if (name != "." && name != "..")
            ++count;
    }
    ::closedir(folder);
    return count;
}

std::string ownerName(uid_t owner) {
    passwd record {};
    passwd* found = nullptr;
    std::string buffer(16384, '\0');
    if (::getpwuid_r(owner, &record, buffer.data(), buffer.size(), &found) != 0 || !found)
        return "";
    return found->pw_name;
}

JSONValue creationTime(const std::string& path) {
    struct statx info {};
    if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME, &info) != 0 ||
        !(info.stx_mask & STATX_BTIME))
        return nullptr;
    const timespec time{static_cast<time_t>(info.stx_btime.tv_sec), 0};
    return isoTime(time);
}

// One item of an indexed tree, enough to decide whether two sides differ.
struct Indexed {
    enum class Kind { folder, file, link, other } kind;
    std::int64_t size = 0;
    std::string linkText;
};

std::string linkText(const std::string& path) {
    std::string text(4096, '\0');
    const auto length = ::readlink(path.c_str(), text.data(), text.size());
    text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return text;
}

std::map<std::string, Indexed> indexTree(const std::string& root, bool includeHidden,
                                         TreeWalk& walk) {
    std::map<std::string, Indexed> index;
    walk.walk(root, 64, includeHidden, [&](const WalkItem& item) {
        Indexed indexed{Indexed::Kind::other};
        if (item.isFolder) {
            indexed.kind = Indexed::Kind::folder;
        } else if (S_ISLNK(item.status.st_mode)) {
            indexed.kind = Indexed::Kind::link;
            indexed.linkText = linkText(item.path);
        } else if (S_ISREG(item.status.st_mode)) {
            indexed.kind = Indexed::Kind::file;
            indexed.size = static_cast<std::int64_t>(item.status.st_size);
        }
        index.emplace(item.relative, std::move(indexed));
        return true;
    });
    return index;
}

} // namespace

FilesystemMetadataTool::FilesystemMetadataTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.metadata"), paths) {}

ToolRequirements FilesystemMetadataTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly, "Inspect " + display(path)};
}

ToolResult FilesystemMetadataTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    requireExists(path);
    const auto info = followedStatus(path);
    if (!info)
        throw ToolError::io("Inspecting " + display(path) + ": " +
                            std::system_category().message(errno));
    auto record = entry(path);
    const auto name = lastComponent(path);
    record.set("created", creationTime(path));
    record.set("permissions", fmt::format("{:o}", info->st_mode & 07777));
    record.set("owner", ownerName(info->st_uid));
    record.set("readable", ::faccessat(AT_FDCWD, path.c_str(), R_OK, AT_EACCESS) == 0);
    record.set("writable", ::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) == 0);
    record.set("hidden", name.starts_with('.'));
    const auto dot = name.rfind('.');
    if (dot != std::string::npos && dot + 1 < name.size()) {
        if (const auto kind = FileKinds::forExtension(std::string_view(name).substr(dot + 1))) {
            record.set("contentType", kind->identifier);
            if (!kind->mimeType.empty())
                record.set("mimeType", kind->mimeType);
        }
    }
    if (record.find("type")->asString() && *record.find("type")->asString() == "directory")
        record.set("childCount", childCount(path));
    const auto* type = record.find("type")->asString();
    const auto* size = record.find("size");
    auto summary = fmt::format("{}: {}, {} bytes", display(path), type ? *type : "item",
                               size ? size->intValue().value_or(0) : 0);
    return successResult(std::move(record), std::move(summary));
}

FilesystemChecksumTool::FilesystemChecksumTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.checksum"), paths) {}

ToolRequirements FilesystemChecksumTool::requirements(const ToolInput& input,
                                                      const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Compute the SHA-256 of " + display(path)};
}

ToolResult FilesystemChecksumTool::execute(const ToolInput& input,
                                           const ToolExecutionContext& context) const {
    const auto path = resolve(input, "path", context);
    requireRegularFile(path);
    const auto digest = ToolSupport::sha256(path, context.stop);
    JSONValue output = JSONValue::object({
        {"path", path},
        {"algorithm", "sha256"},
        {"digest", digest},
        {"bytes", ToolSupport::fileSize(path)},
    });
    return successResult(std::move(output),
                         "sha256 " + digest.substr(0, 16) + "\u2026 " + display(path));
}

FilesystemCompareTool::FilesystemCompareTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.compare"), paths) {}

ToolRequirements FilesystemCompareTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext& context) const {
    const auto source = resolve(input, "source", context);
    const auto destination = resolve(input, "destination", context);
    return {{Capability::FileRead{source}, Capability::FileRead{destination}},
            ApprovalTier::readOnly, "Compare " + display(source) + " with " + display(destination)};
}

ToolResult FilesystemCompareTool::execute(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const auto source = resolve(input, "source", context);
    const auto destination = resolve(input, "destination", context);
    requireExists(source);
    requireExists(destination);
    const bool sourceIsFolder = S_ISDIR(followedStatus(source)->st_mode);
    const bool destinationIsFolder = S_ISDIR(followedStatus(destination)->st_mode);
    if (sourceIsFolder != destinationIsFolder)
        throw ToolError::invalidInput("cannot compare a file with a directory");

    if (!sourceIsFolder) {
        requireRegularFile(source);
        requireRegularFile(destination);
        const auto sourceSize = ToolSupport::fileSize(source);
        const auto destinationSize = ToolSupport::fileSize(destination);
        const auto sourceDigest = ToolSupport::sha256(source, context.stop);
        const auto destinationDigest = ToolSupport::sha256(destination, context.stop);
        const bool identical = sourceDigest == destinationDigest;
        JSONValue output = JSONValue::object({
            {"kind", "files"},
            {"identical", identical},
            {"sourceBytes", sourceSize},
            {"destinationBytes", destinationSize},
            {"sourceSha256", sourceDigest},
            {"destinationSha256", destinationDigest},
        });
        return successResult(std::move(output), identical ? "Files are identical" : "Files differ");
    }

    const bool includeHidden = input.boolean("includeHidden", false);
    const auto limit = static_cast<std::size_t>(input.integer("limit", 500));
    TreeWalk sourceWalk(paths(), context.stop);
    TreeWalk destinationWalk(paths(), context.stop);
    const auto sourceIndex = indexTree(source, includeHidden, sourceWalk);
    const auto destinationIndex = indexTree(destination, includeHidden, destinationWalk);

    std::vector<std::string> added, removed, changed;
    for (const auto& [relative, there] : destinationIndex) {
        const auto found = sourceIndex.find(relative);
        if (found == sourceIndex.end()) {
            added.push_back(relative);
            continue;
        }
        const auto& here = found->second;
        bool differs = here.kind != there.kind;
        if (!differs && here.kind == Indexed::Kind::link)
            differs = here.linkText != there.linkText;
        if (!differs && here.kind == Indexed::Kind::file) {
            differs = here.size != there.size ||
                      ToolSupport::sha256(source + "/" + relative, context.stop) !=
                          ToolSupport::sha256(destination + "/" + relative, context.stop);
        }
        if (differs)
            changed.push_back(relative);
    }
    for (const auto& [relative, here] : sourceIndex)
        if (!destinationIndex.contains(relative))
            removed.push_back(relative);

    const bool identical = added.empty() && removed.empty() && changed.empty();
    const bool truncated = added.size() > limit || removed.size() > limit || changed.size() > limit;
    const auto capped = [limit](std::vector<std::string> list) {
        if (list.size() > limit)
            list.resize(limit);
        return stringArray(list);
    };
    JSONValue output = JSONValue::object({
        {"kind", "directories"},
        {"identical", identical},
        {"added", capped(added)},
        {"removed", capped(removed)},
        {"changed", capped(changed)},
        {"addedCount", static_cast<std::int64_t>(added.size())},
        {"removedCount", static_cast<std::int64_t>(removed.size())},
        {"changedCount", static_cast<std::int64_t>(changed.size())},
        {"truncated", truncated},
    });
    addSkipped(output, {&sourceWalk, &destinationWalk});
    auto summary = identical ? std::string("Directory trees are identical")
                             : fmt::format("{} added, {} removed, {} changed", added.size(),
                                           removed.size(), changed.size());
    return successResult(std::move(output), std::move(summary), truncated);
}

} // namespace tarq::tools
