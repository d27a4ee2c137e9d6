#include "tools/documents/BMPDecoder.h"

#include "core/Cancellation.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace tarq::tools::test {
namespace {

constexpr std::uint32_t kRGB = 0, kRLE8 = 1, kBitfields = 3, kPNG = 5, kAlphaBitfields = 6;

// A bitmap as a writer would lay it out: pixel values given top-down, one per
// pixel (a palette index, a packed 16- or 32-bit word, or 0xRRGGBB at 24 bits).
struct Form {
    const char* label;
    int headerBytes = 40; // 12, 40, 56, 108 or 124
    int bits = 24;
    std::uint32_t compression = kRGB;
    std::vector<std::uint32_t> masks;   // after a 40-byte header, else inside it
    std::vector<std::uint32_t> palette; // 0xRRGGBB
    bool topDown = false;
    int width = 2, height = 2;
    std::vector<std::uint32_t> values;
    std::vector<std::uint32_t> expected; // 0xAARRGGBB, top-down
    bool alpha = false;                  // expected decoded with an alpha channel
};

void put(std::string& out, std::size_t at, std::uint32_t value, int bytes) {
    if (out.size() < at + bytes)
        out.resize(at + bytes, '\0');
    for (int index = 0; index < bytes; ++index)
        out[at + index] = static_cast<char>(value >> (8 * index));
}

std::string encode(const Form& form) {
    std::string out = "BM";
    const bool core = form.headerBytes == 12;
    const bool masksAfter = form.headerBytes == 40 && !form.masks.empty();
    const std::size_t paletteAt = 14 + form.headerBytes + (masksAfter ? 4 * form.masks.size() : 0);
    const std::size_t pixelsAt = paletteAt + form.palette.size() * (core ? 3 : 4);
    put(out, 10, static_cast<std::uint32_t>(pixelsAt), 4);
    put(out, 14, form.headerBytes, 4);
    if (core) {
        put(out, 18, form.width, 2);
        put(out, 20, form.height, 2);
        put(out, 22, 1, 2);
        put(out, 24, form.bits, 2);
    } else {
        put(out, 18, form.width, 4);
        put(out, 22, static_cast<std::uint32_t>(form.topDown ? -form.height : form.height), 4);
        put(out, 26, 1, 2);
        put(out, 28, form.bits, 2);
        put(out, 30, form.compression, 4);
        put(out, 38, 3780, 4); // 96 dpi
        put(out, 42, 3780, 4);
        put(out, 46, static_cast<std::uint32_t>(form.palette.size()), 4);
        put(out, 14 + form.headerBytes - 1, 0, 1);
        for (std::size_t index = 0; index < form.masks.size(); ++index)
            put(out, 54 + 4 * index, form.masks[index], 4);
    }
    for (std::size_t index = 0; index < form.palette.size(); ++index)
        put(out, paletteAt + index * (core ? 3 : 4), form.palette[index], core ? 3 : 4);
    const std::size_t rowBytes = (std::size_t(form.width) * form.bits + 31) / 32 * 4;
    for (int y = 0; y < form.height; ++y) {
        const int source = form.topDown ? y : form.height - 1 - y;
        const std::size_t rowAt = pixelsAt + y * rowBytes;
        put(out, rowAt + rowBytes - 1, 0, 1);
        for (int x = 0; x < form.width; ++x) {
            const auto value = form.values[source * form.width + x];
            if (form.bits <= 8) {
                const std::size_t bit = std::size_t(x) * form.bits;
                out[rowAt + bit / 8] |= static_cast<char>(value << (8 - form.bits - bit % 8));
            } else {
                put(out, rowAt + x * (form.bits / 8), value, form.bits / 8);
            }
        }
    }
    return out;
}

std::vector<std::uint32_t> pixelsOf(const BMPDecoder::Pixels& pixels) {
    std::vector<std::uint32_t> out;
    for (std::size_t at = 0; at < pixels.bytes.size(); at += pixels.bands) {
        const auto* p = &pixels.bytes[at];
        const std::uint32_t alpha = pixels.bands == 4 ? p[3] : 0xFF;
        out.push_back(alpha << 24 | std::uint32_t(p[0]) << 16 | std::uint32_t(p[1]) << 8 | p[2]);
    }
    return out;
}

std::optional<BMPDecoder::Pixels> decoded(const std::string& bytes) {
    const auto source = BMPDecoder::Source::ofBytes(bytes);
    const auto header = BMPDecoder::readHeader(source);
    if (!header) {
        ADD_FAILURE() << header.error();
        return std::nullopt;
    }
    return BMPDecoder::decode(source, *header, 1'000'000, {});
}

TEST(BMPDecoderTest, DecodesTheCommonFormsToTopDownRGB) {
    const std::uint32_t red = 0xFFFF0000, green = 0xFF00FF00, blue = 0xFF0000FF, white = 0xFFFFFFFF,
                        black = 0xFF000000;
    const std::vector<Form> forms{
        // Seven pixels wide: the row's bits run into its padding.
        {.label = "1-bit, bottom-up",
         .bits = 1,
         .palette = {0x000000, 0xFFFFFF},
         .width = 7,
         .height = 2,
         .values = {1, 0, 1, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 1},
         .expected = {white, black, white, black, white, black, white, black, black, black, white,
                      white, white, white}},
        // A palette shorter than the depth allows; index 7 has no entry and reads as black.
        {.label = "4-bit, short palette",
         .bits = 4,
         .palette = {0xFF0000, 0x00FF00, 0x0000FF},
         .width = 3,
         .height = 1,
         .values = {2, 1, 7},
         .expected = {blue, green, black}},
        {.label = "8-bit, top-down, version 5 header",
         .headerBytes = 124,
         .bits = 8,
         .palette = {0x102030, 0xFFFFFF, 0x00FF00},
         .topDown = true,
         .values = {0, 1, 2, 0},
         .expected = {0xFF102030, white, green, 0xFF102030}},
        {.label = "8-bit, OS/2 core header with three-byte palette entries",
         .headerBytes = 12,
         .bits = 8,
         .palette = {0x0000FF, 0xFF0000},
         .values = {1, 0, 0, 1},
         .expected = {red, blue, blue, red}},
        // 5-5-5: 31 is full, 16 scales to 132.
        {.label = "16-bit without masks",
         .bits = 16,
         .values = {0x7C00, 0x03E0, 0x001F, 0x4210},
         .expected = {red, green, blue, 0xFF848484}},
        // 5-6-5 through masks written after the version 3 header.
        {.label = "16-bit with masks",
         .bits = 16,
         .compression = kBitfields,
         .masks = {0xF800, 0x07E0, 0x001F},
         .values = {0xF800, 0x07E0, 0x001F, 0x0400},
         .expected = {red, green, blue, 0xFF008200}},
        {.label = "24-bit, three pixels wide",
         .bits = 24,
         .width = 3,
         .height = 2,
         .values = {0xFF0000, 0x00FF00, 0x0000FF, 0x123456, 0xFFFFFF, 0x000000},
         .expected = {red, green, blue, 0xFF123456, white, black}},
        // The fourth byte of plain 32-bit pixels is unused, not alpha.
        {.label = "32-bit without masks",
         .bits = 32,
         .values = {0x00FF0000, 0x7F00FF00, 0xFF0000FF, 0x12345678},
         .expected = {red, green, blue, 0xFF345678}},
        {.label = "32-bit with alpha, version 4 header",
         .headerBytes = 108,
         .bits = 32,
         .compression = kBitfields,
         .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         .values = {0x80FF0000, 0x0000FF00, 0xFF0000FF, 0x40FFFFFF},
         .expected = {0x80FF0000, 0x0000FF00, blue, 0x40FFFFFF},
         .alpha = true},
        // Masks in another order, alpha among them.
        {.label = "32-bit with alpha masks after the header",
         .bits = 32,
         .compression = kAlphaBitfields,
         .masks = {0x000000FF, 0x0000FF00, 0x00FF0000, 0xFF000000},
         .values = {0xFF0000FF, 0x8000FF00, 0x00FF0000, 0xFFFFFFFF},
         .expected = {red, 0x8000FF00, 0x000000FF, white},
         .alpha = true},
        {.label = "32-bit with an alpha mask but no alpha",
         .headerBytes = 56,
         .bits = 32,
         .compression = kBitfields,
         .masks = {0x00FF0000, 0x0000FF00, 0x000000FF, 0xFF000000},
         .values = {0x00FF0000, 0x0000FF00, 0x000000FF, 0x00000000},
         .expected = {red, green, blue, black},
         .alpha = true},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.label);
        const auto pixels = decoded(encode(form));
        ASSERT_TRUE(pixels);
        EXPECT_EQ(pixels->width, form.width);
        EXPECT_EQ(pixels->height, form.height);
        EXPECT_EQ(pixels->bands, form.alpha ? 4 : 3);
        EXPECT_EQ(pixelsOf(*pixels), form.expected);
    }
}

