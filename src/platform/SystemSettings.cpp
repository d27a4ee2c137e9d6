#include "platform/SystemSettings.h"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <thread>

extern char** environ;

namespace tarq::platform {

namespace {

constexpr std::string_view scheme = "tarq-settings:";

std::optional<DesktopPermission> permissionOf(const std::string& link) {
    if (!link.starts_with(scheme))
        return std::nullopt;
    const std::string_view name = std::string_view(link).substr(scheme.size());
    for (const auto permission :
         {DesktopPermission::accessibility, DesktopPermission::screenRecording, DesktopPermission::appleEvents,
          DesktopPermission::fullDiskAccess, DesktopPermission::notifications}) {
        if (enumName(permission) == name)
            return permission;
    }
    return std::nullopt;
}

} // namespace

SystemSettings::Desktop SystemSettings::currentDesktop() {
    const char* value = std::getenv("XDG_CURRENT_DESKTOP");
    const std::string_view desktops = value ? value : "";
    if (desktops.find("KDE") != std::string_view::npos)
        return Desktop::kde;
    if (desktops.find("GNOME") != std::string_view::npos)
        return Desktop::gnome;
    return Desktop::other;
}

std::string SystemSettings::place(DesktopPermission permission, Desktop desktop) {
    // Screen capture is decided by the kind of session, chosen when signing in;
    // no settings panel of any desktop turns it on.
    if (permission == DesktopPermission::screenRecording) {
        switch (desktop) {
        case Desktop::gnome:
            return "the login screen's session menu (“GNOME on Xorg”)";
        case Desktop::kde:
            return "the login screen's session menu (“Plasma (X11)”)";
        case Desktop::other:
            return "the login screen's session menu";
        }
        std::unreachable();
    }
    if (desktop == Desktop::other)
        return "your desktop's settings";
    const bool kde = desktop == Desktop::kde;
    const std::string settings = kde ? "System Settings" : "Settings";
    switch (permission) {
    case DesktopPermission::accessibility:
        return settings + " › Accessibility";
    case DesktopPermission::screenRecording:
        break;
    // Nothing asks about scripting on Linux; the nearest place that keeps an
    // application's access is the sandbox permissions of installed apps.
    case DesktopPermission::appleEvents:
    case DesktopPermission::fullDiskAccess:
        return kde ? settings + " › Flatpak Permissions" : settings + " › Apps";
    case DesktopPermission::notifications:
        return settings + " › Notifications";
    }
    std::unreachable();
}

std::optional<std::vector<std::string>> SystemSettings::panelCommand(const std::string& link,
                                                                     Desktop desktop) {
    const auto permission = permissionOf(link);
    if (!permission || desktop == Desktop::other)
        return std::nullopt;
    if (desktop == Desktop::gnome) {
        switch (*permission) {
        case DesktopPermission::accessibility:
            return std::vector<std::string>{"gnome-control-center", "universal-access"};
        case DesktopPermission::screenRecording:
        case DesktopPermission::appleEvents:
            return std::nullopt;
        case DesktopPermission::fullDiskAccess:
            return std::vector<std::string>{"gnome-control-center", "applications"};
        case DesktopPermission::notifications:
            return std::vector<std::string>{"gnome-control-center", "notifications"};
        }
        std::unreachable();
    }
    switch (*permission) {
    case DesktopPermission::accessibility:
        return std::vector<std::string>{"systemsettings", "kcm_access"};
    case DesktopPermission::screenRecording:
    case DesktopPermission::appleEvents:
        return std::nullopt;
    case DesktopPermission::fullDiskAccess:
        return std::vector<std::string>{"systemsettings", "kcm_flatpak"};
    case DesktopPermission::notifications:
        return std::vector<std::string>{"systemsettings", "kcm_notifications"};
    }
    std::unreachable();
}

bool SystemSettings::open(const std::string& link) {
    const auto command = panelCommand(link);
    if (!command)
        return false;
    std::vector<char*> argv;
    for (const auto& word : *command)
        argv.push_back(const_cast<char*>(word.c_str()));
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    pid_t pid = 0;
    const int error = ::posix_spawnp(&pid, argv[0], nullptr, &attributes, argv.data(), environ);
    posix_spawnattr_destroy(&attributes);
    if (error != 0)
        return false;
    // The panel outlives us; reap it on a thread of its own so it leaves no zombie.
    std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
    return true;
}

} // namespace tarq::platform
