#include "desktop/DesktopTexts.h"

#include <mutex>

namespace tarq::desktop {

namespace {

std::string gnomePlace(MacPermission permission) {
    switch (permission) {
    case MacPermission::accessibility:
        return "Settings › Accessibility";
    case MacPermission::screenRecording:
        return "Settings › Privacy & Security › Screen Sharing";
    case MacPermission::appleEvents:
        return "Settings › Apps";
    case MacPermission::fullDiskAccess:
        return "Settings › Apps";
    case MacPermission::notifications:
        return "Settings › Notifications";
    }
    std::unreachable();
}

struct NamerSlot {
    std::mutex mutex; // guards namer
    PermissionSettingsNamer namer;
};

NamerSlot& slot() {
    static NamerSlot instance;
    return instance;
}

} // namespace

void setPermissionSettingsNamer(PermissionSettingsNamer namer) {
    std::lock_guard lock(slot().mutex);
    slot().namer = std::move(namer);
}

std::string permissionSettingsPlace(MacPermission permission) {
    PermissionSettingsNamer namer;
    {
        std::lock_guard lock(slot().mutex);
        namer = slot().namer;
    }
    return namer ? namer(permission) : gnomePlace(permission);
}

std::string DesktopTexts::accessibilityNotEnabled() {
    return "Accessibility access is not enabled for this app. Open " +
           permissionSettingsPlace(MacPermission::accessibility) +
           " and enable TARQ OS Automation.";
}

} // namespace tarq::desktop
