#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tarq::tools {

// Reading and writing image files through libvips. Only loaders libvips
// counts as trusted are used (no ImageMagick, no PDF or SVG renderers), the
// operation cache is off, and pixels are read in sequence where the format
// allows, so memory stays near a few scanlines for most conversions. BMP,
// which libvips reads only through ImageMagick, is read by BMPDecoder and
// handed to libvips as pixels.
struct ImageFiles {
    ImageFiles() = delete;

    // Above this many pixels an image is refused before it is decoded.
    static constexpr std::int64_t kMaxPixels = 200'000'000;

    struct Properties {
        std::int64_t width = 0, height = 0;
        std::string format;         // preferred extension of the file's type: "png", "jpeg" …
        std::string typeIdentifier; // "public.png"
        std::int64_t frames = 1;
        bool hasAlpha = false;
        std::optional<std::string> colorModel; // "RGB", "Gray", "CMYK", "Lab"
        std::optional<std::int64_t> bitsPerComponent;
        std::optional<double> dpi;
        std::optional<std::int64_t> orientation; // EXIF code 1 to 8
        std::optional<std::string> colorProfile; // the ICC profile's description
        std::optional<std::string> captured;     // EXIF DateTimeOriginal as written
    };
    enum class Failure { notAnImage, invalid, tooLarge, cannotDecode, encodingFailed, stopped };
    struct Error {
        Failure failure;
        // invalid: why the file breaks its format, a sentence to follow
        // "… cannot be read: "; tooLarge: "<width>×<height>"; else the
        // library's words or nothing.
        std::string detail;
    };

    // The header of the first image; nothing reads pixels. notAnImage when
    // the file is no image a trusted loader reads, invalid when it breaks
    // its format in a way the header shows.
    static std::expected<Properties, Error> properties(const std::string& path);

    // A format the converter writes: "png", "jpeg", "heic", "tiff", "gif", "bmp".
    struct Format {
        std::string_view name;       // as the caller wrote it ("jpg" stays "jpg")
        std::string_view identifier; // "public.jpeg"
        std::string_view extension;  // "jpeg"; "jpg" for the name "jpg"
    };
    static std::optional<Format> format(std::string_view name);
    // Whether this build of libvips can encode the type.
    static bool canWrite(const Format& format);

    // The first image of `path`, turned upright, as RGBA pixels, reduced so
    // its longest side is at most `maxSide`; with the size of the original
    // (after turning). Absent when it is no image, too large or cannot be
    // decoded.
    struct Pixels {
        std::int64_t originalWidth = 0, originalHeight = 0;
        int width = 0, height = 0;
        std::vector<unsigned char> rgba;
    };
    static std::optional<Pixels> decodeRGBA(const std::string& path, int maxSide);

    struct Written {
        std::int64_t width = 0, height = 0;
    };
    // Writes the first image of `source` to `destination` in `format`. With
    // `maxDimension` below the longest side, the image is shrunk to fit it,
    // turned upright and written without an orientation; otherwise written
    // at full size keeping its orientation code. `quality` (0 to 1) drives
    // the lossy encoders. Checks `stop` while pixels flow. Returns the
    // written size, or the error.
    static std::variant<Written, Error> convert(const std::string& source,
                                                const std::string& destination,
                                                const Format& format,
                                                std::optional<std::int64_t> maxDimension,
                                                double quality, std::stop_token stop);
};

// The description of an ICC profile ("desc" tag, version 2 text or version 4
// multilingual), absent when it has none.
std::optional<std::string> iccProfileDescription(std::string_view profile);

} // namespace tarq::tools
