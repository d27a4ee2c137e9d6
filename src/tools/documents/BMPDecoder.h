#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::tools {

// Windows bitmaps from files that come from outside, read without libvips'
// untrusted loaders: the uncompressed forms (1, 4 and 8 bits through a
// palette; 16, 24 and 32 bits) and colour masks (BI_BITFIELDS,
// BI_ALPHABITFIELDS) under the OS/2 core and the Windows 3 to 5 headers,
// bottom-up or top-down. Every read is checked against the file's size; the
// compressed forms (run lengths, embedded JPEG or PNG) are refused. Pure
// functions, callable from any thread.
namespace BMPDecoder {

// Where the bytes come from: their count, and a reader of one range that says
// whether the range was read whole.
struct Source {
    std::uint64_t size = 0;
    std::function<bool(std::uint64_t offset, std::span<unsigned char> into)> read;

    // Over bytes that outlive the source.
    static Source ofBytes(std::string_view bytes);
    // Over an open file, read with pread (its size taken now); nothing when
    // its status cannot be read.
    static std::optional<Source> ofFile(int descriptor);
};

// Whether the bytes begin as a BMP file does ("BM").
bool isBMP(std::string_view firstBytes);

// The first image as the header describes it, after every structure has been
// found inside the file.
struct Header {
    std::int64_t width = 0, height = 0; // both at least 1
    int bitsPerPixel = 0;
    bool topDown = false;
    bool hasAlpha = false;     // a mask gives an alpha channel
    std::optional<double> dpi; // horizontal, when the header gives one

    // Where the pixels are and how they are read.
    std::uint64_t pixelOffset = 0;
    std::uint64_t rowBytes = 0; // each row padded to four bytes
    bool masked = false;        // pixels through the masks below, else palette or BGR
    std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
    std::vector<std::uint32_t> palette; // 0x00RRGGBB, for 8 bits and fewer
};

// The header, or the reason the file is not a BMP image that can be read, as
// a sentence to follow "… cannot be read: " ("the file ends before its last
// row of pixels"). Reads only the headers and the palette; the pixel rows
// must be inside the file but are not read.
std::expected<Header, std::string> readHeader(const Source& source);

// Top-down rows of 8-bit RGB (or RGBA when the header has alpha) pixels.
struct Pixels {
    int width = 0, height = 0;
    int bands = 3;
    std::vector<unsigned char> bytes;
};

// Decodes the pixels `header` (from readHeader of the same source) describes.
// Refuses, with nothing, images of more than `maxPixels` pixels before
// allocating, and a file that can no longer be read whole. An alpha channel
// that is zero everywhere counts as opaque: writers that set an alpha mask
// without alpha are common. Throws CancellationError when `stop` is requested
// (checked between blocks of rows).
std::optional<Pixels> decode(const Source& source, const Header& header, std::int64_t maxPixels,
                             std::stop_token stop);

} // namespace BMPDecoder

} // namespace tarq::tools
