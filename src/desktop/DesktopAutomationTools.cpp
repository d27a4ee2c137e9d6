#include "desktop/DesktopAutomationTools.h"

#include "desktop/AppLifecycleTools.h"
#include "desktop/ClipboardTools.h"
#include "desktop/NotificationTools.h"
#include "desktop/ScreenCaptureTool.h"
#include "desktop/ScreenImageTools.h"
#include "desktop/ScriptingDictionaryTool.h"
#include "desktop/SystemTools.h"

#include <map>
#include <stdexcept>

namespace tarq::desktop {

const std::vector<std::string>& DesktopAutomationTools::identifiers() {
    static const std::vector<std::string> ids{
        "applescript.run",        "jxa.run",              "applescript.dictionary",
        "accessibility.status",   "accessibility.tree",   "accessibility.find",
        "accessibility.press",    "accessibility.setValue", "accessibility.focus",
        "accessibility.typeText", "accessibility.waitFor", "screen.capture",
        "screen.ocr",             "screen.compare",       "system.apps",
        "system.frontmost",       "system.windows",       "system.launchApp",
        "system.quitApp",         "clipboard.read",       "clipboard.write",
        "notifications.post"};
    return ids;
}

std::vector<std::shared_ptr<const TARQTool>>
DesktopAutomationTools::all(const std::set<std::string>& additionalSensitiveBundleIDs,
                          DesktopAutomationPorts ports) {
    const AppResolver& resolver = ports.resolver ? *ports.resolver : AppResolver::system();
    std::map<std::string, std::shared_ptr<const TARQTool>> accessibility;
    for (auto& tool : ports.accessibilityTools)
        accessibility[tool->identifier()] = std::move(tool);
    const auto accessibilityTool = [&](const std::string& id) {
        const auto found = accessibility.find(id);
        if (found == accessibility.end())
            throw std::invalid_argument("the accessibility tool " + id + " was not given");
        return found->second;
    };
    ScreenCapturePorts capture;
    capture.secureInputActive = ports.secureInputActive;

    std::vector<std::shared_ptr<const TARQTool>> tools;
    tools.push_back(std::make_shared<ScriptRunTool>(ScriptLanguage::applescript, resolver, ports.hosts));
    tools.push_back(std::make_shared<ScriptRunTool>(ScriptLanguage::jxa, resolver, ports.hosts));
    tools.push_back(std::make_shared<ScriptingDictionaryTool>(resolver, ports.hosts));
    for (const char* id : {"accessibility.status", "accessibility.tree", "accessibility.find",
                           "accessibility.press", "accessibility.setValue", "accessibility.focus",
                           "accessibility.typeText", "accessibility.waitFor"})
        tools.push_back(accessibilityTool(id));
    tools.push_back(std::make_shared<ScreenCaptureTool>(additionalSensitiveBundleIDs, capture, resolver));
    tools.push_back(std::make_shared<ScreenOCRTool>());
    tools.push_back(std::make_shared<ScreenCompareTool>());
    tools.push_back(std::make_shared<SystemAppsTool>(resolver));
    tools.push_back(std::make_shared<SystemFrontmostTool>(resolver));
    tools.push_back(std::make_shared<SystemWindowsTool>(resolver));
    tools.push_back(std::make_shared<SystemLaunchAppTool>(resolver));
    tools.push_back(std::make_shared<SystemQuitAppTool>(resolver));
    tools.push_back(std::make_shared<ClipboardReadTool>(ports.pasteboard));
    tools.push_back(std::make_shared<ClipboardWriteTool>(ports.pasteboard));
    tools.push_back(std::make_shared<NotificationsPostTool>(ports.notifications));
    return tools;
}

} // namespace tarq::desktop
