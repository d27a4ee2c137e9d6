#include "desktop/ImageIOHelper.h"

#include "tools/documents/ImageModule.h"

#include "core/SHA256.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

namespace tarq::desktop {

platform::RGBAImage ImageIOHelper::load(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw ToolError::notFound("No file at " + path);
    auto image = tools::imageModule().loadRGBA(path, maxPixels);
    if (image)
        return std::move(*image);
    switch (image.error()) {
    case tools::ScreenImageFailure::undecodable:
        throw ToolError::invalidInput(path + " is not an image this computer can decode");
    case tools::ScreenImageFailure::emptyOrTooLarge:
        throw ToolError::invalidInput("Image is empty or larger than 120 megapixels");
    }
    std::unreachable();
}

Artifact ImageIOHelper::writePNG(const platform::RGBAImage& image, const std::string& path,
                                 bool overwrite) {
    std::error_code error;
    if (!overwrite && std::filesystem::exists(std::filesystem::symlink_status(path, error)))
        throw ToolError::io(path + " already exists");
    const auto folder = std::filesystem::path(path).parent_path();
    std::filesystem::create_directories(folder, error);
    if (error)
        throw ToolError::io("Could not create " + folder.string() + ": " + error.message());

    const auto encoded = tools::imageModule().encodePNG(image);
    if (!encoded)
        throw ToolError::io("Could not create " + path);
    const std::string& bytes = *encoded;

    const std::string beside =
        (folder / fmt::format(".{}.{}.part", std::filesystem::path(path).filename().string(),
                              randomUUIDString().substr(0, 8)))
            .string();
    const int fd = ::open(beside.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0)
        throw ToolError::io("Could not write the PNG to " + path);
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        written += static_cast<std::size_t>(n);
    }
    const bool flushed = written == bytes.size() && ::fsync(fd) == 0;
    ::close(fd);
    const int renamed = !flushed ? -1
                        : overwrite
                            ? ::rename(beside.c_str(), path.c_str())
                            : ::renameat2(AT_FDCWD, beside.c_str(), AT_FDCWD, path.c_str(),
                                          RENAME_NOREPLACE);
    if (renamed != 0) {
        const int cause = errno;
        ::unlink(beside.c_str());
        if (flushed && cause == EEXIST)
            throw ToolError::io(path + " already exists");
        throw ToolError::io("Could not write the PNG to " + path);
    }
    return Artifact{.id = randomUUIDString(),
                    .path = path,
                    .kind = "screenshot",
                    .bytes = static_cast<std::int64_t>(bytes.size()),
                    .sha256 = SHA256::hex(bytes),
                    .createdAt = Date::now(),
                    .note = ""};
}

} // namespace tarq::desktop
