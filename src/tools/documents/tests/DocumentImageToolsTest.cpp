#include "tools/documents/DocumentImageTools.h"

#include "tools/files/tests/FileToolFixture.h"
#include "tools/ToolSupport.h"

#include <gmock/gmock.h>
#include <vips/vips.h>

namespace tarq::tools::test {
namespace {

using ::testing::HasSubstr;

struct ImageSpec {
    int width = 40, height = 30;
    bool alpha = false;
    int orientation = 0;         // EXIF code written when not 0
    const char* captured = nullptr; // EXIF DateTimeOriginal
    int pages = 1;               // an animation of this many frames (GIF)
};

// An EXIF block (as a JPEG's APP1 payload) holding only DateTimeOriginal.
std::string exifWithCaptureDate(const std::string& date) {
    auto le16 = [](std::string& out, unsigned value) {
        out += char(value & 0xFF);
        out += char(value >> 8);
    };
    auto le32 = [&](std::string& out, unsigned value) {
        le16(out, value & 0xFFFF);
        le16(out, value >> 16);
    };
    std::string tiff = "II";
    le16(tiff, 42);
    le32(tiff, 8);
    le16(tiff, 1); // IFD0: the pointer to the EXIF IFD
    le16(tiff, 0x8769);
    le16(tiff, 4);
    le32(tiff, 1);
    le32(tiff, 26);
    le32(tiff, 0);
    le16(tiff, 1); // EXIF IFD: DateTimeOriginal
    le16(tiff, 0x9003);
    le16(tiff, 2);
    le32(tiff, static_cast<unsigned>(date.size() + 1));
    le32(tiff, 44);
    le32(tiff, 0);
    tiff += date;
    tiff += '\0';
    return std::string("Exif\0\0", 6) + tiff;
}

// Writes a noisy RGB test image with libvips; the saver follows the suffix.
void makeImage(const std::string& path, const ImageSpec& spec) {
    VIPS_INIT("tarq-test");
    VipsImage* noise = nullptr;
    ASSERT_EQ(vips_gaussnoise(&noise, spec.width, spec.height * spec.pages, "mean", 128.0,
                              "sigma", 50.0, nullptr),
              0);
    VipsImage* grey = nullptr;
    ASSERT_EQ(vips_cast_uchar(noise, &grey, nullptr), 0);
    VipsImage* bands[4] = {grey, grey, grey, grey};
    VipsImage* joined = nullptr;
    ASSERT_EQ(vips_bandjoin(bands, &joined, spec.alpha ? 4 : 3, nullptr), 0);
    VipsImage* image = nullptr;
    ASSERT_EQ(vips_copy(joined, &image, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    if (spec.orientation)
        vips_image_set_int(image, VIPS_META_ORIENTATION, spec.orientation);
    if (spec.captured) {
        const auto exif = exifWithCaptureDate(spec.captured);
        vips_image_set_blob_copy(image, VIPS_META_EXIF_NAME, exif.data(), exif.size());
    }
    if (spec.pages > 1) {
        vips_image_set_int(image, VIPS_META_PAGE_HEIGHT, spec.height);
        vips_image_set_int(image, VIPS_META_N_PAGES, spec.pages);
    }
    EXPECT_EQ(vips_image_write_to_file(image, path.c_str(), nullptr), 0) << vips_error_buffer();
    for (auto* object : {noise, grey, joined, image})
        g_object_unref(object);
}

class DocumentImageToolsTest : public FileToolTest {
protected:
    DocumentsImageInfoTool m_info{m_paths};
    DocumentsImageConvertTool m_convert{m_paths};

    std::string image(const std::string& relative, const ImageSpec& spec = {}) const {
        const auto path = work(relative);
        fs::create_directories(fs::path(path).parent_path());
        makeImage(path, spec);
        return path;
    }
    JSONValue info(const std::string& path) const {
        return call(m_info, JSONValue::object({{"path", path}})).output;
    }
    static JSONValue get(const JSONValue& value, std::string_view key) {
        const auto* found = value.find(key);
        return found ? *found : JSONValue("<missing>");
    }
    std::string message(JSONValue arguments, bool dryRun = false) const {
        const auto error = failure(m_convert, std::move(arguments), dryRun);
        return error ? error->failure().message : "<no failure>";
    }
};

TEST_F(DocumentImageToolsTest, InfoReportsHeaderProperties) {
    image("a.png", {.width = 80, .height = 60, .alpha = true});
    const auto result = call(m_info, JSONValue::object({{"path", "a.png"}}));
    EXPECT_EQ(result.summary, "~/work/a.png: 80×60 png");
    EXPECT_EQ(get(result.output, "typeIdentifier"), "public.png");
    EXPECT_EQ(get(result.output, "hasAlpha"), true);
    EXPECT_EQ(get(result.output, "frames"), 1);
    EXPECT_EQ(get(result.output, "colorModel"), "RGB");
    EXPECT_EQ(get(result.output, "bitsPerComponent"), 8);
    EXPECT_EQ(get(result.output, "bytes"), ToolSupport::fileSize(work("a.png")));

    image("photo.jpg", {.width = 40, .height = 20, .orientation = 6,
                        .captured = "2024:05:06 07:08:09"});
    const auto photo = info("photo.jpg");
    EXPECT_EQ(get(photo, "format"), "jpeg");
    EXPECT_EQ(get(photo, "orientation"), 6);
    EXPECT_EQ(get(photo, "captured"), "2024:05:06 07:08:09");
    EXPECT_EQ(get(photo, "hasAlpha"), false);

    image("anim.gif", {.width = 10, .height = 8, .pages = 3});
    const auto animation = info("anim.gif");
    EXPECT_EQ(get(animation, "frames"), 3);
    EXPECT_EQ(get(animation, "height"), 8);
}

TEST_F(DocumentImageToolsTest, InfoRefusesWhatIsNoImage) {
    for (const auto* name : {"notes.txt", "table.csv", "fake.png"})
        file(name, "hello, world\n1,2\n");
    for (const auto* name : {"notes.txt", "table.csv", "fake.png"}) {
        const auto error = failure(m_info, JSONValue::object({{"path", name}}));
        ASSERT_TRUE(error) << name;
        EXPECT_EQ(error->failure().message,
                  "~/work/" + std::string(name) + " is not an image libvips can read");
    }
}

TEST_F(DocumentImageToolsTest, ConvertsBetweenFormats) {
    image("src.png", {.width = 32, .height = 24, .alpha = true});
    std::vector<std::pair<std::string, std::string>> targets{
        {"out.jpg", "jpeg"}, {"out.tiff", "tiff"}, {"out.gif", "gif"},
        {"out.bmp", "bmp"},  {"back.png", "png"}};
    if (ImageFiles::canWrite(*ImageFiles::format("heic")))
        targets.emplace_back("out.heic", "heic");
    for (const auto& [name, format] : targets) {
        const auto result = call(m_convert, JSONValue::object({{"source", "src.png"}, {"destination", name}}));
        EXPECT_EQ(result.summary, "Converted 1 image to " + format) << name;
        const auto written = info(work(name));
        EXPECT_EQ(get(written, "format"), format) << name;
        EXPECT_EQ(get(written, "width"), 32) << name;
        EXPECT_EQ(get(written, "height"), 24) << name;
    }
    // BMP is written here: 24-bit rows, top-down, 32 by 24.
    const auto bmp = contents(work("out.bmp"));
    ASSERT_EQ(bmp.size(), 54u + 96u * 24u);
    EXPECT_EQ(bmp.substr(0, 2), "BM");
    EXPECT_EQ(bmp.substr(18, 8), std::string("\x20\0\0\0\xE8\xFF\xFF\xFF", 8));
    EXPECT_EQ(bmp[28], 24);
    // A name the format does not match is written in the named format.
    call(m_convert, JSONValue::object({{"source", "src.png"}, {"destination", "out.webp"},
                                       {"format", "png"}}));
    EXPECT_EQ(get(info(work("out.webp")), "format"), "png");
}

TEST_F(DocumentImageToolsTest, ScalesDownOnlyAndHonoursQuality) {
    image("big.png", {.width = 400, .height = 300});
    auto result = call(m_convert, JSONValue::object({{"source", "big.png"}, {"destination", "s.png"},
                                                     {"maxDimension", 100}}));
    EXPECT_EQ(get(get(result.output, "converted").asArray()->front(), "width"), 100);
    EXPECT_EQ(get(info(work("s.png")), "height"), 75);
    for (const int limit : {400, 30000}) {
        call(m_convert, JSONValue::object({{"source", "big.png"}, {"destination", "f.png"},
                                           {"maxDimension", limit}, {"overwrite", true}}));
        EXPECT_EQ(get(info(work("f.png")), "width"), 400) << limit;
    }
    call(m_convert, JSONValue::object({{"source", "big.png"}, {"destination", "low.jpg"},
                                       {"quality", 0.1}}));
    call(m_convert, JSONValue::object({{"source", "big.png"}, {"destination", "high.jpg"},
                                       {"quality", 0.95}}));
    EXPECT_LT(ToolSupport::fileSize(work("low.jpg")) * 2, ToolSupport::fileSize(work("high.jpg")));
}

TEST_F(DocumentImageToolsTest, KeepsOrientationUnscaledAndAppliesItWhenScaling) {
    image("turned.jpg", {.width = 40, .height = 20, .orientation = 6});
    call(m_convert, JSONValue::object({{"source", "turned.jpg"}, {"destination", "kept.jpg"}}));
    const auto kept = info(work("kept.jpg"));
    EXPECT_EQ(get(kept, "orientation"), 6);
    EXPECT_EQ(get(kept, "width"), 40);

    call(m_convert, JSONValue::object({{"source", "turned.jpg"}, {"destination", "small.jpg"},
                                       {"maxDimension", 10}}));
    const auto upright = info(work("small.jpg"));
    EXPECT_EQ(get(upright, "width"), 5); // turned a quarter: 20 wide, 40 high, then halved twice
    EXPECT_EQ(get(upright, "height"), 10);
    EXPECT_EQ(upright.find("orientation") ? get(upright, "orientation") : JSONValue(1), 1);
}

TEST_F(DocumentImageToolsTest, PlansRefuseBeforeApproval) {
    image("x/a.png");
    image("y/a.gif");
    image("photo.png");
    const std::vector<std::pair<JSONValue, std::string>> cases{
        {JSONValue::object({{"destination", "o.png"}}),
         "give source (one image) or paths (a batch), not both"},
        {JSONValue::object({{"destination", "o"}, {"source", "photo.png"},
                            {"paths", JSONValue::array({"x/a.png"})}}),
         "give source (one image) or paths (a batch), not both"},
        {JSONValue::object({{"destination", "out.webp"}, {"source", "photo.png"}}),
         "cannot infer the output format; set format or use a known extension"},
        {JSONValue::object({{"destination", "./photo.png"}, {"source", "photo.png"}}),
         "destination is the source file"},
        {JSONValue::object({{"destination", "o"}, {"paths", JSONValue::array({"x/a.png"})}}),
         "format is required for a batch"},
        {JSONValue::object({{"destination", "o"}, {"format", "png"},
                            {"paths", JSONValue::array({"x/a.png", "y/A.gif"})}}),
         "two sources would produce the same output name A.png"},
        {JSONValue::object({{"destination", "x"}, {"format", "png"},
                            {"paths", JSONValue::array({"x/a.png"})}}),
         "a.png would replace its own source; choose another destination folder"},
    };
    for (const auto& [arguments, expected] : cases) {
        try {
            requirements(m_convert, arguments);
            ADD_FAILURE() << arguments.serialized();
        } catch (const ToolError& error) {
            EXPECT_EQ(error.failure().message, expected) << arguments.serialized();
        }
    }
    // Same folder, other format: allowed.
    EXPECT_EQ(requirements(m_convert, JSONValue::object({{"source", "photo.png"},
                                                         {"destination", "photo.jpg"}}))
                  .summary,
              "Convert ~/work/photo.png to ~/work/photo.jpg");
}

TEST_F(DocumentImageToolsTest, BatchesNameOutputsByFormat) {
    image("x/a.png");
    image("y/b.gif");
    const auto batch = [&](const char* format) {
        return JSONValue::object({{"destination", std::string("out-") + format},
                                  {"format", format},
                                  {"paths", JSONValue::array({"x/a.png", "y/b.gif"})}});
    };
    EXPECT_EQ(requirements(m_convert, batch("jpg")).summary,
              "Convert 2 images to jpeg in ~/work/out-jpg");
    auto result = call(m_convert, batch("jpg"));
    EXPECT_EQ(get(result.output, "count"), 2);
    EXPECT_TRUE(fs::exists(work("out-jpg/a.jpg")));
    EXPECT_TRUE(fs::exists(work("out-jpg/b.jpg")));
    call(m_convert, batch("jpeg"));
    EXPECT_TRUE(fs::exists(work("out-jpeg/b.jpeg")));
    // No staging file is left behind.
    for (const auto& entry : fs::directory_iterator(work("out-jpeg")))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".tarq-"));
}

TEST_F(DocumentImageToolsTest, ExistingDestinationsNeedOverwriteAndAreBackedUp) {
    image("a.png");
    const auto old = file("a.jpg", "old bytes");
    const auto arguments = JSONValue::object({{"source", "a.png"}, {"destination", "a.jpg"}});
    const auto taken =
        "~/work/a.jpg already exists; pass overwrite: true (a backup is kept) or choose another "
        "destination";
    EXPECT_EQ(message(arguments), taken);
    EXPECT_EQ(message(arguments, true), taken);
    EXPECT_EQ(contents(old), "old bytes");

    auto replacing = arguments;
    replacing.set("overwrite", true);
    const auto dry = call(m_convert, replacing, true);
    EXPECT_EQ(dry.status, ToolStatus::simulated);
    EXPECT_EQ(dry.summary, "Would convert 1 image");
    EXPECT_EQ(contents(old), "old bytes");

    const auto result = call(m_convert, replacing);
    const auto entry = get(result.output, "converted").asArray()->front();
    ASSERT_TRUE(get(entry, "backupPath").isString());
    EXPECT_EQ(contents(*get(entry, "backupPath").asString()), "old bytes");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(get(info(old), "format"), "jpeg");

    folder("dir.png");
    EXPECT_EQ(message(JSONValue::object({{"source", "a.png"}, {"destination", "dir.png"},
                                         {"overwrite", true}})),
              "~/work/dir.png is a directory");
    file("text.txt", "plain");
    EXPECT_EQ(message(JSONValue::object({{"source", "text.txt"}, {"destination", "t.png"}})),
              "~/work/text.txt is not an image libvips can read");
    EXPECT_FALSE(fs::exists(work("t.png")));
}

// The decoded pixels of an image file, as libvips reads them.
std::string pixelsOf(const std::string& path) {
    VipsImage* image = vips_image_new_from_file(path.c_str(), nullptr);
    if (!image)
        return "<unreadable>";
    std::size_t size = 0;
    void* memory = vips_image_write_to_memory(image, &size);
    std::string pixels(static_cast<const char*>(memory), size);
    g_free(memory);
    g_object_unref(image);
    return pixels;
}

TEST_F(DocumentImageToolsTest, ReadsBMPsBackAsTheyWereWritten) {
    image("src.png", {.width = 33, .height = 20}); // odd width: rows end in padding
    call(m_convert, JSONValue::object({{"source", "src.png"}, {"destination", "out.bmp"}}));
    const auto result = call(m_info, JSONValue::object({{"path", "out.bmp"}}));
    EXPECT_EQ(result.summary, "~/work/out.bmp: 33×20 bmp");
    EXPECT_EQ(get(result.output, "typeIdentifier"), "com.microsoft.bmp");
    EXPECT_EQ(get(result.output, "hasAlpha"), false);
    EXPECT_EQ(get(result.output, "dpi"), 72.009);

    call(m_convert, JSONValue::object({{"source", "out.bmp"}, {"destination", "back.png"}}));
    EXPECT_EQ(pixelsOf(work("back.png")), pixelsOf(work("src.png")));
    call(m_convert, JSONValue::object({{"source", "out.bmp"}, {"destination", "small.png"},
                                       {"maxDimension", 11}}));
    EXPECT_EQ(get(info(work("small.png")), "width"), 11);
    EXPECT_EQ(get(info(work("small.png")), "height"), 7);

    // Reports take images through the same reader.
    const auto rgba = ImageFiles::decodeRGBA(work("out.bmp"), 100);
    ASSERT_TRUE(rgba);
    EXPECT_EQ(rgba->width, 33);
    EXPECT_EQ(rgba->height, 20);
    const auto source = pixelsOf(work("src.png"));
    EXPECT_EQ(std::string(rgba->rgba.begin(), rgba->rgba.begin() + 3), source.substr(0, 3));
}

TEST_F(DocumentImageToolsTest, RefusesDamagedBMPsWithTheReason) {
    image("src.png", {.width = 8, .height = 6});
    call(m_convert, JSONValue::object({{"source", "src.png"}, {"destination", "good.bmp"}}));
    const auto good = contents(work("good.bmp"));
    auto patched = [&](std::size_t at, std::uint32_t value) {
        auto bytes = good;
        for (int index = 0; index < 4; ++index)
            bytes[at + index] = static_cast<char>(value >> (8 * index));
        return bytes;
    };
    const std::vector<std::pair<std::string, std::string>> cases{
        {file("cut.bmp", good.substr(0, good.size() - 10)),
         "~/work/cut.bmp cannot be read: the file ends before its last row of pixels"},
        {file("flipped.bmp", patched(22, 0x80000000)),
         "~/work/flipped.bmp cannot be read: its height of -2147483648 is out of range"},
        {file("narrow.bmp", patched(18, 0)),
         "~/work/narrow.bmp cannot be read: its width is 0; it must be at least 1"},
    };
    for (const auto& [path, expected] : cases) {
        const auto infoError = failure(m_info, JSONValue::object({{"path", path}}));
        ASSERT_TRUE(infoError) << path;
        EXPECT_EQ(infoError->failure().message, expected);
        EXPECT_EQ(message(JSONValue::object({{"source", path}, {"destination", "out.png"}})),
                  expected);
    }
    EXPECT_FALSE(fs::exists(work("out.png")));

    // 20000 by 10001 pixels, every row present (the file is sparse): its
    // header is read, its pixels are not.
    const auto huge = file("huge.bmp", patched(18, 20000).substr(0, 54));
    std::ofstream(huge, std::ios::binary | std::ios::in | std::ios::out)
        .seekp(22)
        .write("\xEF\xD8\xFF\xFF", 4); // -10001: top-down
    fs::resize_file(huge, 54 + 60'000ull * 10'001);
    EXPECT_EQ(get(info(huge), "height"), 10001);
    EXPECT_EQ(message(JSONValue::object({{"source", huge}, {"destination", "huge.png"}})),
              "~/work/huge.bmp is 20000×10001 pixels; images above 200000000 pixels are not "
              "supported");
}

std::uint32_t crc32(std::string_view bytes) {
    std::uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes) {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

TEST_F(DocumentImageToolsTest, RefusesHugeImagesBeforeDecoding) {
    // A small PNG whose header claims 20000 by 20000 pixels: a decompression
    // bomb in miniature. Its information is read; converting it is refused.
    auto png = contents(image("bomb.png", {.width = 8, .height = 8}));
    auto put32 = [&](std::size_t at, std::uint32_t value) {
        for (int index = 0; index < 4; ++index)
            png[at + index] = static_cast<char>(value >> (24 - 8 * index));
    };
    put32(16, 20000);
    put32(20, 20000);
    put32(29, crc32(std::string_view(png).substr(12, 17)));
    std::ofstream(work("bomb.png"), std::ios::binary | std::ios::trunc) << png;
    EXPECT_EQ(get(info(work("bomb.png")), "width"), 20000);
    EXPECT_EQ(message(JSONValue::object({{"source", "bomb.png"}, {"destination", "b.jpg"}})),
              "~/work/bomb.png is 20000×20000 pixels; images above 200000000 pixels are not "
              "supported");
    EXPECT_FALSE(fs::exists(work("b.jpg")));
}

} // namespace
} // namespace tarq::tools::test
