#include "desktop/DesktopPermissions.h"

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

DesktopPermissions::DesktopPermissions(PermissionProbes probes) : m_probes(std::move(probes)) {}

bool DesktopPermissions::hasAppBundle() const {
    return m_probes.hasAppBundle();
}

PermissionStatus DesktopPermissions::status(DesktopPermission permission) const {
    switch (permission) {
    case DesktopPermission::accessibility:
        return m_probes.accessibilityBus().enabled ? PermissionStatus::granted
                                                   : PermissionStatus::denied;
    case DesktopPermission::screenRecording:
        return m_probes.isX11Session() ? PermissionStatus::granted : PermissionStatus::unknown;
    case DesktopPermission::appleEvents:
        return PermissionStatus::unknown;
    case DesktopPermission::fullDiskAccess:
        return m_probes.isConfined() ? PermissionStatus::unknown : PermissionStatus::granted;
    case DesktopPermission::notifications:
        return m_probes.notificationServerAnswers(notificationWait) ? PermissionStatus::granted
                                                                    : PermissionStatus::unknown;
    }
    std::unreachable();
}

std::map<DesktopPermission, PermissionStatus> DesktopPermissions::snapshot() const {
    std::map<DesktopPermission, PermissionStatus> statuses;
    for (const auto permission :
         {DesktopPermission::accessibility, DesktopPermission::screenRecording, DesktopPermission::appleEvents,
          DesktopPermission::fullDiskAccess, DesktopPermission::notifications})
        statuses[permission] = status(permission);
    return statuses;
}

PermissionStatus DesktopPermissions::request(DesktopPermission permission) const {
    if (permission == DesktopPermission::accessibility)
        return m_probes.enableAccessibility() ? PermissionStatus::granted : PermissionStatus::denied;
    return status(permission);
}

PermissionStatus DesktopPermissions::automationStatus(std::string_view) const {
    return PermissionStatus::unknown;
}

PermissionStatus DesktopPermissions::requestAutomation(std::string_view) const {
    return PermissionStatus::unknown;
}

std::string DesktopPermissions::settingsURL(DesktopPermission permission) {
    return "tarq-settings:" + std::string(enumName(permission));
}

std::string DesktopPermissions::howToEnable(DesktopPermission permission) {
    const std::string place = permissionSettingsPlace(permission);
    switch (permission) {
    case DesktopPermission::accessibility:
        return DesktopTexts::accessibilityRequest();
    case DesktopPermission::screenRecording:
        return "Sign out, choose an X11 session in " + place +
               ", then start TARQ OS Automation again.";
    case DesktopPermission::appleEvents:
        return "There is nothing to turn on: the script tools have no runner on Linux, and TARQ OS "
               "Automation reaches other apps through accessibility (AT-SPI).";
    case DesktopPermission::fullDiskAccess:
        return "Open " + place + " and enable TARQ OS Automation.";
    case DesktopPermission::notifications:
        return "Open " + place + " › TARQ OS Automation and allow notifications.";
    }
    std::unreachable();
}

} // namespace tarq::desktop