TEST(BMPDecoderTest, ReadsTheHeaderAloneAndAcceptsALastRowWithoutPadding) {
    const Form form{.label = "24-bit", .width = 1, .height = 2, .values = {0x010203, 0x040506}};
    auto bytes = encode(form);
    bytes.resize(bytes.size() - 1); // one byte of the last row's padding
    const auto header = BMPDecoder::readHeader(BMPDecoder::Source::ofBytes(bytes));
    ASSERT_TRUE(header) << header.error();
    EXPECT_EQ(header->width, 1);
    EXPECT_EQ(header->height, 2);
    EXPECT_EQ(header->bitsPerPixel, 24);
    EXPECT_FALSE(header->topDown);
    EXPECT_FALSE(header->hasAlpha);
    EXPECT_EQ(header->dpi, 96.012);
    const auto pixels = decoded(bytes);
    ASSERT_TRUE(pixels);
    EXPECT_EQ(pixelsOf(*pixels), (std::vector<std::uint32_t>{0xFF010203, 0xFF040506}));
}

TEST(BMPDecoderTest, RefusesWhatIsNotAValidBitmapWithItsReason) {
    const Form base{
        .label = "8-bit", .bits = 8, .palette = {0x000000, 0xFFFFFF}, .values = {0, 1, 1, 0}};
    const Form masked{.label = "16-bit",
                      .bits = 16,
                      .compression = kBitfields,
                      .masks = {0xF800, 0x07E0, 0x001F},
                      .values = {0, 0, 0, 0}};
    struct Case {
        const char* label;
        std::string bytes;
        std::string reason;
    };
    const auto with = [](std::string bytes, std::size_t at, std::uint32_t value, int count = 4) {
        put(bytes, at, value, count);
        return bytes;
    };
    const auto good = encode(base);
    const auto good16 = encode(masked);
    const auto good32 = encode({.label = "32-bit", .bits = 32, .values = {0, 0, 0, 0}});
    const std::vector<Case> cases{
        {"not a bitmap", "BMW 320i, serviced in May\n", "it is not a BMP file"},
        {"cut in the header", good.substr(0, 40), "the file ends inside its header"},
        {"cut in the palette", good.substr(0, 58), "the file ends inside its palette"},
        {"cut in the last row", good.substr(0, good.size() - 3),
         "the file ends before its last row of pixels"},
        {"height past the file", with(good, 22, 0x7FFFFFFF),
         "the file ends before its last row of pixels"},
        {"both sizes at their largest", with(with(good32, 18, 0x7FFFFFFF), 22, 0x7FFFFFFF),
         "the file ends before its last row of pixels"},
        {"zero width", with(good, 18, 0), "its width is 0; it must be at least 1"},
        {"negative width", with(good, 18, static_cast<std::uint32_t>(-3)),
         "its width is -3; it must be at least 1"},
        {"zero height", with(good, 22, 0), "its height is 0"},
        {"the most negative height", with(good, 22, static_cast<std::uint32_t>(INT_MIN)),
         "its height of -2147483648 is out of range"},
        {"two planes", with(good, 26, 2, 2), "it gives 2 colour planes instead of 1"},
        {"seven bits", with(good, 28, 7, 2), "7 bits per pixel is not a BMP depth"},
        {"run lengths", with(good, 30, kRLE8),
         "BMP images compressed with run lengths are not supported"},
        {"embedded PNG", with(good, 30, kPNG),
         "BMP images holding JPEG or PNG data are not supported"},
        {"unknown compression", with(good, 30, 9),
         "its compression code 9 is not one BMP files use"},
        {"masks at 8 bits", with(good, 30, kBitfields),
         "colour masks need 16 or 32 bits per pixel, not 8"},
        {"mask with gaps", with(good16, 54, 0xF00F), "a colour mask has gaps between its bits"},
        {"overlapping masks", with(good16, 58, 0x0FE0), "its colour masks overlap"},
        {"mask wider than the pixel", with(good16, 62, 0x1001F),
         "a colour mask reaches beyond its 16 bits per pixel"},
        {"pixels inside the header", with(good, 10, 20), "its pixel rows begin inside its header"},
    };
    for (const auto& [label, bytes, reason] : cases) {
        const auto header = BMPDecoder::readHeader(BMPDecoder::Source::ofBytes(bytes));
        ASSERT_FALSE(header) << label;
        EXPECT_EQ(header.error(), reason) << label;
    }
    EXPECT_FALSE(BMPDecoder::isBMP("BMW 320i, serviced in May\n"));
    EXPECT_TRUE(BMPDecoder::isBMP(good));
}

TEST(BMPDecoderTest, DecodingStopsAtTheLimitAChangedFileAndAStopRequest) {
    const Form form{
        .label = "24-bit", .width = 4, .height = 3, .values = std::vector<std::uint32_t>(12)};
    const auto bytes = encode(form);
    const auto source = BMPDecoder::Source::ofBytes(bytes);
    const auto header = BMPDecoder::readHeader(source);
    ASSERT_TRUE(header);
    EXPECT_FALSE(BMPDecoder::decode(source, *header, 11, {}));
    EXPECT_TRUE(BMPDecoder::decode(source, *header, 12, {}));

    // The file shrank after its header was read.
    const auto shorter = std::string_view(bytes).substr(0, bytes.size() - 16);
    EXPECT_FALSE(BMPDecoder::decode(BMPDecoder::Source::ofBytes(shorter), *header, 12, {}));

    std::stop_source stop;
    stop.request_stop();
    EXPECT_THROW(BMPDecoder::decode(source, *header, 12, stop.get_token()), CancellationError);
}

} // namespace
} // namespace tarq::tools::test
