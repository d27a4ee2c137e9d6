// The loadable module "tarq-images": the calls into libvips of ImageFiles and
// of the screen tools' image files.

#include "tools/documents/ImageModule.h"

#include "platform/ModuleLoader.h"

#include <vips/vips.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <memory>
#include <mutex>

namespace tarq::tools {

namespace {

void startVips() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (VIPS_INIT("tarq") != 0)
            return;
        // No operation cache: a converted image is never asked for twice.
        vips_cache_set_max(0);
        // Image files come from outside: only the loaders libvips rates as
        // safe for untrusted input, and none that treat text or documents
        // as images.
        vips_block_untrusted_set(TRUE);
        for (const char* name : {"VipsForeignLoadCsv", "VipsForeignLoadMatrix",
                                 "VipsForeignLoadPdf", "VipsForeignLoadSvg", "VipsForeignLoadVips",
                                 "VipsForeignLoadRaw", "VipsForeignLoadFits",
                                 "VipsForeignLoadOpenslide", "VipsForeignLoadMagick"})
            vips_operation_block_set(name, TRUE);
    });
}

struct Unref {
    void operator()(void* object) const {
        if (object)
            g_object_unref(object);
    }
};
using Image = std::unique_ptr<VipsImage, Unref>;

std::string vipsError() {
    std::string text = vips_error_buffer();
    vips_error_clear();
    while (!text.empty() && (text.back() == '\n' || text.back() == ' '))
        text.pop_back();
    return text;
}

// The extension of the file's type from the loader libvips chose.
std::string formatOfLoader(std::string_view loader, VipsImage* image) {
    std::string lower(loader);
    std::ranges::transform(lower, lower.begin(), [](char c) { return char(std::tolower(c)); });
    if (lower.find("heif") != std::string::npos) {
        const char* compression = nullptr;
        if (vips_image_get_typeof(image, "heif-compression") &&
            vips_image_get_string(image, "heif-compression", &compression) == 0 && compression &&
            std::string_view(compression) == "av1")
            return "avif";
        return "heic";
    }
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 9> table{{
        {"png", "png"},
        {"jpeg", "jpeg"},
        {"gif", "gif"},
        {"tiff", "tiff"},
        {"webp", "webp"},
        {"jp2k", "jp2"},
        {"jxl", "jxl"},
        {"ppm", "ppm"},
        {"rad", "hdr"},
    }};
    for (const auto& [needle, extension] : table)
        if (lower.find(needle) != std::string::npos)
            return std::string(extension);
    return lower;
}

std::optional<std::int64_t> intField(VipsImage* image, const char* name) {
    int value = 0;
    if (vips_image_get_typeof(image, name) == G_TYPE_INT && vips_image_get_int(image, name, &value) == 0)
        return value;
    return std::nullopt;
}

std::optional<std::string> stringField(VipsImage* image, const char* name) {
    const char* value = nullptr;
    // Plain strings and libvips' reference-counted ones (EXIF fields) alike.
    if (vips_image_get_typeof(image, name) != 0 &&
        vips_image_get_string(image, name, &value) == 0 && value)
        return std::string(value);
    return std::nullopt;
}

std::optional<std::string> colorModelOf(VipsInterpretation interpretation) {
    switch (interpretation) {
    case VIPS_INTERPRETATION_sRGB:
    case VIPS_INTERPRETATION_RGB:
    case VIPS_INTERPRETATION_RGB16:
    case VIPS_INTERPRETATION_scRGB:
        return "RGB";
    case VIPS_INTERPRETATION_B_W:
    case VIPS_INTERPRETATION_GREY16:
        return "Gray";
    case VIPS_INTERPRETATION_CMYK:
        return "CMYK";
    case VIPS_INTERPRETATION_LAB:
    case VIPS_INTERPRETATION_LABS:
        return "Lab";
    default:
        return std::nullopt;
    }
}

std::optional<std::int64_t> bitsOf(VipsImage* image) {
    if (auto bits = intField(image, "bits-per-sample"))
        return bits;
    switch (vips_image_get_format(image)) {
    case VIPS_FORMAT_UCHAR:
    case VIPS_FORMAT_CHAR:
        return 8;
    case VIPS_FORMAT_USHORT:
    case VIPS_FORMAT_SHORT:
        return 16;
    case VIPS_FORMAT_UINT:
    case VIPS_FORMAT_INT:
    case VIPS_FORMAT_FLOAT:
        return 32;
    default:
        return std::nullopt;
    }
}

