#include "platform/DesktopSessionProbes.h"

#include "platform/SessionBus.h"

#include <gio/gio.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string_view>

namespace tarq::platform {

namespace {

bool isSet(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

std::string firstLine(const char* path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

} // namespace

bool isWaylandSession() {
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return isSet("WAYLAND_DISPLAY") || (type && std::string_view(type) == "wayland");
}

bool isX11Session() {
    return isSet("DISPLAY") && !isWaylandSession();
}

bool x11DisplayAnswers() {
    if (!isSet("DISPLAY"))
        return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool answers = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return answers;
}

bool isConfined() {
    if (isSet("FLATPAK_ID") || ::access("/.flatpak-info", F_OK) == 0)
        return true;
    for (const char* path : {"/proc/self/attr/apparmor/current", "/proc/self/attr/current"}) {
        std::string label = firstLine(path);
        while (!label.empty() && (label.back() == '\0' || label.back() == '\n'))
            label.pop_back();
        if (label.empty())
            continue;
        return label != "unconfined";
    }
    return false;
}

bool notificationServerAnswers(std::chrono::milliseconds timeout) {
    const SessionBusConnection bus = openSessionBus();
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, nullptr);
    const bool answered = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    return answered;
}

} // namespace tarq::platform
