#pragma once

#include "core/Permissions.h"

#include <functional>
#include <string>
#include <string_view>

namespace tarq::desktop {

// The place in the desktop's settings where a permission is turned on, as the
// platform names it ("Settings › Accessibility" on GNOME). Until a namer is
// set, the GNOME names.
using PermissionSettingsNamer = std::function<std::string(DesktopPermission)>;
void setPermissionSettingsNamer(PermissionSettingsNamer namer);
std::string permissionSettingsPlace(DesktopPermission permission);

// The texts of the desktop support that name the platform, in one place.
struct DesktopTexts {
    // Where accessibility is granted: no desktop keeps a switch for one
    // application, and the application's own Request turns the desktop's
    // support on at once.
    static std::string accessibilityRequest();
    // The same, said on the Permissions screen itself, beside its Request button.
    static std::string accessibilityRequestHere();
    // "Accessibility access is not enabled for this app. " and the request.
    static std::string accessibilityNotEnabled();
    // "<what> needs an X11 desktop session; this is a Wayland session." (or
    // "…; no display is available." without any session), for the tools that
    // need X11 windows.
    static std::string needsX11Session(std::string_view what);
};

} // namespace tarq::desktop