Image open(const std::string& path) {
    startVips();
    if (!vips_foreign_find_load(path.c_str())) {
        vips_error_clear();
        return nullptr;
    }
    Image image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image)
        vips_error_clear();
    return image;
}

void releasePixels(VipsImage*, void* pixels) {
    delete static_cast<std::vector<unsigned char>*>(pixels);
}

// Pixels decoded already, as a libvips image that owns them.
std::expected<Image, ImageFiles::Error> fromDecoded(BMPDecoder::Pixels pixels,
                                                    std::optional<double> dpi) {
    using Error = ImageFiles::Error;
    using Failure = ImageFiles::Failure;
    startVips();
    auto* owned = new std::vector<unsigned char>(std::move(pixels.bytes));
    Image memory(vips_image_new_from_memory(owned->data(), owned->size(), pixels.width,
                                            pixels.height, pixels.bands, VIPS_FORMAT_UCHAR));
    if (!memory) {
        delete owned;
        return std::unexpected(Error{Failure::cannotDecode, vipsError()});
    }
    g_signal_connect(memory.get(), "postclose", G_CALLBACK(releasePixels), owned);
    VipsImage* described = nullptr;
    const double pixelsPerMillimetre = dpi.value_or(0) / 25.4;
    const int failed = dpi ? vips_copy(memory.get(), &described, "interpretation",
                                       VIPS_INTERPRETATION_sRGB, "xres", pixelsPerMillimetre,
                                       "yres", pixelsPerMillimetre, nullptr)
                           : vips_copy(memory.get(), &described, "interpretation",
                                       VIPS_INTERPRETATION_sRGB, nullptr);
    if (failed != 0)
        return std::unexpected(Error{Failure::cannotDecode, vipsError()});
    return Image(described);
}

// The image scaled down to fit `size`: from the decoded image when there is
// one, else loaded afresh from the file, which lets libvips shrink on load.
VipsImage* thumbnail(VipsImage* decoded, const std::string& path, int size) {
    VipsImage* out = nullptr;
    const int failed =
        decoded ? vips_thumbnail_image(decoded, &out, size, "height", size, "size", VIPS_SIZE_DOWN,
                                       nullptr)
                : vips_thumbnail(path.c_str(), &out, size, "height", size, "size", VIPS_SIZE_DOWN,
                                 nullptr);
    return failed == 0 ? out : nullptr;
}

void onEval(VipsImage* image, VipsProgress*, void* data) {
    if (static_cast<std::stop_token*>(data)->stop_requested())
        vips_image_set_kill(image, TRUE);
}

void putLE(std::string& out, std::uint32_t value, int bytes) {
    for (int index = 0; index < bytes; ++index)
        out += static_cast<char>((value >> (8 * index)) & 0xFF);
}

// An uncompressed 24-bit BMP written top-down, a strip of rows at a time.
bool saveBMP(VipsImage* rgb, const std::string& path) {
    const auto width = static_cast<std::uint32_t>(rgb->Xsize);
    const auto height = static_cast<std::uint32_t>(rgb->Ysize);
    const std::uint32_t stride = (width * 3 + 3) & ~3u;
    std::string header;
    header += "BM";
    putLE(header, 54 + stride * height, 4);
    putLE(header, 0, 4);
    putLE(header, 54, 4);
    putLE(header, 40, 4);
    putLE(header, width, 4);
    putLE(header, static_cast<std::uint32_t>(-static_cast<std::int32_t>(height)), 4);
    putLE(header, 1, 2);
    putLE(header, 24, 2);
    putLE(header, 0, 4);
    putLE(header, stride * height, 4);
    putLE(header, 2835, 4); // 72 dpi
    putLE(header, 2835, 4);
    putLE(header, 0, 4);
    putLE(header, 0, 4);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        return false;
    auto writeAll = [fd](const std::string& data) {
        std::size_t done = 0;
        while (done < data.size()) {
            const auto count = ::write(fd, data.data() + done, data.size() - done);
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                return false;
            done += static_cast<std::size_t>(count);
        }
        return true;
    };
    bool ok = writeAll(header);
    std::unique_ptr<VipsRegion, Unref> region(vips_region_new(rgb));
    std::string strip;
    for (std::uint32_t top = 0; ok && top < height; top += 64) {
        VipsRect rect{0, static_cast<int>(top), static_cast<int>(width),
                      static_cast<int>(std::min<std::uint32_t>(64, height - top))};
        if (vips_region_prepare(region.get(), &rect) != 0) {
            ok = false;
            break;
        }
        strip.clear();
        for (int y = 0; y < rect.height; ++y) {
            const auto* pixel = reinterpret_cast<const unsigned char*>(
                VIPS_REGION_ADDR(region.get(), 0, rect.top + y));
            for (std::uint32_t x = 0; x < width; ++x, pixel += 3) {
                strip += static_cast<char>(pixel[2]);
                strip += static_cast<char>(pixel[1]);
                strip += static_cast<char>(pixel[0]);
            }
            strip.append(stride - width * 3, '\0');
        }
        ok = writeAll(strip);
    }
    ok = ::close(fd) == 0 && ok;
    return ok;
}

