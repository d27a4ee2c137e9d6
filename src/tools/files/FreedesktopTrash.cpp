#include "tools/files/FreedesktopTrash.h"

#include "tools/files/FileOperations.h"
#include "tools/files/FileTool.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <system_error>

namespace tarq::tools {

namespace {

[[noreturn]] void throwErrno() { throw std::system_error(errno, std::system_category()); }

// The path written in a .trashinfo file: RFC 2396 escaping, "/" kept.
std::string escaped(std::string_view path) {
    std::string text;
    for (const unsigned char byte : path) {
        const bool plain = (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') ||
                           (byte >= '0' && byte <= '9') || byte == '/' || byte == '-' ||
                           byte == '_' || byte == '.' || byte == '~';
        text += plain ? std::string(1, static_cast<char>(byte)) : fmt::format("%{:02X}", byte);
    }
    return text;
}

std::string localDeletionDate() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// The device of `path` or of its nearest existing folder above it.
dev_t deviceOf(std::string path) {
    for (;;) {
        struct stat info {};
        if (::stat(path.c_str(), &info) == 0)
            return info.st_dev;
        if (path == "/")
            return 0;
        path = parentFolder(path);
    }
}

// The top folder of the mount that holds `path`.
std::string mountTop(const std::string& path, dev_t device) {
    std::string top = parentFolder(path);
    while (top != "/") {
        const auto parent = parentFolder(top);
        struct stat info {};
        if (::stat(parent.c_str(), &info) != 0 || info.st_dev != device)
            break;
        top = parent;
    }
    return top;
}

void makePrivateFolder(const std::string& path) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), 0700);
}

} // namespace

FreedesktopTrash::FreedesktopTrash(std::string homeTrash) : m_homeTrash(std::move(homeTrash)) {}

std::string FreedesktopTrash::defaultHomeTrash() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    if (dataHome && dataHome[0] == '/')
        return std::string(dataHome) + "/Trash";
    const char* home = std::getenv("HOME");
    return std::string(home ? home : "") + "/.local/share/Trash";
}

std::string FreedesktopTrash::trash(const std::string& path) const {
    return trash(path, path);
}

std::string FreedesktopTrash::trash(const std::string& path, const std::string& heldPath) const {
    struct stat item {};
    if (::lstat(heldPath.c_str(), &item) != 0)
        throwErrno();
    std::string folder = m_homeTrash;
    std::string recorded = path;
    if (deviceOf(m_homeTrash) != item.st_dev) {
        const auto top = mountTop(path, item.st_dev);
        folder = (top == "/" ? std::string() : top) + "/.Trash-" + std::to_string(::getuid());
        recorded = path.substr(top == "/" ? 1 : top.size() + 1);
    }
    makePrivateFolder(folder + "/files");
    makePrivateFolder(folder + "/info");

    const auto base = lastComponent(path);
    for (int attempt = 1;; ++attempt) {
        const auto name = attempt == 1 ? base : fmt::format("{}.{}", base, attempt);
        const auto infoPath = folder + "/info/" + name + ".trashinfo";
        const int fd = ::open(infoPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            throwErrno();
        }
        const auto info = fmt::format("[Trash Info]\nPath={}\nDeletionDate={}\n", escaped(recorded),
                                      localDeletionDate());
        const bool written = ::write(fd, info.data(), info.size()) ==
                             static_cast<ssize_t>(info.size());
        ::close(fd);
        if (!written) {
            const int error = errno;
            ::unlink(infoPath.c_str());
            throw std::system_error(error, std::system_category());
        }
        const auto target = folder + "/files/" + name;
        const int error = FileOperations::renameNoReplace(heldPath, target);
        if (error == 0)
            return target;
        ::unlink(infoPath.c_str());
        if (error != EEXIST)
            throw std::system_error(error, std::system_category());
    }
}

} // namespace tarq::tools
