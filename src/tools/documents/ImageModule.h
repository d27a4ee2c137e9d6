#pragma once

#include "tools/documents/BMPDecoder.h"
#include "tools/documents/ImageFiles.h"

#include "platform/ScreenImage.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tarq::tools {

// An image for libvips: the file at `path`, or, when `decoded` is set,
// pixels decoded already (a BMP, read without libvips) described at `dpi`.
struct ImageInput {
    std::string path;
    std::optional<BMPDecoder::Pixels> decoded;
    std::optional<double> dpi;
};

// The header libvips reads: the properties without the type identifier,
// with the embedded ICC profile's bytes beside them.
struct ImageHeader {
    ImageFiles::Properties properties;
    std::optional<std::string> iccProfile;
};

// Why a screen tool's image file could not be read.
enum class ScreenImageFailure { undecodable, emptyOrTooLarge };

// The libvips side of ImageFiles and of the screen tools' image files, in the
// loadable module "tarq-images" (platform/ModuleLoader.h): libvips and the
// image libraries it brings load on the first image. Every function starts
// libvips itself; none throws.
struct ImageModule {
    // The header of the file's first image; nothing when no trusted loader
    // reads it.
    std::optional<ImageHeader> (*header)(const std::string& path);
    // As ImageFiles::decodeRGBA.
    std::optional<ImageFiles::Pixels> (*decodeRGBA)(ImageInput input, int maxSide);
    // Whether libvips can encode files with the extension ("heic").
    bool (*canWrite)(const std::string& extension);
    // As ImageFiles::convert, after a BMP was decoded.
    std::variant<ImageFiles::Written, ImageFiles::Error> (*convert)(
        ImageInput input, const std::string& destination, const ImageFiles::Format& format,
        std::optional<std::int64_t> maxDimension, double quality, std::stop_token stop);
    // The first image of the file as 8-bit sRGB RGBA, refused above
    // `maxPixels`.
    std::expected<platform::RGBAImage, ScreenImageFailure> (*loadRGBA)(const std::string& path,
                                                                        std::int64_t maxPixels);
    // The image encoded as a PNG of fast compression.
    std::optional<std::string> (*encodePNG)(const platform::RGBAImage& image);
};

// The module's table, opened on the first call. Throws
// ToolError::unsupported when the module cannot be loaded.
const ImageModule& imageModule();

} // namespace tarq::tools