std::optional<ImageHeader> header(const std::string& path) {
    const auto image = open(path);
    if (!image)
        return std::nullopt;
    const char* loader = nullptr;
    if (vips_image_get_typeof(image.get(), VIPS_META_LOADER))
        vips_image_get_string(image.get(), VIPS_META_LOADER, &loader);
    ImageHeader header;
    auto& properties = header.properties;
    properties.width = vips_image_get_width(image.get());
    properties.height = vips_image_get_height(image.get());
    if (properties.width < 1 || properties.height < 1)
        return std::nullopt;
    properties.format = formatOfLoader(loader ? loader : vips_foreign_find_load(path.c_str()),
                                       image.get());
    properties.frames = std::max<std::int64_t>(intField(image.get(), "n-pages").value_or(1), 1);
    properties.hasAlpha = vips_image_hasalpha(image.get());
    properties.colorModel = colorModelOf(vips_image_get_interpretation(image.get()));
    properties.bitsPerComponent = bitsOf(image.get());
    const double xres = vips_image_get_xres(image.get());
    if (xres > 0 && xres != 1.0)
        properties.dpi = std::round(xres * 25.4 * 1000) / 1000;
    if (auto orientation = intField(image.get(), VIPS_META_ORIENTATION);
        orientation && *orientation >= 1 && *orientation <= 8)
        properties.orientation = orientation;
    const void* icc = nullptr;
    std::size_t iccLength = 0;
    if (vips_image_get_typeof(image.get(), VIPS_META_ICC_NAME) &&
        vips_image_get_blob(image.get(), VIPS_META_ICC_NAME, &icc, &iccLength) == 0)
        header.iccProfile = std::string(static_cast<const char*>(icc), iccLength);
    if (auto captured = stringField(image.get(), "exif-ifd2-DateTimeOriginal")) {
        // libvips appends " (<value>, ASCII, <n> components, <n> bytes)".
        const auto cut = captured->find(" (");
        properties.captured = captured->substr(0, cut);
    }
    vips_error_clear();
    return header;
}

