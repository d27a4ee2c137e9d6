#include "tools/files/FilesystemArchiveTools.h"

#include "tools/files/FileOperations.h"
#include "tools/files/FileToolManifests.h"
#include "tools/files/TreeWalk.h"
#include "tools/files/ZipArchive.h"
#include "tools/ToolSupport.h"

#include "core/UUID.h"
#include "core/Unicode.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace tarq::tools {

namespace {

namespace fs = std::filesystem;

std::string readLink(int folder, const std::string& name) {
    std::string text(4096, '\0');
    const auto length = ::readlinkat(folder, name.c_str(), text.data(), text.size());
    if (length < 0)
        throw std::system_error(errno, std::system_category());
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// Adds the source open at `opened` (a file, or a folder tree under `prefix`),
// whose path is `source`, to `zip`; what is left out goes to `skipped`. The
// files are read when the package is written, through `opened`, which must
// stay open until then.
void addToArchive(ZipWriter& zip, const FileDescriptor& opened, const std::string& source,
                  bool isFolder, const std::string& prefix, const PathResolver& paths,
                  std::stop_token stop, std::vector<std::string>& skipped) {
    struct stat info {};
    if (::fstat(opened.get(), &info) != 0)
        throw std::system_error(errno, std::system_category());
    if (!isFolder) {
        zip.addFile(lastComponent(source), opened.procPath(), info.st_mode);
        return;
    }
    if (!prefix.empty())
        zip.addDirectory(prefix, info.st_mode);
    const auto root = opened.procPath() + "/";
    TreeWalk walk(paths, stop);
    walk.walk(opened.get(), source, 4096, true, [&](const WalkItem& item) {
        const auto name = prefix + item.relative;
        const auto mode = item.status.st_mode;
        if (item.isFolder)
            zip.addDirectory(name + "/", mode);
        else if (S_ISLNK(mode))
            zip.addSymlink(name, readLink(item.folder, item.name));
        else if (S_ISREG(mode))
            zip.addFile(name, root + item.relative, mode);
        else
            skipped.push_back(item.path);
        return true;
    });
    skipped.insert(skipped.end(), walk.skipped().begin(), walk.skipped().end());
}

// The folder at `path` opened for reading its names; std::system_error when it cannot be.
FileDescriptor openedFolder(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::system_category());
    return FileDescriptor(fd);
}

std::string firstCharacters(std::string_view text, std::size_t count) {
    return unicode::truncatedToGraphemes(text, count);
}

// Makes the folders of `relative` below `root`, refusing to pass through
// anything but a real folder (no link, which could lead outside).
void makeParents(const std::string& root, std::string_view relative) {
    std::string path = root;
    std::size_t at = 0;
    while (true) {
        const auto slash = relative.find('/', at);
        if (slash == std::string_view::npos)
            return;
        const auto part = relative.substr(at, slash - at);
        at = slash + 1;
        if (part.empty() || part == ".")
            continue;
        path.append(1, '/').append(part);
        struct stat info {};
        if (::lstat(path.c_str(), &info) == 0) {
            if (!S_ISDIR(info.st_mode))
                throw std::system_error(std::make_error_code(std::errc::not_a_directory), path);
            continue;
        }
        if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
            throw std::system_error(errno, std::system_category(), path);
    }
}

} // namespace

FilesystemArchiveTool::FilesystemArchiveTool(const PathResolver& paths)
    : FileTool(FileToolManifests::filesystem("filesystem.archive"), paths) {}

ToolRequirements FilesystemArchiveTool::requirements(const ToolInput& input,
                                                     const ToolExecutionContext& context) const {
    const auto [source, destination, shownSource, shownDestination] =
        resolveTransfer(input, context);
    if (!unicode::lowercased(destination).ends_with(".zip"))
        throw ToolError::invalidInput("destination must end with .zip");
    if (destination == source || destination.starts_with(source + "/"))
        throw ToolError::invalidInput("destination must be outside source");
    return transferRequirements(source, destination, "Archive", " into ");
}

