#include "platform/DesktopSessionProbes.h"

#include <gio/gio.h>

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
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address)
        return false;
    GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    if (!bus)
        return false;
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
        "org.freedesktop.Notifications", "GetServerInformation", nullptr, nullptr,
        G_DBUS_CALL_FLAGS_NONE, static_cast<gint>(timeout.count()), nullptr, nullptr);
    const bool answered = reply != nullptr;
    if (reply)
        g_variant_unref(reply);
    g_object_unref(bus);
    return answered;
}

} // namespace tarq::platform
