#include "platform/SessionBus.h"

#include <gio/gio.h>

namespace tarq::platform {

void SessionBusRelease::operator()(GDBusConnection* connection) const {
    g_object_unref(connection);
}

SessionBusConnection openSessionBus() {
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
