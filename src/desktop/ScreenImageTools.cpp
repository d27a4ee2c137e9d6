#include "desktop/ScreenImageTools.h"

#include "desktop/AutomationTool.h"
#include "desktop/ImageIOHelper.h"

#include "platform/TextRecognizer.h"

#include "core/Cancellation.h"
#include "core/NumberText.h"
#include "core/Redactor.h"
#include "core/ToolError.h"
#include "core/Unicode.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tarq::desktop {

namespace {

double roundHalfAway(double value) { return std::round(value); }

} // namespace

ScreenOCRTool::ScreenOCRTool(const PathResolver& paths) : m_paths(paths) {
    m_manifest =
        AutomationManifest{
            .identifier = "screen.ocr",
            .name = "Recognise text in an image",
            .summary = "Recognises text in an image file (PNG, JPEG, TIFF, WebP …) on this computer "
                       "with Tesseract and returns text blocks with confidence and bounding boxes "
                       "(top-left origin, normalised and in pixels).",
            .family = "screen",
            .input = {{"path", JSONSchema::string("Image file.")},
                      {"languages", JSONSchema::array(
                                        JSONSchema::string(),
                                        "Preferred recognition languages, for example [\"en-US\", "
                                        "\"fr-FR\"] (default: automatic).")},
                      {"fast", JSONSchema::boolean("Use the fast recogniser instead of the "
                                                   "accurate one (default false).")},
                      {"maxBlocks",
                       JSONSchema::integer("Maximum text blocks returned (default 400).", 1, 5000)}},
            .inputRequired = {"path"},
            .output = {{"text", JSONSchema::string()},
                       {"blocks", JSONSchema::array(JSONSchema::object(
                                      {{"text", JSONSchema::string()},
                                       {"confidence", JSONSchema::number()},
                                       {"normalized", JSONSchema::any()},
                                       {"pixels", JSONSchema::any()}},
                                      {"text", "confidence", "normalized", "pixels"}, true))},
                       {"imageWidth", JSONSchema::integer()},
                       {"imageHeight", JSONSchema::integer()}},
            .outputRequired = {"text", "blocks", "imageWidth", "imageHeight"},
            .sideEffect = SideEffect::read,
            .tier = ApprovalTier::readOnly,
            .timeoutSeconds = 120,
            .idempotent = true,
            .outputIsUntrusted = true,
            .examples = {JSONValue::object({{"path", "artifacts/screenshot.png"}})},
        }
            .build();
}

ToolRequirements ScreenOCRTool::requirements(const ToolInput& input,
                                             const ToolExecutionContext& context) const {
    const std::string path = m_paths.canonical(input.string("path"), context.workingDirectory);
    return {{Capability::FileRead{path}}, ApprovalTier::readOnly,
            "Recognise the text in " + m_paths.display(path)};
}

