#pragma once

#include "platform/ScreenImage.h"

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <optional>
#include <stop_token>
#include <string>

namespace tarq::desktop {

// "screen.ocr": the text lines of an image file with their confidence and
// boxes (normalised and in pixels, origin top left). Callable from any thread.
class ScreenOCRTool : public TARQTool {
public:
    explicit ScreenOCRTool(const PathResolver& paths = PathResolver::shared());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

// The result of comparing two images of one size.
struct ImageDifference {
    std::int64_t changedPixels = 0;
    // Smallest and largest changed column and row, when a pixel changed.
    std::int32_t minX = 0, minY = 0, maxX = -1, maxY = -1;
};

// Compares `before` and `after` (same size) in one pass: a pixel changed when
// a channel differs by more than `tolerance`. With `tint`, changed pixels of
// `after` are tinted red in place. Throws CancellationError when `stop` is
// requested, checked every 256 rows.
ImageDifference compareImages(const platform::RGBAImage& before, platform::RGBAImage& after,
                              int tolerance, bool tint, std::stop_token stop);

// "screen.compare": two images of one size, pixel by pixel; optionally the
// second written with the change tinted red and outlined.
class ScreenCompareTool : public TARQTool {
public:
    struct Plan {
        std::string before;
        std::string after;
        std::optional<std::string> diffPath;
        std::int64_t tolerance = 8;
        bool overwrite = false;
    };

    explicit ScreenCompareTool(const PathResolver& paths = PathResolver::shared());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;
    Plan plan(const ToolInput& input, const ToolExecutionContext& context) const;

private:
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
