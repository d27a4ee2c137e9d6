#include "tools/documents/BMPDecoder.h"

#include "core/Cancellation.h"

#include <fmt/format.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>

namespace tarq::tools::BMPDecoder {

namespace {

constexpr std::uint64_t kFileHeaderBytes = 14;
// File header, the largest info header, four masks and a full palette: all
// readHeader ever looks at.
constexpr std::uint64_t kPrefixBytes = kFileHeaderBytes + 124 + 16 + 256 * 4;
constexpr std::uint64_t kBlockBytes = 1 << 20;
// OS/2's core and second headers, Windows' versions 3, 3 with masks, 4 and 5.
constexpr std::array<std::uint32_t, 7> kInfoHeaderSizes{12, 40, 52, 56, 64, 108, 124};

enum Compression : std::uint32_t {
    rgb = 0,
    rle8 = 1,
    rle4 = 2,
    bitfields = 3,
    jpeg = 4,
    png = 5,
    alphaBitfields = 6,
};

// Little-endian reads inside the bytes read so far; nothing past their end.
class Bytes {
public:
    explicit Bytes(std::span<const unsigned char> bytes) : m_bytes(bytes) {}
    std::optional<std::uint32_t> unsigned32(std::uint64_t at) const { return little(at, 4); }
    std::optional<std::uint32_t> unsigned16(std::uint64_t at) const { return little(at, 2); }
    std::optional<std::uint32_t> byte(std::uint64_t at) const { return little(at, 1); }
    std::optional<std::int32_t> signed32(std::uint64_t at) const {
        const auto value = little(at, 4);
        return value ? std::optional(static_cast<std::int32_t>(*value)) : std::nullopt;
    }

private:
    std::optional<std::uint32_t> little(std::uint64_t at, int count) const {
        if (at > m_bytes.size() || m_bytes.size() - at < static_cast<std::uint64_t>(count))
            return std::nullopt;
        std::uint32_t value = 0;
        for (int index = count - 1; index >= 0; --index)
            value = value << 8 | m_bytes[at + index];
        return value;
    }
    std::span<const unsigned char> m_bytes;
};

// One channel of a masked pixel, scaled to eight bits.
struct Channel {
    int shift = 0;
    int bits = 0;

    explicit Channel(std::uint32_t mask)
        : shift(mask ? std::countr_zero(mask) : 0), bits(std::popcount(mask)) {}
    unsigned char operator()(std::uint32_t pixel) const {
        if (bits == 0)
            return 0;
        const std::uint32_t value = (pixel >> shift) & ((std::uint64_t(1) << bits) - 1);
        if (bits >= 8)
            return static_cast<unsigned char>(value >> (bits - 8));
        const std::uint32_t largest = (1u << bits) - 1;
        return static_cast<unsigned char>((value * 255 + largest / 2) / largest);
    }
};

bool isContiguous(std::uint32_t mask) {
    if (mask == 0)
        return true;
    const std::uint32_t shifted = mask >> std::countr_zero(mask);
    return (shifted & (shifted + 1)) == 0;
}

std::optional<std::string> maskProblem(const Header& header) {
    const std::uint64_t limit =
        header.bitsPerPixel == 32 ? UINT32_MAX : (std::uint64_t(1) << header.bitsPerPixel) - 1;
    const std::uint32_t masks[] = {header.redMask, header.greenMask, header.blueMask,
                                   header.alphaMask};
    std::uint32_t seen = 0;
    for (const auto mask : masks) {
        if (mask > limit)
            return fmt::format("a colour mask reaches beyond its {} bits per pixel",
                               header.bitsPerPixel);
        if (!isContiguous(mask))
            return std::string("a colour mask has gaps between its bits");
        if (seen & mask)
            return std::string("its colour masks overlap");
        seen |= mask;
    }
    return std::nullopt;
}

std::string compressionProblem(std::uint32_t compression) {
    switch (compression) {
    case rle8:
    case rle4:
        return "BMP images compressed with run lengths are not supported";
    case jpeg:
    case png:
        return "BMP images holding JPEG or PNG data are not supported";
    default:
        return fmt::format("its compression code {} is not one BMP files use", compression);
    }
}

} // namespace

Source Source::ofBytes(std::string_view bytes) {
    return {bytes.size(), [bytes](std::uint64_t offset, std::span<unsigned char> into) {
                if (offset > bytes.size() || bytes.size() - offset < into.size())
                    return false;
                std::copy_n(bytes.data() + offset, into.size(), into.data());
                return true;
            }};
}

std::optional<Source> Source::ofFile(int descriptor) {
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || status.st_size < 0)
        return std::nullopt;
    return Source{static_cast<std::uint64_t>(status.st_size),
                  [descriptor](std::uint64_t offset, std::span<unsigned char> into) {
                      std::size_t done = 0;
                      while (done < into.size()) {
                          const auto count =
                              ::pread(descriptor, into.data() + done, into.size() - done,
                                      static_cast<off_t>(offset + done));
                          if (count < 0 && errno == EINTR)
                              continue;
                          if (count <= 0)
                              return false;
                          done += static_cast<std::size_t>(count);
                      }
                      return true;
                  }};
}

