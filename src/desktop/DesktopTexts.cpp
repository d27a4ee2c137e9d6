#include "desktop/DesktopTexts.h"

#include "platform/DesktopSessionProbes.h"
#include "platform/SystemSettings.h"

#include <mutex>

namespace tarq::desktop {

namespace {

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

std::string permissionSettingsPlace(DesktopPermission permission) {
    PermissionSettingsNamer namer;
    {
        std::lock_guard lock(slot().mutex);
        namer = slot().namer;
    }
    return namer ? namer(permission) : platform::SystemSettings::place(permission);
}

std::string DesktopTexts::accessibilityRequest() {
    return "Open Permissions › Accessibility in TARQ OS Automation and choose Request; it turns the "
           "desktop's accessibility support on at once.";
}

std::string DesktopTexts::accessibilityRequestHere() {
    return "Choose Request; it turns the desktop's accessibility support on at once.";
}

std::string DesktopTexts::accessibilityNotEnabled() {
    return "Accessibility access is not enabled for this app. " + accessibilityRequest();
}

} // namespace tarq::desktop

namespace tarq::desktop {

std::string DesktopTexts::needsX11Session(std::string_view what) {
    return std::string(what) + " needs an X11 desktop session; " +
           (platform::isWaylandSession() ? "this is a Wayland session." : "no display is available.");
}

} // namespace tarq::desktop
