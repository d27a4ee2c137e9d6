#pragma once

#include "desktop/AppResolver.h"
#include "desktop/AutomationSupport.h"

#include "platform/ScreenImage.h"
#include "platform/X11Desktop.h"

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::desktop {

// What the capture needs of the system, each replaceable in tests.
struct ScreenCapturePorts {
    // True while a password field holds the keyboard (secure input); no
    // capture is made or kept then.
    std::function<bool()> secureInputActive;
    // The X11 session's desktop; null without one.
    std::function<std::unique_ptr<platform::X11Desktop>()> openDesktop;
};

// "screen.capture": a PNG of one display, of an application's frontmost
// window or of a region, cut from one image of the X11 root window. Every
// window of a never-capture application is blacked out whole (with its
// decoration) in every scope, and nothing is captured when the window list
// cannot be read or while secure input is active. Callable from any thread.
class ScreenCaptureTool : public TARQTool {
public:
    struct Plan {
        std::string scope;
        std::int64_t displayIndex = 0;
        std::optional<std::string> bundleID;
        std::optional<Rect> region;
        std::string path;
        bool overwrite = false;
        std::string capabilityScope;
    };

    // The built-in never-capture list, lower case: application ids, and the
    // WM_CLASS names of password managers, keyring managers and password prompts.
    static const std::set<std::string>& defaultSensitiveBundleIDs();

    explicit ScreenCaptureTool(const std::set<std::string>& additionalSensitiveBundleIDs = {},
                               ScreenCapturePorts ports = {},
                               const AppResolver& resolver = AppResolver::system(),
                               const PathResolver& paths = PathResolver::shared());

    const std::set<std::string>& sensitiveBundleIDs() const { return m_sensitive; }

    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    Plan plan(const ToolInput& input, const ToolExecutionContext& context) const;

    // The windows to black out: those whose process is an instance of a
    // never-capture application, or whose WM_CLASS names one.
    std::vector<platform::X11Window>
    sensitiveWindows(const std::vector<platform::X11Window>& windows,
                     const std::vector<RunningApplication>& running) const;

private:
    std::set<std::string> m_sensitive;
    ScreenCapturePorts m_ports;
    const AppResolver& m_resolver;
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
