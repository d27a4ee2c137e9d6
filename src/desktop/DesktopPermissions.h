#pragma once

#include "platform/AccessibilityBus.h"

#include "core/Coding.h"
#include "core/Permissions.h"

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace tarq::desktop {

enum class PermissionStatus { granted, denied, notDetermined, unknown };
TARQ_ENUM(PermissionStatus, granted, denied, notDetermined, unknown);

// The questions the probes ask of the system; each defaults to the real probe.
struct PermissionProbes {
    std::function<platform::AccessibilityBusStatus()> accessibilityBus;
    std::function<bool()> enableAccessibility;    // sets it; true when on afterwards
    std::function<bool()> isX11Session;
    std::function<bool()> isConfined;
    std::function<bool(std::chrono::milliseconds)> notificationServerAnswers;
    std::function<bool()> hasAppBundle;

    // The probes of this system.
    static PermissionProbes system();
};

// The state of the desktop permissions the tools rely on, the Linux way:
// accessibility is the accessibility bus switched on; screen recording is
// granted in an X11 session (nothing else decides it there) and unknown
// elsewhere; Automation cannot be asked on Linux; full disk access is granted
// when the process runs unconfined; notifications are granted when a
// notification server answers within 2 s. Nothing prompts, nothing throws,
// nothing is cached. Callable from any thread; status() and snapshot() may
// block up to about 4 s (two bus requests).
class DesktopPermissions {
public:
    static constexpr std::chrono::milliseconds notificationWait{2000};

    explicit DesktopPermissions(PermissionProbes probes = PermissionProbes::system());

    // The desktop entry "tarqapp.automation.desktop" is in the application
    // folders, or staged beside the executable (share/applications above it).
    bool hasAppBundle() const;
    PermissionStatus status(DesktopPermission permission) const;
    // One entry per permission.
    std::map<DesktopPermission, PermissionStatus> snapshot() const;
    // Accessibility switches the bus on; the others ask nothing and probe.
    PermissionStatus request(DesktopPermission permission) const;
    // Automation cannot be decided on Linux: unknown, for a valid identifier
    // or not.
    PermissionStatus automationStatus(std::string_view bundleID) const;
    PermissionStatus requestAutomation(std::string_view bundleID) const;

    // "tarq-settings:<permission>", opened by platform::SystemSettings::open.
    static std::string settingsURL(DesktopPermission permission);
    // One sentence naming where the permission is turned on: a place in the
    // desktop's settings, or for accessibility this application's own Request.
    static std::string howToEnable(DesktopPermission permission);

private:
    PermissionProbes m_probes;
};

} // namespace tarq::desktop
