#include "tools/ToolSupport.h"

#include "tools/ProcessRunner.h"

#include "core/Cancellation.h"
#include "core/PathResolver.h"
#include "core/SHA256.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <system_error>
#include <vector>

namespace tarq::tools {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kHashChunkBytes = 1 << 20;

std::string display(std::string_view path) {
    return PathResolver::shared().display(path);
}

std::optional<struct stat> statOf(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return std::nullopt;
    return info;
}

// A failure other than a ToolError becomes an io error with `prefix`.
template <class Work> auto asIOError(const std::string& prefix, Work work) {
    try {
        return work();
    } catch (const ToolError&) {
        throw;
    } catch (const std::system_error& error) {
        throw ToolError::io(prefix + ": " + error.code().message());
    } catch (const std::exception& error) {
        throw ToolError::io(prefix + ": " + error.what());
    }
}

// Copies a folder tree, leaving out entries at or below a protected location.
void copyTree(const fs::path& from, const fs::path& to) {
    const auto& resolver = PathResolver::shared();
    fs::create_directory(to);
    for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator();
         ++entry) {
        const auto canonical = PathResolver::resolveSymlinks(entry->path().string());
        if (resolver.isProtected(canonical)) {
            entry.disable_recursion_pending();
            continue;
        }
        const auto target = to / fs::relative(entry->path(), from);
        if (entry->is_symlink()) {
            fs::copy_symlink(entry->path(), target);
        } else if (entry->is_directory()) {
            fs::create_directory(target);
        } else {
            fs::copy_file(entry->path(), target);
        }
    }
}

} // namespace

void ToolSupport::requireFile(const std::string& path, const PathResolver& paths) {
    auto info = statOf(path);
    if (!info)
        throw ToolError::notFound("No such file: " + paths.display(path));
    if (S_ISDIR(info->st_mode))
        throw ToolError::invalidInput(paths.display(path) + " is a directory, not a file");
}

void ToolSupport::requireDirectory(const std::string& path, const PathResolver& paths) {
    auto info = statOf(path);
    if (!info)
        throw ToolError::notFound("No such directory: " + paths.display(path));
    if (!S_ISDIR(info->st_mode))
        throw ToolError::invalidInput(paths.display(path) + " is not a directory");
}

void ToolSupport::requireExists(const std::string& path, const PathResolver& paths) {
    if (!statOf(path))
        throw ToolError::notFound("No such file or directory: " + paths.display(path));
}

std::int64_t ToolSupport::fileSize(const std::string& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0)
        return 0;
    return static_cast<std::int64_t>(info.st_size);
}

std::string ToolSupport::sha256(const std::string& path, std::stop_token stop) {
    // Non-blocking, so a FIFO put in place of a file cannot stall the call.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw ToolError::io("Cannot open " + display(path));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    return sha256(fd, path, stop);
}

std::string ToolSupport::sha256(int fd, const std::string& path, std::stop_token stop) {
    SHA256 digest;
    std::vector<std::uint8_t> chunk(kHashChunkBytes);
    for (;;) {
        throwIfStopped(stop);
        const ssize_t count = ::read(fd, chunk.data(), chunk.size());
        if (count < 0) {
            if (errno == EINTR)
                continue;
            throw ToolError::io("Reading " + display(path) + ": " +
                                std::system_category().message(errno));
        }
        if (count == 0)
            return digest.finishHex();
        digest.update(std::span(chunk.data(), static_cast<std::size_t>(count)));
    }
}

std::string ToolSupport::artifactsDirectory(const std::string& artifactsFolder,
                                            const std::optional<std::string>& subdirectory) {
    auto folder = PathResolver::resolveSymlinks(artifactsFolder);
    if (subdirectory)
        folder += "/" + *subdirectory;
    asIOError("Creating the artifacts directory", [&] { fs::create_directories(folder); });
    return folder;
}

std::string ToolSupport::artifactsDirectory(const ToolExecutionContext& context,
                                            const std::optional<std::string>& subdirectory) {
    return artifactsDirectory(context.artifactsDirectory, subdirectory);
}

std::string ToolSupport::backup(const std::string& path, const ToolExecutionContext& context) {
    return backup(path, context.artifactsDirectory);
}

std::string ToolSupport::backupPath(const std::string& path, const std::string& artifactsFolder) {
    const auto folder = artifactsDirectory(artifactsFolder, "backups");
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(
                                  std::chrono::system_clock::now().time_since_epoch())
                                  .count();
    const auto lastComponent = fs::path(lexical(path)).filename().string();
    return folder + "/" + std::to_string(milliseconds) + "-" + randomUUIDString().substr(0, 6) +
           "-" + lastComponent;
}

std::string ToolSupport::backup(const std::string& path, const std::string& artifactsFolder) {
    const auto copy = backupPath(path, artifactsFolder);
    asIOError("Backing up " + display(path), [&] {
        if (fs::is_directory(fs::symlink_status(path))) {
            copyTree(path, copy);
        } else {
            fs::copy(path, copy, fs::copy_options::copy_symlinks);
        }
    });
    return copy;
}

std::string ToolSupport::lexical(std::string_view path) {
    std::vector<std::string_view> kept;
    while (!path.empty()) {
        const auto slash = path.find('/');
        const auto part = path.substr(0, slash);
        path = slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1);
        if (part.empty() || part == ".")
            continue;
        if (part == "..") {
            if (!kept.empty())
                kept.pop_back();
            continue;
        }
        kept.push_back(part);
    }
    std::string text;
    for (const auto& part : kept) {
        text += '/';
        text += part;
    }
    return text.empty() ? "/" : text;
}

ProcessOutput ToolSupport::run(ProcessSpec spec, const ToolExecutionContext& context,
                                ProcessRunner& runner, bool stream) {
    if (stream) {
        spec.onOutput = [progress = context.progress](ProcessOutputStream from,
                                                      const std::string& text) {
            progress({from == ProcessOutputStream::stdout ? ToolProgress::Stream::stdout
                                                          : ToolProgress::Stream::stderr,
                      text});
        };
    }
    return runner.run(spec, context.stop);
}

const JSONSchema& Schema::path() {
    static const JSONSchema schema =
        JSONSchema::string("Absolute path, ~/ path, or path relative to the working directory.");
    return schema;
}

const JSONSchema& Schema::timeout() {
    static const JSONSchema schema(JSONValue::object({
        {"type", "number"},
        {"description", "Seconds before the call is stopped."},
        {"minimum", 0.1},
        {"maximum", 3600},
    }));
    return schema;
}

} // namespace tarq::tools