bool isBMP(std::string_view firstBytes) {
    if (!firstBytes.starts_with("BM"))
        return false;
    const auto size =
        Bytes({reinterpret_cast<const unsigned char*>(firstBytes.data()), firstBytes.size()})
            .unsigned32(14);
    return size && std::ranges::find(kInfoHeaderSizes, *size) != kInfoHeaderSizes.end();
}

std::expected<Header, std::string> readHeader(const Source& source) {
    const auto unexpected = [](std::string reason) { return std::unexpected(std::move(reason)); };
    std::vector<unsigned char> prefix(std::min(source.size, kPrefixBytes));
    if (!source.read(0, prefix))
        return unexpected("the file cannot be read");
    const Bytes bytes(prefix);
    if (!isBMP({reinterpret_cast<const char*>(prefix.data()), prefix.size()}))
        return unexpected("it is not a BMP file");
    const auto pixelOffset = bytes.unsigned32(10);
    const auto headerBytes = bytes.unsigned32(14);

    Header header;
    header.pixelOffset = *pixelOffset;
    if (source.size < kFileHeaderBytes + *headerBytes)
        return unexpected("the file ends inside its header");
    std::uint32_t compression = rgb;
    std::uint32_t planes = 0;
    std::uint32_t colorsUsed = 0;
    std::uint64_t paletteEntryBytes = 4;
    std::uint64_t headersEnd = kFileHeaderBytes + *headerBytes;
    // The whole info header is inside the prefix from here on.
    if (*headerBytes == 12) { // OS/2 core header: unsigned 16-bit sizes, bottom-up
        const auto width = bytes.unsigned16(18), height = bytes.unsigned16(20);
        const auto planeCount = bytes.unsigned16(22), bits = bytes.unsigned16(24);
        header.width = *width;
        header.height = *height;
        planes = *planeCount;
        header.bitsPerPixel = static_cast<int>(*bits);
        paletteEntryBytes = 3;
        if (header.bitsPerPixel == 16 || header.bitsPerPixel == 32)
            return unexpected(
                fmt::format("{} bits per pixel is not a depth of its header", header.bitsPerPixel));
    } else {
        const auto width = bytes.signed32(18), height = bytes.signed32(22);
        const auto planeCount = bytes.unsigned16(26), bits = bytes.unsigned16(28);
        const auto compressionCode = bytes.unsigned32(30);
        const auto pixelsPerMetre = bytes.signed32(38);
        const auto used = bytes.unsigned32(46);
        if (*width < 1)
            return unexpected(fmt::format("its width is {}; it must be at least 1", *width));
        if (*height == 0)
            return unexpected("its height is 0");
        // Negative heights are top-down rows; the one without a positive twin is not.
        if (*height == INT_MIN)
            return unexpected(fmt::format("its height of {} is out of range", *height));
        header.width = *width;
        header.topDown = *height < 0;
        header.height = header.topDown ? -std::int64_t(*height) : *height;
        planes = *planeCount;
        header.bitsPerPixel = static_cast<int>(*bits);
        compression = *compressionCode;
        colorsUsed = *used;
        if (*pixelsPerMetre > 0)
            header.dpi = std::round(*pixelsPerMetre * 0.0254 * 1000) / 1000;
        // OS/2's second header numbers its compressions differently.
        if (*headerBytes == 64 && compression != rgb)
            return unexpected("compressed OS/2 bitmaps are not supported");
    }
    if (header.width < 1 || header.height < 1)
        return unexpected(
            fmt::format("its size of {}×{} pixels is empty", header.width, header.height));
    if (planes != 1)
        return unexpected(fmt::format("it gives {} colour planes instead of 1", planes));
    const int bits = header.bitsPerPixel;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32)
        return unexpected(fmt::format("{} bits per pixel is not a BMP depth", bits));

    if (compression == bitfields || compression == alphaBitfields) {
        if (bits != 16 && bits != 32)
            return unexpected(
                fmt::format("colour masks need 16 or 32 bits per pixel, not {}", bits));
        const std::uint64_t maskCount = compression == alphaBitfields ? 4 : 3;
        // The version 3 header ends before its masks; later ones hold them.
        const std::uint64_t masksAt = kFileHeaderBytes + 40;
        if (*headerBytes == 40)
            headersEnd += 4 * maskCount;
        const bool alphaInside = *headerBytes >= 56 || (*headerBytes == 40 && maskCount == 4);
        const auto red = bytes.unsigned32(masksAt), green = bytes.unsigned32(masksAt + 4),
                   blue = bytes.unsigned32(masksAt + 8);
        const auto alpha = alphaInside ? bytes.unsigned32(masksAt + 12) : std::optional(0u);
        if (!red || !green || !blue || !alpha || source.size < headersEnd)
            return unexpected("the file ends inside its colour masks");
        header.masked = true;
        header.redMask = *red;
        header.greenMask = *green;
        header.blueMask = *blue;
        header.alphaMask = *alpha;
        if (auto problem = maskProblem(header))
            return unexpected(std::move(*problem));
        header.hasAlpha = header.alphaMask != 0;
    } else if (compression != rgb) {
        return unexpected(compressionProblem(compression));
    } else if (bits == 16) {
        header.masked = true;
        header.redMask = 0x7C00;
        header.greenMask = 0x03E0;
        header.blueMask = 0x001F;
    } else if (bits == 32) {
        header.masked = true; // the fourth byte is unused
        header.redMask = 0xFF0000;
        header.greenMask = 0xFF00;
        header.blueMask = 0xFF;
    }

    if (header.pixelOffset < headersEnd)
        return unexpected("its pixel rows begin inside its header");
    if (bits <= 8) {
        // The palette ends where the pixels begin; the core header does not
        // count its colours at all.
        const std::uint64_t fits = (header.pixelOffset - headersEnd) / paletteEntryBytes;
        const std::uint64_t count =
            std::min({colorsUsed == 0 ? std::uint64_t(1) << bits : std::uint64_t(colorsUsed),
                      std::uint64_t(1) << bits, fits});
        // Inside the prefix unless past the end of the file.
        for (std::uint64_t index = 0; index < count; ++index) {
            const auto at = headersEnd + index * paletteEntryBytes;
            const auto blue = bytes.byte(at), green = bytes.byte(at + 1), red = bytes.byte(at + 2);
            if (!blue || !green || !red)
                return unexpected("the file ends inside its palette");
            header.palette.push_back(*red << 16 | *green << 8 | *blue);
        }
    }

    header.rowBytes = (static_cast<std::uint64_t>(header.width) * bits + 31) / 32 * 4;
    // The last row may end without its padding.
    const std::uint64_t lastRowBytes = (static_cast<std::uint64_t>(header.width) * bits + 7) / 8;
    // No overflow: rows of at most 4 × (2³¹ − 1) bytes, fewer than 2³¹ of them.
    if (header.pixelOffset + header.rowBytes * (header.height - 1) + lastRowBytes > source.size)
        return unexpected("the file ends before its last row of pixels");
    return header;
}

