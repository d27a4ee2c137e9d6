#include "platform/SessionBus.h"

#include <gio/gio.h>

#include <cstdlib>
#include <filesystem>
#include <string_view>

namespace tarq::platform {

void SessionBusRelease::operator()(GDBusConnection* connection) const {
    g_object_unref(connection);
}

namespace {

bool isNamed(const char* variable) {
    const char* value = std::getenv(variable);
    return value && *value;
}

bool onPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (!path)
        return false;
    std::string_view folders(path);
    while (!folders.empty()) {
        const auto end = folders.find(':');
        const auto folder = folders.substr(0, end);
        std::error_code error;
        if (!folder.empty() &&
            std::filesystem::exists(std::filesystem::path(folder) / program, error))
            return true;
        if (end == std::string_view::npos)
            break;
        folders.remove_prefix(end + 1);
    }
    return false;
}

} // namespace

bool sessionBusMayExist() {
    if (isNamed("DBUS_SESSION_BUS_ADDRESS"))
        return true;
    std::error_code error;
    if (isNamed("XDG_RUNTIME_DIR") &&
        std::filesystem::exists(std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / "bus",
                                error))
        return true;
    return onPath("dbus-launch");
}

SessionBusConnection openSessionBus() {
    if (!sessionBusMayExist())
        return nullptr;
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!address)
        return nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        address,
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    g_free(address);
    return SessionBusConnection(connection);
}

} // namespace tarq::platform
