#include "desktop/ScreenImageTools.h"

#include "desktop/ImageIOHelper.h"

#include "core/Cancellation.h"
#include "core/ToolError.h"
#include "tests/support/TempDir.h"

#include <gtest/gtest.h>
#include <vips/vips.h>

#include <filesystem>

namespace tarq::desktop {
namespace {

platform::RGBAImage solid(std::int32_t width, std::int32_t height, std::uint8_t value = 100) {
    platform::RGBAImage image{width, height, {}};
    image.pixels.assign(std::size_t(width) * height * 4, value);
    for (std::size_t i = 3; i < image.pixels.size(); i += 4)
        image.pixels[i] = 255;
    return image;
}

struct ScreenCompareToolTest : ::testing::Test {
    tarq::test::TempDir folder;
    ScreenCompareTool tool;
    ToolExecutionContext context;
    ScreenCompareToolTest() { context.workingDirectory = folder.path().string(); }

    std::string write(const std::string& name, const platform::RGBAImage& image) {
        const auto path = (folder / name).string();
        ImageIOHelper::writePNG(image, path, true);
        return path;
    }
    ToolResult compare(JSONValue arguments) {
        return tool.execute({std::move(arguments), false, {}}, context);
    }
};

TEST_F(ScreenCompareToolTest, CountsChangedPixelsWithTheTolerance) {
    write("a.png", solid(40, 30));
    auto result = compare(JSONValue::object({{"before", "a.png"}, {"after", "a.png"}}));
    EXPECT_EQ(*result.output.find("identical"), JSONValue(true));
    EXPECT_EQ(result.output.find("boundingBox"), nullptr);
    EXPECT_EQ(result.summary, "The images are identical (tolerance 8)");

    auto changed = solid(40, 30);
    changed.at(10, 20)[3] = 255 - 9; // alpha counts too
    changed.at(11, 20)[0] = 100 + 8; // at the tolerance: unchanged
    write("b.png", changed);
    result = compare(JSONValue::object({{"before", "a.png"}, {"after", "b.png"}, {"diffPath", "d.PNG"}}));
    EXPECT_EQ(*result.output.find("changedPixels"), JSONValue(1));
    EXPECT_EQ(*result.output.find("boundingBox"),
              JSONValue::object({{"x", 10.0}, {"y", 20.0}, {"width", 1.0}, {"height", 1.0}}));
    EXPECT_EQ(result.summary, "0.08 % of pixels differ");
    ASSERT_EQ(result.artifacts.size(), 1u);
    EXPECT_EQ(result.artifacts[0].kind, "file");
    const auto diff = ImageIOHelper::load((folder / "d.PNG").string());
    EXPECT_EQ(diff.at(10, 20)[0], (100 >> 1) | 0x80); // tinted
    EXPECT_EQ(diff.at(6, 16)[0], 255);                // the outline, 3 px out
    EXPECT_EQ(diff.at(6, 16)[1], 0);
    EXPECT_EQ(diff.at(0, 0)[0], 100); // untouched far away

    result = compare(JSONValue::object({{"before", "a.png"}, {"after", "b.png"}, {"tolerance", 0}}));
    EXPECT_EQ(*result.output.find("changedPixels"), JSONValue(2));
    EXPECT_TRUE(result.artifacts.empty());
}

TEST_F(ScreenCompareToolTest, RefusesWhatItCannotCompare) {
    write("wide.png", solid(100, 50));
    write("tall.png", solid(50, 100));
    auto result = compare(JSONValue::object({{"before", "wide.png"}, {"after", "tall.png"}}));
    EXPECT_EQ(result.status, ToolStatus::failed);
    EXPECT_EQ(result.failure->code, "size_mismatch");
    EXPECT_EQ(result.failure->message, "The images differ in size (100\u00D750 and 50\u00D7100 px) "
                                       "and cannot be compared pixel by pixel.");
    EXPECT_EQ(*result.output.findAtPath("after.height"), JSONValue(100));

    const auto message = [&](JSONValue arguments) {
        try {
            compare(std::move(arguments));
        } catch (const std::exception& error) {
            return std::string(error.what());
        }
        return std::string("succeeded");
    };
    folder.write("text.png", "not an image");
    EXPECT_EQ(message(JSONValue::object({{"before", "x"}, {"after", "y"}, {"diffPath", "d.jpg"}})),
              "diffPath must end in .png");
    EXPECT_EQ(message(JSONValue::object({{"before", "none.png"}, {"after", "wide.png"}})),
              "No file at " + (folder / "none.png").string());
    EXPECT_EQ(message(JSONValue::object({{"before", "text.png"}, {"after", "wide.png"}})),
              (folder / "text.png").string() + " is not an image this computer can decode");
    EXPECT_EQ(message(JSONValue::object(
                  {{"before", "wide.png"}, {"after", "wide.png"}, {"diffPath", "wide.png"}})),
              (folder / "wide.png").string() + " already exists");

    std::stop_source stop;
    stop.request_stop();
    auto a = solid(4, 4), b = solid(4, 4);
    EXPECT_THROW(compareImages(a, b, 0, false, stop.get_token()), CancellationError);
}

TEST(ScreenOCRToolTest, ReadsRenderedLines) {
    tarq::test::TempDir folder;
    VIPS_INIT("test");
    VipsImage* text = nullptr;
    ASSERT_EQ(vips_text(&text, "HELLO\nWORLD", "dpi", 300, "font", "DejaVu Sans 24", nullptr), 0);
    VipsImage* inverted = nullptr;
    ASSERT_EQ(vips_invert(text, &inverted, nullptr), 0);
    VipsImage* framed = nullptr;
    ASSERT_EQ(vips_embed(inverted, &framed, 40, 40, vips_image_get_width(inverted) + 80,
                         vips_image_get_height(inverted) + 80, "extend", VIPS_EXTEND_WHITE, nullptr),
              0);
    const auto path = (folder / "page.png").string();
    ASSERT_EQ(vips_pngsave(framed, path.c_str(), nullptr), 0);
    g_object_unref(text);
    g_object_unref(inverted);
    g_object_unref(framed);

    ScreenOCRTool tool;
    ToolExecutionContext context;
    context.workingDirectory = folder.path().string();
    const auto result = tool.execute(
        {JSONValue::object({{"path", "page.png"}, {"languages", JSONValue::array({"en-US", "xx"})}}),
         false, {}},
        context);
    EXPECT_EQ(*result.output.find("text"), JSONValue("HELLO\nWORLD"));
    EXPECT_EQ(*result.output.find("blockCount"), JSONValue(2));
    const JSONValue& first = (*result.output.find("blocks")->asArray())[0];
    EXPECT_GT(*first.find("confidence")->doubleValue(), 0.5);
    EXPECT_LE(*first.find("confidence")->doubleValue(), 1.0);
    const double x = *first.findAtPath("pixels.x")->doubleValue();
    EXPECT_NEAR(x, 40, 10);
    EXPECT_NEAR(*first.findAtPath("normalized.x")->doubleValue() *
                    *result.output.find("imageWidth")->intValue(),
                x, 1);
    EXPECT_TRUE(result.untrusted);

    const auto capped = tool.execute(
        {JSONValue::object({{"path", "page.png"}, {"maxBlocks", 1}, {"fast", true}}), false, {}},
        context);
    EXPECT_EQ(capped.output.find("blocks")->asArray()->size(), 1u);
    EXPECT_TRUE(capped.truncated);
    EXPECT_EQ(capped.summary, "Recognised 2 text blocks in " + (folder / "page.png").string());
}

} // namespace
} // namespace tarq::desktop
