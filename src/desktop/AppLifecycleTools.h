#pragma once

#include "desktop/AppResolver.h"
#include "desktop/SystemTools.h"

#include "core/PathResolver.h"
#include "core/ToolContracts.h"

#include <string>
#include <utility>

namespace tarq::desktop {

// "system.launchApp": starts an application from its installed desktop entry
// through GIO (or brings its window forward when it runs) and waits until a
// mapped window of the started process or one of its descendants appears. By
// path, only the installed entry of its own id is taken: any other .desktop
// file is refused, since its Exec line is arbitrary code.
class SystemLaunchAppTool : public TARQTool {
public:
    explicit SystemLaunchAppTool(const AppResolver& resolver = AppResolver::system(),
                                 DesktopOpener desktop = sessionDesktop(),
                                 const PathResolver& paths = PathResolver::shared());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

    // The application id and its entry file.
    std::pair<std::string, std::string> target(const ToolInput& input,
                                               const ToolExecutionContext& context) const;

private:
    const AppResolver& m_resolver;
    DesktopOpener m_desktop;
    const PathResolver& m_paths;
    ToolManifest m_manifest;
};

// "system.quitApp": asks every instance to quit the polite way (a close
// request to each of its windows; SIGTERM only to an instance without
// windows) and waits; never forces.
class SystemQuitAppTool : public TARQTool {
public:
    // This application's own id, which the tool refuses to quit.
    static constexpr const char* ownBundleID = "tarqapp.automation";

    explicit SystemQuitAppTool(const AppResolver& resolver = AppResolver::system(),
                               DesktopOpener desktop = sessionDesktop());
    const ToolManifest& manifest() const override { return m_manifest; }
    ToolRequirements requirements(const ToolInput& input,
                                  const ToolExecutionContext& context) const override;
    ToolResult execute(const ToolInput& input, const ToolExecutionContext& context) const override;

private:
    std::string validated(const ToolInput& input) const;

    const AppResolver& m_resolver;
    DesktopOpener m_desktop;
    ToolManifest m_manifest;
};

} // namespace tarq::desktop
