#pragma once

#include "desktop/AppResolver.h"
#include "desktop/ScriptRunTool.h"

#include "platform/Notifications.h"
#include "platform/Pasteboard.h"

#include "core/ToolContracts.h"

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tarq::desktop {

// The system services the desktop tools reach, given by whoever builds the
// list (the services container, or a test).
struct DesktopAutomationPorts {
    // The eight accessibility tools, in any order; the list places them by
    // identifier.
    std::vector<std::shared_ptr<const TARQTool>> accessibilityTools;
    // The desktop application's clipboard; null in the background agent,
    // where the clipboard tools answer unsupported.
    std::shared_ptr<platform::Pasteboard> pasteboard;
    // The session's notification server; notifications.post answers
    // unsupported without one.
    std::shared_ptr<platform::NotificationCenter> notifications;
    // Secure keyboard input is on (a password field has focus); screen
    // capture refuses while it is. Without it, never.
    std::function<bool()> secureInputActive;
    ScriptHosts hosts;
    // The application lookup; the system's when null. Outlives the tools.
    const AppResolver* resolver = nullptr;
};

// The list of the desktop tools in registration order: scripts and the
// dictionary, the accessibility tools, screen, system, clipboard and
// notifications.
struct DesktopAutomationTools {
    DesktopAutomationTools() = delete;

    // The 22 identifiers in order.
    static const std::vector<std::string>& identifiers();

    // The 22 tools in the order of identifiers(). Each extra never-capture id
    // is lower-cased (not trimmed) and joins the built-in list. Throws
    // std::invalid_argument when `ports` lacks an accessibility tool.
    static std::vector<std::shared_ptr<const TARQTool>>
    all(const std::set<std::string>& additionalSensitiveBundleIDs, DesktopAutomationPorts ports);
};

} // namespace tarq::desktop
