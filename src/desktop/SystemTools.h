#pragma once

#include "desktop/AppResolver.h"

#include "platform/X11Desktop.h"

#include "core/ToolContracts.h"

#include <functional>
#include <memory>

namespace tarq::desktop {

// Opens the X11 session's desktop (null without one); tests give their own.
using DesktopOpener = std::function<std::unique_ptr<platform::X11Desktop>()>;
DesktopOpener sessionDesktop();

// "system.apps": the running applications. An application is regular when its
// desktop entry is shown in menus (not NoDisplay) and it has a mapped normal
// window; others are listed only with "includeBackground". Active is the
// owner of the X11 active window; hidden, an application whose windows are
// all minimised.
class SystemAppsTool : public TARQTool {
public:
    explicit SystemAppsTool(const AppResolver& resolver = AppResolver::system(),
                            DesktopOpener desktop = sessionDesktop());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    const AppResolver& m_resolver;
    DesktopOpener m_desktop;
    ToolManifest m_manifest;
};

// "system.frontmost": the application of the X11 active window and that
// window's title (from the window list).
class SystemFrontmostTool : public TARQTool {
public:
    explicit SystemFrontmostTool(const AppResolver& resolver = AppResolver::system(),
                                 DesktopOpener desktop = sessionDesktop());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    const AppResolver& m_resolver;
    DesktopOpener m_desktop;
    ToolManifest m_manifest;
};

// "system.windows": the managed windows front to back with owner, bounds,
// layer and display, and the displays. Empty with its note without an X11
// session.
class SystemWindowsTool : public TARQTool {
public:
    explicit SystemWindowsTool(const AppResolver& resolver = AppResolver::system(),
                               DesktopOpener desktop = sessionDesktop());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    const AppResolver& m_resolver;
    DesktopOpener m_desktop;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
