#include "desktop/MacPermissions.h"

#include "desktop/DesktopTexts.h"
#include "platform/AccessibilityBus.h"
#include "platform/DesktopEntry.h"
#include "platform/DesktopSessionProbes.h"

#include <unistd.h>

#include <filesystem>

namespace tarq::desktop {

namespace {

constexpr const char* entryFile = "tarqapp.automation.desktop";

bool stagedBesideExecutable() {
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error)
        return false;
    for (auto folder = executable.parent_path(); folder.has_relative_path();
         folder = folder.parent_path()) {
        if (std::filesystem::exists(folder / "share/applications" / entryFile, error))
            return true;
    }
    return false;
}

bool inApplicationFolders() {
    std::error_code error;
    for (const auto& folder : platform::applicationFolders()) {
        if (std::filesystem::exists(std::filesystem::path(folder) / entryFile, error))
            return true;
    }
    return false;
}

} // namespace

PermissionProbes PermissionProbes::system() {
    return {
        [] { return platform::accessibilityBusStatus(); },
        [] { return platform::enableAccessibility(); },
        [] { return platform::isX11Session(); },
        [] { return platform::isConfined(); },
        [](std::chrono::milliseconds wait) { return platform::notificationServerAnswers(wait); },
        [] { return inApplicationFolders() || stagedBesideExecutable(); },
    };
}

MacPermissions::MacPermissions(PermissionProbes probes) : m_probes(std::move(probes)) {}

bool MacPermissions::hasAppBundle() const {
    return m_probes.hasAppBundle();
}

PermissionStatus MacPermissions::status(MacPermission permission) const {
    switch (permission) {
    case MacPermission::accessibility:
        return m_probes.accessibilityBus().enabled ? PermissionStatus::granted
                                                   : PermissionStatus::denied;
    case MacPermission::screenRecording:
        return m_probes.isX11Session() ? PermissionStatus::granted : PermissionStatus::unknown;
    case MacPermission::appleEvents:
        return PermissionStatus::unknown;
    case MacPermission::fullDiskAccess:
        return m_probes.isConfined() ? PermissionStatus::unknown : PermissionStatus::granted;
    case MacPermission::notifications:
        return m_probes.notificationServerAnswers(notificationWait) ? PermissionStatus::granted
                                                                    : PermissionStatus::unknown;
    }
    std::unreachable();
}

std::map<MacPermission, PermissionStatus> MacPermissions::snapshot() const {
    std::map<MacPermission, PermissionStatus> statuses;
    for (const auto permission :
         {MacPermission::accessibility, MacPermission::screenRecording, MacPermission::appleEvents,
          MacPermission::fullDiskAccess, MacPermission::notifications})
        statuses[permission] = status(permission);
    return statuses;
}

PermissionStatus MacPermissions::request(MacPermission permission) const {
    if (permission == MacPermission::accessibility)
        return m_probes.enableAccessibility() ? PermissionStatus::granted : PermissionStatus::denied;
    return status(permission);
}

PermissionStatus MacPermissions::automationStatus(std::string_view) const {
    return PermissionStatus::unknown;
}

PermissionStatus MacPermissions::requestAutomation(std::string_view) const {
    return PermissionStatus::unknown;
}

std::string MacPermissions::settingsURL(MacPermission permission) {
    return "tarq-settings:" + std::string(enumName(permission));
}

std::string MacPermissions::howToEnable(MacPermission permission) {
    const std::string place = permissionSettingsPlace(permission);
    switch (permission) {
    case MacPermission::accessibility:
        return "Open " + place + " and enable TARQ OS Automation.";
    case MacPermission::screenRecording:
        return "Open " + place + " and enable TARQ OS Automation, then relaunch it.";
    case MacPermission::appleEvents:
        return "Open " + place + " and enable the target application under TARQ OS Automation.";
    case MacPermission::fullDiskAccess:
        return "Open " + place + " and enable TARQ OS Automation.";
    case MacPermission::notifications:
        return "Open " + place + " › TARQ OS Automation and allow notifications.";
    }
    std::unreachable();
}

} // namespace tarq::desktop