std::optional<ImageFiles::Pixels> decodeRGBA(ImageInput input, int maxSide) {
    const std::string& path = input.path;
    std::int64_t width = 0, height = 0;
    Image decoded;
    if (input.decoded) {
        auto loaded = fromDecoded(std::move(*input.decoded), input.dpi);
        if (!loaded)
            return std::nullopt;
        decoded = std::move(*loaded);
        width = vips_image_get_width(decoded.get());
        height = vips_image_get_height(decoded.get());
    } else {
        auto header = open(path);
        if (!header)
            return std::nullopt;
        width = vips_image_get_width(header.get());
        height = vips_image_get_height(header.get());
        if (width * height > ImageFiles::kMaxPixels)
            return std::nullopt;
        const auto orientation = intField(header.get(), VIPS_META_ORIENTATION).value_or(1);
        if (orientation >= 5 && orientation <= 8)
            std::swap(width, height);
    }
    VipsImage* out = thumbnail(decoded.get(), path, maxSide);
    if (!out) {
        vips_error_clear();
        return std::nullopt;
    }
    Image image(out);
    auto convert = [&](auto&& step) {
        VipsImage* next = nullptr;
        if (step(image.get(), &next) != 0) {
            vips_error_clear();
            return false;
        }
        image.reset(next);
        return true;
    };
    if (!convert([](VipsImage* in, VipsImage** result) {
            return vips_colourspace(in, result, VIPS_INTERPRETATION_sRGB, nullptr);
        }) ||
        !convert([](VipsImage* in, VipsImage** result) { return vips_cast_uchar(in, result, nullptr); }))
        return std::nullopt;
    if (!vips_image_hasalpha(image.get()) &&
        !convert([](VipsImage* in, VipsImage** result) {
            return vips_bandjoin_const1(in, result, 255.0, nullptr);
        }))
        return std::nullopt;
    if (image->Bands != 4)
        return std::nullopt;
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) {
        vips_error_clear();
        return std::nullopt;
    }
    ImageFiles::Pixels pixels{width, height, image->Xsize, image->Ysize, {}};
    const auto* bytes = static_cast<const unsigned char*>(memory);
    pixels.rgba.assign(bytes, bytes + size);
    g_free(memory);
    return pixels;
}

bool canWrite(const std::string& extension) {
    startVips();
    const auto suffix = "." + extension;
    const bool found = vips_foreign_find_save(suffix.c_str()) != nullptr;
    vips_error_clear();
    return found;
}