std::optional<Pixels> decode(const Source& source, const Header& header, std::int64_t maxPixels,
                             std::stop_token stop) {
    if (header.width < 1 || header.height < 1 || header.width > maxPixels / header.height ||
        header.width > INT_MAX || header.height > INT_MAX)
        return std::nullopt;
    Pixels pixels;
    pixels.width = static_cast<int>(header.width);
    pixels.height = static_cast<int>(header.height);
    pixels.bands = header.hasAlpha ? 4 : 3;
    const std::size_t outRowBytes = std::size_t(pixels.width) * pixels.bands;
    pixels.bytes.resize(outRowBytes * pixels.height);

    const int bits = header.bitsPerPixel;
    const Channel red(header.redMask), green(header.greenMask), blue(header.blueMask),
        alpha(header.alphaMask);
    bool anyAlpha = false;
    const auto decodeRow = [&](const unsigned char* in, unsigned char* out) {
        for (int x = 0; x < pixels.width; ++x, out += pixels.bands) {
            if (bits <= 8) {
                const std::size_t bit = std::size_t(x) * bits;
                const unsigned index = (in[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
                const std::uint32_t colour =
                    index < header.palette.size() ? header.palette[index] : 0;
                out[0] = static_cast<unsigned char>(colour >> 16);
                out[1] = static_cast<unsigned char>(colour >> 8);
                out[2] = static_cast<unsigned char>(colour);
            } else if (bits == 24) {
                out[0] = in[3 * x + 2];
                out[1] = in[3 * x + 1];
                out[2] = in[3 * x];
            } else {
                const unsigned char* at = in + std::size_t(x) * (bits / 8);
                std::uint32_t value = at[0] | std::uint32_t(at[1]) << 8;
                if (bits == 32)
                    value |= std::uint32_t(at[2]) << 16 | std::uint32_t(at[3]) << 24;
                out[0] = red(value);
                out[1] = green(value);
                out[2] = blue(value);
                if (pixels.bands == 4) {
                    out[3] = alpha(value);
                    anyAlpha = anyAlpha || out[3] != 0;
                }
            }
        }
    };

    const std::uint64_t rowsPerBlock = std::max<std::uint64_t>(1, kBlockBytes / header.rowBytes);
    const std::uint64_t lastRowBytes = (std::uint64_t(header.width) * bits + 7) / 8;
    std::vector<unsigned char> block;
    for (std::uint64_t first = 0; first < std::uint64_t(pixels.height); first += rowsPerBlock) {
        throwIfStopped(stop);
        const std::uint64_t rows = std::min<std::uint64_t>(rowsPerBlock, pixels.height - first);
        const std::uint64_t start = header.pixelOffset + first * header.rowBytes;
        const std::uint64_t needed = (rows - 1) * header.rowBytes + lastRowBytes;
        if (start > source.size || source.size - start < needed)
            return std::nullopt;
        const std::uint64_t present = std::min(rows * header.rowBytes, source.size - start);
        block.assign(rows * header.rowBytes, 0);
        if (!source.read(start, std::span(block.data(), present)))
            return std::nullopt;
        for (std::uint64_t row = 0; row < rows; ++row) {
            const std::uint64_t fileRow = first + row;
            const std::uint64_t outRow = header.topDown ? fileRow : pixels.height - 1 - fileRow;
            decodeRow(block.data() + row * header.rowBytes,
                      pixels.bytes.data() + outRow * outRowBytes);
        }
    }
    if (pixels.bands == 4 && !anyAlpha)
        for (std::size_t at = 3; at < pixels.bytes.size(); at += 4)
            pixels.bytes[at] = 255;
    return pixels;
}

} // namespace tarq::tools::BMPDecoder