ToolResult ScreenOCRTool::execute(const ToolInput& input, const ToolExecutionContext& context) const {
    const std::string path = m_paths.canonical(input.string("path"), context.workingDirectory);
    const auto languages = input.strings("languages");
    const bool fast = input.boolean("fast", false);
    const auto maxBlocks = static_cast<std::size_t>(std::max<std::int64_t>(1, input.integer("maxBlocks", 400)));
    const platform::RGBAImage image = ImageIOHelper::load(path);
    std::vector<platform::RecognizedLine> lines;
    try {
        lines = platform::TextRecognizer::recognize(image, languages, fast);
    } catch (const platform::TextRecognitionError& error) {
        throw ToolError::internalError(std::string("Text recognition failed: ") + error.what());
    }
    throwIfStopped(context);
    const double width = image.width, height = image.height;
    JSONValue::Array blocks;
    std::string joined;
    for (std::size_t i = 0; i < lines.size() && i < maxBlocks; ++i) {
        const auto& line = lines[i];
        const Rect normalized{line.x / width, line.y / height, line.width / width, line.height / height};
        blocks.push_back(JSONValue::object(
            {{"text", line.text},
             {"confidence", roundHalfAway(line.confidence * 1000) / 1000},
             {"normalized", rectJSON(normalized)},
             {"pixels", rectJSON({roundHalfAway(normalized.x * width), roundHalfAway(normalized.y * height),
                                  roundHalfAway(normalized.width * width),
                                  roundHalfAway(normalized.height * height)})}}));
        joined += (i ? "\n" : "") + line.text;
    }
    const TruncatedText text = truncated(joined, 150'000);
    ToolResult result;
    result.status = ToolStatus::succeeded;
    result.output = JSONValue::object({{"text", text.text},
                                       {"blocks", JSONValue(std::move(blocks))},
                                       {"imageWidth", image.width},
                                       {"imageHeight", image.height},
                                       {"blockCount", static_cast<std::int64_t>(lines.size())}});
    result.summary = "Recognised " +
                     counted(static_cast<std::int64_t>(lines.size()), "text block", "text blocks") +
                     " in " + m_paths.display(path);
    result.truncated = lines.size() > maxBlocks || text.truncated;
    result.untrusted = true;
    return result;
}

ImageDifference compareImages(const platform::RGBAImage& before, platform::RGBAImage& after,
                              int tolerance, bool tint, std::stop_token stop) {
    ImageDifference difference;
    difference.minX = after.width;
    difference.minY = after.height;
    const std::uint8_t* a = before.pixels.data();
    std::uint8_t* b = after.pixels.data();
    for (std::int32_t y = 0; y < after.height; ++y) {
        if (y % 256 == 0 && stop.stop_requested())
            throw CancellationError();
        for (std::int32_t x = 0; x < after.width; ++x, a += 4, b += 4) {
            const int largest = std::max(std::max(std::abs(a[0] - b[0]), std::abs(a[1] - b[1])),
                                         std::max(std::abs(a[2] - b[2]), std::abs(a[3] - b[3])));
            if (largest <= tolerance)
                continue;
            ++difference.changedPixels;
            difference.minX = std::min(difference.minX, x);
            difference.maxX = std::max(difference.maxX, x);
            difference.minY = std::min(difference.minY, y);
            difference.maxY = std::max(difference.maxY, y);
            if (tint) {
                b[0] = static_cast<std::uint8_t>((b[0] >> 1) | 0x80);
                b[1] >>= 1;
                b[2] >>= 1;
                b[3] = 255;
            }
        }
    }
    return difference;
}

ScreenCompareTool::ScreenCompareTool(const PathResolver& paths) : m_paths(paths) {
    m_manifest =
        AutomationManifest{
            .identifier = "screen.compare",
            .name = "Compare two images",
            .summary = "Compares two image files of the same pixel size and returns the ratio of "
                       "changed pixels and the bounding box of the difference; can write an "
                       "annotated PNG showing what changed.",
            .family = "screen",
            .input = {{"before", JSONSchema::string("First image file.")},
                      {"after", JSONSchema::string("Second image file.")},
                      {"tolerance", JSONSchema::integer("Per-channel difference (0\u2013255) below "
                                                        "which a pixel counts as unchanged "
                                                        "(default 8).",
                                                        0, 255)},
                      {"diffPath", JSONSchema::string("Optional PNG to write: the second image "
                                                      "with changed pixels tinted red and the "
                                                      "difference outlined.")},
                      {"overwrite",
                       JSONSchema::boolean("Replace an existing file at diffPath (default false).")}},
            .inputRequired = {"before", "after"},
            .output = {{"identical", JSONSchema::boolean()},
                       {"changedPixels", JSONSchema::integer()},
                       {"totalPixels", JSONSchema::integer()},
                       {"changedRatio", JSONSchema::number()},
                       {"width", JSONSchema::integer()},
                       {"height", JSONSchema::integer()}},
            .outputRequired = {"identical", "changedPixels", "totalPixels", "changedRatio", "width",
                               "height"},
            .sideEffect = SideEffect::write,
            .tier = ApprovalTier::reversibleWrite,
            .timeoutSeconds = 120,
            .idempotent = true,
        }
            .build();
}

ScreenCompareTool::Plan ScreenCompareTool::plan(const ToolInput& input,
                                                const ToolExecutionContext& context) const {
    Plan plan;
    if (const auto diff = input.optionalString("diffPath")) {
        plan.diffPath = m_paths.canonical(*diff, context.workingDirectory);
        if (!unicode::lowercased(*plan.diffPath).ends_with(".png"))
            throw ToolError::invalidInput("diffPath must end in .png");
    }
    plan.before = m_paths.canonical(input.string("before"), context.workingDirectory);
    plan.after = m_paths.canonical(input.string("after"), context.workingDirectory);
    plan.tolerance = input.integer("tolerance", 8);
    plan.overwrite = input.boolean("overwrite", false);
    return plan;
}

ToolRequirements ScreenCompareTool::requirements(const ToolInput& input,
                                                 const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    ToolRequirements requirements{{Capability::FileRead{plan.before}, Capability::FileRead{plan.after}},
                                  ApprovalTier::readOnly,
                                  "Compare " + m_paths.display(plan.before) + " with " +
                                      m_paths.display(plan.after)};
    if (plan.diffPath) {
        requirements.capabilities.push_back(Capability::FileWrite{*plan.diffPath});
        requirements.tier = ApprovalTier::reversibleWrite;
        requirements.summary += " and write the difference to " + m_paths.display(*plan.diffPath);
    }
    return requirements;
}

namespace {

// The outline of the change: the box grown by 3 pixels on every side, stroked
// 2 pixels wide centred on its edge.
void outline(platform::RGBAImage& image, const ImageDifference& d) {
    const std::int32_t left = d.minX - 3, top = d.minY - 3;
    const std::int32_t right = d.maxX + 1 + 3, bottom = d.maxY + 1 + 3; // exclusive edges
    const auto paint = [&](std::int32_t x, std::int32_t y) {
        if (x < 0 || y < 0 || x >= image.width || y >= image.height)
            return;
        std::uint8_t* p = image.at(x, y);
        p[0] = 255;
        p[1] = 0;
        p[2] = 0;
        p[3] = 255;
    };
    for (std::int32_t x = left - 1; x <= right; ++x) {
        for (const std::int32_t y : {top - 1, top, bottom - 1, bottom})
            paint(x, y);
    }
    for (std::int32_t y = top - 1; y <= bottom; ++y) {
        for (const std::int32_t x : {left - 1, left, right - 1, right})
            paint(x, y);
    }
}

} // namespace

ToolResult ScreenCompareTool::execute(const ToolInput& input,
                                      const ToolExecutionContext& context) const {
    const Plan plan = this->plan(input, context);
    return returningTypedFailures([&] {
        const platform::RGBAImage before = ImageIOHelper::load(plan.before);
        platform::RGBAImage after = ImageIOHelper::load(plan.after);
        if (before.width != after.width || before.height != after.height)
            throw TypedFailure(
                ToolStatus::failed, "size_mismatch",
                fmt::format("The images differ in size ({}\u00D7{} and {}\u00D7{} px) and cannot be "
                            "compared pixel by pixel.",
                            before.width, before.height, after.width, after.height),
                std::nullopt, false,
                JSONValue::object(
                    {{"before", JSONValue::object({{"width", before.width}, {"height", before.height}})},
                     {"after", JSONValue::object({{"width", after.width}, {"height", after.height}})}}));
        const ImageDifference d = compareImages(before, after, static_cast<int>(plan.tolerance),
                                                plan.diffPath.has_value(), context.stop);
        const std::int64_t total = std::int64_t{after.width} * after.height;
        JSONValue output = JSONValue::object(
            {{"identical", d.changedPixels == 0},
             {"changedPixels", d.changedPixels},
             {"totalPixels", total},
             {"changedRatio", static_cast<double>(d.changedPixels) / static_cast<double>(total)},
             {"width", after.width},
             {"height", after.height},
             {"tolerance", plan.tolerance}});
        if (d.changedPixels > 0)
            output.set("boundingBox",
                       rectJSON({double(d.minX), double(d.minY), double(d.maxX - d.minX + 1),
                                 double(d.maxY - d.minY + 1)}));
        ToolResult result;
        if (plan.diffPath) {
            if (d.changedPixels > 0)
                outline(after, d);
            Artifact artifact = ImageIOHelper::writePNG(after, *plan.diffPath, plan.overwrite);
            artifact.kind = "file";
            artifact.note = "Difference image: changed pixels tinted red";
            result.artifacts.push_back(std::move(artifact));
            output.set("diffPath", *plan.diffPath);
        }
        result.status = ToolStatus::succeeded;
        result.output = std::move(output);
        result.summary = d.changedPixels > 0
                             ? fmt::format("{:.2f} % of pixels differ",
                                           double(d.changedPixels) * 100.0 / double(total))
                             : "The images are identical (tolerance " +
                                   std::to_string(plan.tolerance) + ")";
        return result;
    });
}

} // namespace tarq::desktop