ToolResult FilesystemArchiveTool::execute(const ToolInput& input,
                                          const ToolExecutionContext& context) const {
    const auto source = judged(input, "source", context, Access::read);
    const auto destination = judged(input, "destination", context, Access::write);
    const auto shownSource = display(source);
    const auto shownDestination = display(destination);
    const auto [from, sourceIsFolder] = holdFolderOrRegularFile(source);
    const auto creating = "Creating " + display(parentFolder(destination));
    auto item = place(destination, false, creating);
    const auto existing = item ? standing(*item, destination) : std::nullopt;
    const auto alreadyExists = ToolError::invalidInput(
        shownDestination + " already exists; pass overwrite: true (a backup is kept) or choose "
                           "another name");
    if (existing && !input.boolean("overwrite", false))
        throw alreadyExists;
    if (existing && S_ISDIR(existing->st_mode))
        throw ToolError::invalidInput(shownDestination + " is a directory");
    if (input.dryRun)
        return ToolResult::simulated(JSONValue::object({{"source", source},
                                                        {"destination", destination},
                                                        {"wouldReplace", existing.has_value()}}),
                                     "Would archive " + shownSource + " into " + shownDestination);

    if (!item)
        item = place(destination, true, creating);
    std::optional<std::string> backup;
    if (existing)
        backup = backupOf(*item, destination, context);
    StagingGuard staging(
        FileOperations::stagingName(item->folder.procPath(), ".tarq-archive-", ".zip"));
    std::vector<std::string> skipped;
    wrapIO("Archiving " + shownSource, [&] {
        const auto opened =
            from.open(sourceIsFolder ? O_RDONLY | O_DIRECTORY : O_RDONLY | O_NONBLOCK);
        if (!opened)
            throw std::system_error(opened.error(), std::system_category());
        ZipWriter zip(staging.path());
        const bool keepParent = input.boolean("keepParent", true);
        addToArchive(zip, *opened, source, sourceIsFolder,
                     sourceIsFolder && keepParent ? lastComponent(source) + "/" : "", paths(),
                     context.stop, skipped);
        zip.close(context.stop);
    });
    wrapIO("Finishing " + shownDestination,
           [&] { putInPlace(staging, item->heldPath(), existing.has_value(), alreadyExists); });
    const auto written = item->status();
    JSONValue output = JSONValue::object({
        {"destination", destination},
        {"bytes", written ? static_cast<std::int64_t>(written->st_size) : 0},
        {"sha256", digestOf(*item, destination, context.stop)},
        {"backupPath", backup ? JSONValue(*backup) : JSONValue()},
    });
    addSkipped(output, skipped);
    return successResult(std::move(output), "Archived " + shownSource + " into " + shownDestination);
}

FilesystemUnarchiveTool::FilesystemUnarchiveTool(const PathResolver& paths, Limits limits)
    : FileTool(FileToolManifests::filesystem("filesystem.unarchive"), paths), m_limits(limits) {}

bool FilesystemUnarchiveTool::escapes(std::string_view name) {
    if (name.starts_with('/') || name.starts_with('~'))
        return true;
    if (name.find('\\') != std::string_view::npos)
        return true;
    std::size_t at = 0;
    while (at <= name.size()) {
        const auto slash = name.find('/', at);
        const auto part = name.substr(at, slash == std::string_view::npos ? name.npos : slash - at);
        if (part == "..")
            return true;
        if (slash == std::string_view::npos)
            break;
        at = slash + 1;
    }
    return false;
}

ToolRequirements FilesystemUnarchiveTool::requirements(const ToolInput& input,
                                                       const ToolExecutionContext& context) const {
    const auto [source, destination, shownSource, shownDestination] =
        resolveTransfer(input, context);
    return transferRequirements(source, destination, "Extract", " into ");
}

