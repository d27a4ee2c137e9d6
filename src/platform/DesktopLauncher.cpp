#include "platform/DesktopLauncher.h"

#include <gio/gdesktopappinfo.h>

#include <signal.h>

#include <cerrno>
#include <fstream>
#include <memory>

namespace tarq::platform {

namespace {

void rememberPid(GDesktopAppInfo*, GPid pid, gpointer data) {
    *static_cast<std::optional<pid_t>*>(data) = static_cast<pid_t>(pid);
}

} // namespace

std::optional<pid_t> launchDesktopEntry(const std::string& path) {
    std::unique_ptr<GDesktopAppInfo, void (*)(gpointer)> info(
        g_desktop_app_info_new_from_filename(path.c_str()), g_object_unref);
    if (!info)
        throw LaunchError("the entry " + path + " cannot be read");
    std::unique_ptr<GAppLaunchContext, void (*)(gpointer)> context(g_app_launch_context_new(),
                                                                   g_object_unref);
    std::optional<pid_t> pid;
    GError* error = nullptr;
    // Without G_SPAWN_DO_NOT_REAP_CHILD GLib forks twice: the application is
    // adopted by init and never waits on us.
    const gboolean launched = g_desktop_app_info_launch_uris_as_manager(
        info.get(), nullptr, context.get(), G_SPAWN_SEARCH_PATH, nullptr, nullptr, rememberPid,
        &pid, &error);
    if (!launched) {
        const std::string message = error ? error->message : "unknown failure";
        g_clear_error(&error);
        throw LaunchError(message);
    }
    return pid;
}

bool processIsAlive(pid_t pid) {
    if (pid <= 0)
        return false;
    if (::kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    const auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size())
        return true;
    const char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

} // namespace tarq::platform
