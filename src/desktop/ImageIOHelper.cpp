#include "desktop/ImageIOHelper.h"

#include "core/SHA256.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <fmt/format.h>
#include <vips/vips.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

namespace tarq::desktop {

namespace {

struct Unref {
    void operator()(void* object) const { g_object_unref(object); }
};
using VipsPtr = std::unique_ptr<VipsImage, Unref>;

void startVips() {
    static const bool started = [] {
        if (VIPS_INIT("tarq") != 0)
            return false;
        vips_cache_set_max(0); // screenshots are read once; keep no copies
        return true;
    }();
    (void)started;
}

VipsPtr take(VipsImage* image) { return VipsPtr(image); }

} // namespace

platform::RGBAImage ImageIOHelper::load(const std::string& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error))
        throw ToolError::notFound("No file at " + path);
    startVips();
    const std::string undecodable = path + " is not an image this computer can decode";
    VipsPtr image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        throw ToolError::invalidInput(undecodable);
    }
    const std::int64_t width = vips_image_get_width(image.get());
    const std::int64_t height = vips_image_get_height(image.get());
    if (width <= 0 || height <= 0 || width * height > maxPixels)
        throw ToolError::invalidInput("Image is empty or larger than 120 megapixels");
    VipsImage* step = nullptr;
    if (vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        throw ToolError::invalidInput(undecodable);
    }
    image = take(step);
    if (!vips_image_hasalpha(image.get())) {
        if (vips_bandjoin_const1(image.get(), &step, 255, nullptr) != 0) {
            vips_error_clear();
            throw ToolError::invalidInput(undecodable);
        }
        image = take(step);
    }
    if (vips_cast_uchar(image.get(), &step, nullptr) != 0) {
        vips_error_clear();
        throw ToolError::invalidInput(undecodable);
    }
    image = take(step);
    if (vips_image_get_bands(image.get()) > 4) {
        if (vips_extract_band(image.get(), &step, 0, "n", 4, nullptr) != 0) {
            vips_error_clear();
            throw ToolError::invalidInput(undecodable);
        }
        image = take(step);
    }
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) {
        vips_error_clear();
        throw ToolError::invalidInput(undecodable);
    }
    platform::RGBAImage out{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
    out.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    if (out.pixels.size() != static_cast<std::size_t>(width * height * 4))
        throw ToolError::invalidInput(undecodable);
    return out;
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

    startVips();
    VipsPtr memory(vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                              image.height, 4, VIPS_FORMAT_UCHAR));
    void* buffer = nullptr;
    std::size_t length = 0;
    if (!memory ||
        vips_pngsave_buffer(memory.get(), &buffer, &length, "compression", 1, nullptr) != 0) {
        vips_error_clear();
        throw ToolError::io("Could not create " + path);
    }
    const std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);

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