ToolResult FilesystemUnarchiveTool::execute(const ToolInput& input,
                                            const ToolExecutionContext& context) const {
    const auto source = judged(input, "source", context, Access::read);
    const auto destination = judged(input, "destination", context, Access::write);
    const auto shownSource = display(source);
    const auto shownDestination = display(destination);
    const auto archive = openRegularFile(source);
    const auto existing = hold(destination);
    if (existing && !S_ISDIR(existing->status.st_mode))
        throw ToolError::invalidInput(shownDestination + " is not a directory");

    std::optional<ZipReader> zip;
    try {
        zip.emplace(archive.procPath());
    } catch (const ZipError&) {
        throw ToolError::unsupported(shownSource + " is not a readable zip archive");
    }
    const auto count = zip->count();
    if (count > m_limits.entries)
        throw ToolError::unsupported(fmt::format(
            "The archive holds {} entries, more than the {} that are extracted; nothing was "
            "extracted",
            count, m_limits.entries));
    std::vector<ZipEntry> entries;
    entries.reserve(count);
    std::uint64_t declaredBytes = 0;
    for (std::uint64_t index = 0; index < count; ++index) {
        entries.push_back(zip->entry(index));
        declaredBytes += entries.back().size;
    }
    for (const auto& entry : entries)
        if (escapes(entry.name))
            throw ToolError::permissionDenied("The archive contains an entry that escapes the "
                                              "destination (" +
                                              firstCharacters(entry.name, 120) +
                                              "); nothing was extracted");
    const auto tooLarge = [this] {
        return ToolError::unsupported(fmt::format(
            "The archive expands to more than {} bytes; nothing was extracted", m_limits.bytes));
    };
    if (declaredBytes > m_limits.bytes)
        throw tooLarge();
    const auto noun = [](std::size_t number) { return number == 1 ? "entry" : "entries"; };
    if (input.dryRun) {
        JSONValue::Array names;
        for (std::size_t index = 0; index < entries.size() && index < 500; ++index)
            names.emplace_back(entries[index].name);
        return ToolResult::simulated(
            JSONValue::object({{"destination", destination},
                               {"entries", JSONValue(std::move(names))},
                               {"count", static_cast<std::int64_t>(entries.size())}}),
            fmt::format("Would extract {} {} into {}", entries.size(), noun(entries.size()),
                        shownDestination));
    }

    // The staging folder lies inside the destination: on its file system, and
    // within what the call may write. A destination this call made is removed
    // again on failure.
    std::string created;
    for (std::string path = destination; !linkStatus(path); path = parentFolder(path))
        created = path;
    StagingGuard createdGuard(created);
    // Everything below reaches the destination through its held folder:
    // `staging` names the staging folder, `stagingAt` reaches it.
    const auto creating = "Creating the staging directory";
    const auto target = wrapIO(creating, [&] {
        auto opened = openFolderWithoutLinks(destination, true);
        if (!opened && opened.error() == ELOOP)
            throw changedWhilePending(destination);
        if (!opened)
            throw std::system_error(opened.error(), std::system_category());
        return std::move(*opened);
    });
    const auto destinationAt = target.procPath();
    const auto stagingAt = FileOperations::stagingName(destinationAt, ".tarq-unarchive-");
    const auto staging =
        (destination == "/" ? std::string() : destination) + "/" + lastComponent(stagingAt);
    wrapIO(creating, [&] {
        if (::mkdir(stagingAt.c_str(), 0700) != 0)
            throw std::system_error(errno, std::system_category());
    });
    StagingGuard stagingGuard(stagingAt);

    std::uint64_t written = 0;
    wrapIO("Extracting " + shownSource, [&] {
        for (int pass = 0; pass < 2; ++pass) { // links last, so nothing is written through one
            for (std::uint64_t index = 0; index < count; ++index) {
                throwIfStopped(context.stop);
                const auto& entry = entries[index];
                if (entry.isSymlink != (pass == 1))
                    continue;
                const auto target = stagingAt + "/" + entry.name;
                makeParents(stagingAt, entry.name);
                if (entry.isDirectory) {
                    if (::mkdir(target.c_str(), 0755) != 0 && errno != EEXIST)
                        throw std::system_error(errno, std::system_category());
                    continue;
                }
                if (entry.isSymlink) {
                    const auto text = zip->read(index, 4096, context.stop);
                    if (::symlink(text.c_str(), target.c_str()) != 0)
                        throw std::system_error(errno, std::system_category());
                    continue;
                }
                const mode_t mode = entry.mode ? (entry.mode & 0777) : 0644;
                const int fd = ::open(target.c_str(),
                                      O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
                if (fd < 0)
                    throw std::system_error(errno, std::system_category());
                struct Closer {
                    int fd;
                    ~Closer() { ::close(fd); }
                } closer{fd};
                // The listing's sizes may lie: the budget bounds what is written.
                try {
                    written += zip->extractTo(index, fd, m_limits.bytes - written, context.stop);
                } catch (const ZipLimitError&) {
                    throw tooLarge();
                }
            }
        }
    });

    // Every extracted item, and every link's target, must stay inside.
    std::vector<std::string> extracted;
    TreeWalk scan(paths(), context.stop);
    const auto stagingFolder =
        wrapIO("Reading the extracted files", [&] { return openedFolder(stagingAt); });
    scan.walk(stagingFolder.get(), staging, 4096, true, [&](const WalkItem& item) {
        if (S_ISLNK(item.status.st_mode)) {
            const auto text = readLink(item.folder, item.name);
            const auto target = ToolSupport::lexical(
                text.starts_with('/') ? text : parentFolder(item.path) + "/" + text);
            if (!isAtOrBelow(target, staging))
                throw ToolError::permissionDenied(
                    "The archive contains a symbolic link pointing outside the destination (" +
                    firstCharacters(item.relative, 120) + "); nothing was extracted");
        }
        if (!isAtOrBelow(PathResolver::resolveSymlinks(item.path), staging))
            throw ToolError::permissionDenied(
                "The archive contains an entry that resolves outside the destination (" +
                firstCharacters(item.relative, 120) + "); nothing was extracted");
        extracted.push_back(item.relative);
        return true;
    });
    if (scan.skippedCount() > 0)
        throw ToolError::permissionDenied("The archive contains an entry that resolves outside the "
                                          "destination; nothing was extracted");

    std::vector<std::string> topLevel;
    wrapIO("Reading the extracted files", [&] {
        for (const auto& item : fs::directory_iterator(stagingAt)) {
            auto name = item.path().filename().string();
            if (name != "__MACOSX")
                topLevel.push_back(std::move(name));
        }
    });
    std::ranges::sort(topLevel);
    const auto stagingName = lastComponent(staging);
    std::vector<std::string> conflicts;
    for (const auto& name : topLevel)
        if (linkStatus(destinationAt + "/" + name) && name != stagingName)
            conflicts.push_back(name);
    if (!conflicts.empty()) {
        if (conflicts.size() > 10)
            conflicts.resize(10);
        throw ToolError::invalidInput(fmt::format(
            "Extraction would replace existing items in {}: {}. Choose an empty destination.",
            shownDestination, fmt::join(conflicts, ", ")));
    }
    createdGuard.release();
    wrapIO("Moving extracted files into " + shownDestination, [&] {
        for (const auto& name : topLevel) {
            if (const int error = FileOperations::renameNoReplace(stagingAt + "/" + name,
                                                                  destinationAt + "/" + name))
                throw std::system_error(error, std::system_category());
        }
    });

    std::erase_if(extracted, [](const std::string& path) { return path.starts_with("__MACOSX"); });
    JSONValue::Array listed;
    for (std::size_t index = 0; index < extracted.size() && index < 1000; ++index)
        listed.emplace_back(extracted[index]);
    return successResult(JSONValue::object({{"destination", destination},
                                            {"entries", JSONValue(std::move(listed))},
                                            {"count", static_cast<std::int64_t>(extracted.size())}}),
                         fmt::format("Extracted {} {} into {}", extracted.size(),
                                     noun(extracted.size()), shownDestination));
}

} // namespace tarq::tools