std::variant<ImageFiles::Written, ImageFiles::Error>
convert(ImageInput input, const std::string& destination, const ImageFiles::Format& format,
        std::optional<std::int64_t> maxDimension, double quality, std::stop_token stop) {
    using Error = ImageFiles::Error;
    using Failure = ImageFiles::Failure;
    const std::string& source = input.path;
    const bool bmp = input.decoded.has_value();
    Image header;
    if (bmp) {
        auto loaded = fromDecoded(std::move(*input.decoded), input.dpi);
        if (!loaded)
            return loaded.error();
        header = std::move(*loaded);
    } else {
        header = open(source);
        if (!header)
            return Error{Failure::notAnImage, {}};
    }
    const std::int64_t width = vips_image_get_width(header.get());
    const std::int64_t height = vips_image_get_height(header.get());
    if (width * height > ImageFiles::kMaxPixels)
        return Error{Failure::tooLarge, std::to_string(width) + "×" + std::to_string(height)};
    const auto longest = std::max(width, height);

    Image image;
    if (maxDimension && *maxDimension < longest) {
        Image decoded;
        if (bmp)
            decoded = std::move(header);
        header.reset(); // a file's thumbnail loads it afresh
        image.reset(thumbnail(decoded.get(), source, static_cast<int>(*maxDimension)));
    } else {
        image = std::move(header);
    }
    if (!image)
        return Error{Failure::cannotDecode, vipsError()};

    const bool flatten = (format.extension == "jpeg" || format.extension == "jpg" ||
                          format.extension == "bmp") &&
                         vips_image_hasalpha(image.get());
    if (flatten) {
        VipsImage* flat = nullptr;
        VipsArrayDouble* white = vips_array_double_newv(1, 255.0);
        const int failed = vips_flatten(image.get(), &flat, "background", white, nullptr);
        vips_area_unref(VIPS_AREA(white));
        if (failed != 0)
            return Error{Failure::cannotDecode, vipsError()};
        image.reset(flat);
    }
    if (format.extension == "bmp") {
        VipsImage* rgb = nullptr;
        if (vips_colourspace(image.get(), &rgb, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
            return Error{Failure::cannotDecode, vipsError()};
        image.reset(rgb);
        VipsImage* bytes = nullptr;
        if (vips_cast_uchar(image.get(), &bytes, nullptr) != 0)
            return Error{Failure::cannotDecode, vipsError()};
        image.reset(bytes);
        if (image->Bands > 3) {
            VipsImage* three = nullptr;
            if (vips_extract_band(image.get(), &three, 0, "n", 3, nullptr) != 0)
                return Error{Failure::cannotDecode, vipsError()};
            image.reset(three);
        }
    }
    vips_image_set_progress(image.get(), TRUE);
    g_signal_connect(image.get(), "eval", G_CALLBACK(onEval), &stop);

    const int q = std::clamp(static_cast<int>(std::lround(quality * 100)), 1, 100);
    const auto* path = destination.c_str();
    int failed = 0;
    if (format.extension == "png")
        failed = vips_pngsave(image.get(), path, nullptr);
    else if (format.extension == "jpeg" || format.extension == "jpg")
        failed = vips_jpegsave(image.get(), path, "Q", q, nullptr);
    else if (format.extension == "heic")
        failed = vips_heifsave(image.get(), path, "Q", q, "compression",
                               VIPS_FOREIGN_HEIF_COMPRESSION_HEVC, nullptr);
    else if (format.extension == "tiff")
        failed = vips_tiffsave(image.get(), path, nullptr);
    else if (format.extension == "gif")
        failed = vips_gifsave(image.get(), path, nullptr);
    else if (format.extension == "bmp")
        failed = saveBMP(image.get(), destination) ? 0 : -1;
    else
        failed = -1;
    if (stop.stop_requested()) {
        vips_error_clear();
        return Error{Failure::stopped, {}};
    }
    if (failed != 0)
        return Error{Failure::encodingFailed, vipsError()};
    return ImageFiles::Written{vips_image_get_width(image.get()), vips_image_get_height(image.get())};
}

// The screen tools' start: their files may be of any type libvips reads.
void startVipsForScreens() {
    static const bool started = [] {
        if (VIPS_INIT("tarq") != 0)
            return false;
        vips_cache_set_max(0); // screenshots are read once; keep no copies
        return true;
    }();
    (void)started;
}

Image take(VipsImage* image) { return Image(image); }

std::expected<platform::RGBAImage, ScreenImageFailure> loadRGBA(const std::string& path,
                                                                std::int64_t maxPixels) {
    startVipsForScreens();
    const auto undecodable = std::unexpected(ScreenImageFailure::undecodable);
    Image image(vips_image_new_from_file(path.c_str(), "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!image) {
        vips_error_clear();
        return undecodable;
    }
    const std::int64_t width = vips_image_get_width(image.get());
    const std::int64_t height = vips_image_get_height(image.get());
    if (width <= 0 || height <= 0 || width * height > maxPixels)
        return std::unexpected(ScreenImageFailure::emptyOrTooLarge);
    VipsImage* step = nullptr;
    if (vips_colourspace(image.get(), &step, VIPS_INTERPRETATION_sRGB, nullptr) != 0) {
        vips_error_clear();
        return undecodable;
    }
    image = take(step);
    if (!vips_image_hasalpha(image.get())) {
        if (vips_bandjoin_const1(image.get(), &step, 255, nullptr) != 0) {
            vips_error_clear();
            return undecodable;
        }
        image = take(step);
    }
    if (vips_cast_uchar(image.get(), &step, nullptr) != 0) {
        vips_error_clear();
        return undecodable;
    }
    image = take(step);
    if (vips_image_get_bands(image.get()) > 4) {
        if (vips_extract_band(image.get(), &step, 0, "n", 4, nullptr) != 0) {
            vips_error_clear();
            return undecodable;
        }
        image = take(step);
    }
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image.get(), &size);
    if (!memory) {
        vips_error_clear();
        return undecodable;
    }
    platform::RGBAImage out{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), {}};
    out.pixels.assign(static_cast<std::uint8_t*>(memory), static_cast<std::uint8_t*>(memory) + size);
    g_free(memory);
    if (out.pixels.size() != static_cast<std::size_t>(width * height * 4))
        return undecodable;
    return out;
}

std::optional<std::string> encodePNG(const platform::RGBAImage& image) {
    startVipsForScreens();
    Image memory(vips_image_new_from_memory(image.pixels.data(), image.pixels.size(), image.width,
                                            image.height, 4, VIPS_FORMAT_UCHAR));
    void* buffer = nullptr;
    std::size_t length = 0;
    if (!memory ||
        vips_pngsave_buffer(memory.get(), &buffer, &length, "compression", 1, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string bytes(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return bytes;
}

} // namespace

} // namespace tarq::tools

TARQ_MODULE_ENTRY const tarq::tools::ImageModule* tarqImageModule() {
    using namespace tarq::tools;
    static const ImageModule table{&header, &decodeRGBA, &canWrite, &convert, &loadRGBA, &encodePNG};
    return &table;
}
