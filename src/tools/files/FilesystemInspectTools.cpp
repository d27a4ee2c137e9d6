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

JSONValue creationTime(int fd) {
    struct statx info {};
    if (::statx(fd, "", AT_EMPTY_PATH, STATX_BTIME, &info) != 0 || !(info.stx_mask & STATX_BTIME))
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

std::string linkText(int folder, const std::string& name) {
    std::string text(4096, '\0');
    const auto length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    text.resize(length < 0 ? 0 : static_cast<std::size_t>(length));
    return text;
}

std::map<std::string, Indexed> indexTree(int rootFolder, const std::string& root,
                                         bool includeHidden, TreeWalk& walk) {
    std::map<std::string, Indexed> index;
    walk.walk(rootFolder, root, 64, includeHidden, [&](const WalkItem& item) {
        Indexed indexed{Indexed::Kind::other};
        if (item.isFolder) {
            indexed.kind = Indexed::Kind::folder;
        } else if (S_ISLNK(item.status.st_mode)) {
            indexed.kind = Indexed::Kind::link;
            indexed.linkText = linkText(item.folder, item.name);
        } else if (S_ISREG(item.status.st_mode)) {
            indexed.kind = Indexed::Kind::file;
            indexed.size = static_cast<std::int64_t>(item.status.st_size);
        }
        index.emplace(item.relative, std::move(indexed));
        return true;
    });
    return index;
}

// The SHA-256 of the file `relative` below the open folder `root`, reached
// without following links; `path` names it in messages.
std::string digestBelow(int root, const std::string& relative, const std::string& path,
                        std::stop_token stop) {
    const auto file = openWithoutLinks(root, relative, O_RDONLY | O_NONBLOCK);
    if (!file)
        throw ToolError::io("Cannot open " + path);
    return ToolSupport::sha256(file->get(), path, stop);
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
    const auto path = judged(input, "path", context, Access::read);
    const auto held = holdExisting(path);
    const auto& info = held.status;
    // Everything below reaches the item through its descriptor.
    const auto at = held.fd.procPath();
    auto record = entry(path, info);
    const auto name = lastComponent(path);
    record.set("created", creationTime(held.fd.get()));
    record.set("permissions", fmt::format("{:o}", info.st_mode & 07777));
    record.set("owner", ownerName(info.st_uid));
    record.set("readable", ::faccessat(AT_FDCWD, at.c_str(), R_OK, AT_EACCESS) == 0);
    record.set("writable", ::faccessat(AT_FDCWD, at.c_str(), W_OK, AT_EACCESS) == 0);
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
        record.set("childCount", childCount(at));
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
    const auto path = judged(input, "path", context, Access::read);
    const auto file = openRegularFile(path);
    const auto digest = ToolSupport::sha256(file.get(), path, context.stop);
    JSONValue output = JSONValue::object({
        {"path", path},
        {"algorithm", "sha256"},
        {"digest", digest},
        {"bytes", sizeOf(file)},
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
    const auto source = judged(input, "source", context, Access::read);
    const auto destination = judged(input, "destination", context, Access::read);
    const bool sourceIsFolder = S_ISDIR(holdExisting(source).status.st_mode);
    const bool destinationIsFolder = S_ISDIR(holdExisting(destination).status.st_mode);
    if (sourceIsFolder != destinationIsFolder)
        throw ToolError::invalidInput("cannot compare a file with a directory");

    if (!sourceIsFolder) {
        const auto sourceFile = openRegularFile(source);
        const auto destinationFile = openRegularFile(destination);
        const auto sourceSize = sizeOf(sourceFile);
        const auto destinationSize = sizeOf(destinationFile);
        const auto sourceDigest = ToolSupport::sha256(sourceFile.get(), source, context.stop);
        const auto destinationDigest =
            ToolSupport::sha256(destinationFile.get(), destination, context.stop);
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
    const auto sourceFolder = openDirectory(source);
    const auto destinationFolder = openDirectory(destination);
    TreeWalk sourceWalk(paths(), context.stop);
    TreeWalk destinationWalk(paths(), context.stop);
    const auto sourceIndex = indexTree(sourceFolder.get(), source, includeHidden, sourceWalk);
    const auto destinationIndex =
        indexTree(destinationFolder.get(), destination, includeHidden, destinationWalk);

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
            differs =
                here.size != there.size ||
                digestBelow(sourceFolder.get(), relative, source + "/" + relative, context.stop) !=
                    digestBelow(destinationFolder.get(), relative, destination + "/" + relative,
                                context.stop);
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
