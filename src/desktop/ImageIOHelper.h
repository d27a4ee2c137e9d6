#pragma once

#include "platform/ScreenImage.h"

#include "core/ToolResult.h"

#include <string>

namespace tarq::desktop {

// Image files of the screen tools, through libvips. Callable from any thread.
struct ImageIOHelper {
    ImageIOHelper() = delete;

    static constexpr std::int64_t maxPixels = 120'000'000;

    // The first image of the file as 8-bit sRGB RGBA. Throws ToolError:
    // notFound "No file at <path>"; invalidInput "<path> is not an image this
    // computer can decode"; invalidInput "Image is empty or larger than 120
    // megapixels".
    static platform::RGBAImage load(const std::string& path);

    // Encodes a PNG and puts it at `path`: written beside it, flushed, then
    // renamed into place (without `overwrite`, a rename that refuses an
    // existing file). Size and SHA-256 are those of the bytes written; kind
    // "screenshot", no note. Throws ToolError::io "<path> already exists",
    // "Could not create <folder>: …", "Could not write the PNG to <path>".
    static Artifact writePNG(const platform::RGBAImage& image, const std::string& path,
                             bool overwrite);
};

} // namespace tarq::desktop
