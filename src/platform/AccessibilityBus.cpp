#include "platform/AccessibilityBus.h"

#include "platform/SessionBus.h"

#include <gio/gio.h>


namespace tarq::platform {

namespace {

constexpr int requestTimeoutMs = 2000;

GVariant* call(GDBusConnection* bus, const char* interface, const char* method,
               GVariant* parameters) {
    return g_dbus_connection_call_sync(bus, "org.a11y.Bus", "/org/a11y/bus", interface, method,
                                       parameters, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
                                       requestTimeoutMs, nullptr, nullptr);
}

bool hasAddress(GDBusConnection* bus) {
    GVariant* reply = call(bus, "org.a11y.Bus", "GetAddress", nullptr);
    if (!reply)
        return false;
    const gchar* address = nullptr;
    g_variant_get(reply, "(&s)", &address);
    const bool found = address && *address;
    g_variant_unref(reply);
    return found;
}

bool isEnabled(GDBusConnection* bus) {
    GVariant* reply = call(bus, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.a11y.Status", "IsEnabled"));
    if (!reply)
        return false;
    GVariant* value = nullptr;
    g_variant_get(reply, "(v)", &value);
    const bool enabled = value && g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN) &&
                         g_variant_get_boolean(value);
    if (value)
        g_variant_unref(value);
    g_variant_unref(reply);
    return enabled;
}

} // namespace

AccessibilityBusStatus accessibilityBusStatus() {
    const SessionBusConnection bus = openSessionBus();
    if (!bus || !hasAddress(bus.get()))
        return {};
    return {true, isEnabled(bus.get())};
}

bool enableAccessibility() {
    const SessionBusConnection bus = openSessionBus();
    if (!bus || !hasAddress(bus.get()))
        return false;
    GVariant* reply =
        call(bus.get(), "org.freedesktop.DBus.Properties", "Set",
             g_variant_new("(ssv)", "org.a11y.Status", "IsEnabled", g_variant_new_boolean(TRUE)));
    if (reply)
        g_variant_unref(reply);
    return isEnabled(bus.get());
}

} // namespace tarq::platform
