#pragma once

#include "core/Coding.h"
#include "core/Permissions.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::platform {

// The desktop's settings: where each permission is turned on, and opening that
// panel for a "tarq-settings:<permission>" link.
class SystemSettings {
public:
    enum class Desktop { gnome, kde, other };

    // From XDG_CURRENT_DESKTOP.
    static Desktop currentDesktop();
    // The place named for people ("Settings › Accessibility" on GNOME, "System
    // Settings › Accessibility" on KDE, "your desktop's settings" elsewhere).
    // Screen capture needs an X11 session: its place is the login screen's
    // session menu on every desktop.
    static std::string place(DesktopPermission permission, Desktop desktop = currentDesktop());
    // The program and arguments that open the panel; nothing when the desktop
    // has none, for screen capture and scripting (no panel turns them on), and
    // when the link is not a "tarq-settings:" link of a permission.
    static std::optional<std::vector<std::string>> panelCommand(const std::string& link,
                                                                Desktop desktop = currentDesktop());
    // Starts the panel's program detached; false when there is none or it
    // cannot start.
    static bool open(const std::string& link);
};

} // namespace tarq::platform
