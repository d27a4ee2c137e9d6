#include "tests/support/NotificationServer.h"

#include <gio/gio.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tarq::test {

namespace {

constexpr const char* kIntrospection =
    "<node><interface name='org.freedesktop.Notifications'>"
    "<method name='GetCapabilities'><arg type='as' direction='out'/></method>"
    "<method name='Notify'><arg type='s' direction='in'/><arg type='u' direction='in'/>"
    "<arg type='s' direction='in'/><arg type='s' direction='in'/><arg type='s' direction='in'/>"
    "<arg type='as' direction='in'/><arg type='a{sv}' direction='in'/>"
    "<arg type='i' direction='in'/><arg type='u' direction='out'/></method>"
    "<method name='CloseNotification'><arg type='u' direction='in'/></method>"
    "<method name='GetServerInformation'><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/><arg type='s' direction='out'/>"
    "<arg type='s' direction='out'/></method>"
    "<signal name='ActionInvoked'><arg type='u'/><arg type='s'/></signal>"
    "<signal name='NotificationClosed'><arg type='u'/><arg type='u'/></signal>"
    "</interface></node>";

std::string hintText(GVariant* value) {
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
        return g_variant_get_string(value, nullptr);
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BOOLEAN))
        return g_variant_get_boolean(value) ? "true" : "false";
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_BYTE))
        return std::to_string(g_variant_get_byte(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_INT32))
        return std::to_string(g_variant_get_int32(value));
    if (g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32))
        return std::to_string(g_variant_get_uint32(value));
    gchar* printed = g_variant_print(value, FALSE);
    std::string text = printed;
    g_free(printed);
    return text;
}

} // namespace

struct NotificationServer::Impl {
    std::vector<std::string> capabilities;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GDBusConnection* bus = nullptr;
    std::thread thread;

    mutable std::mutex mutex; // guards the members below
    mutable std::condition_variable changed;
    std::vector<Received> received;
    std::vector<std::uint32_t> closed;
    std::uint32_t nextID = 1;

    static void onCall(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                       const gchar* method, GVariant* parameters,
                       GDBusMethodInvocation* invocation, gpointer self) {
        static_cast<Impl*>(self)->answer(method, parameters, invocation);
    }

    void answer(std::string_view method, GVariant* parameters, GDBusMethodInvocation* invocation) {
        if (method == "GetServerInformation") {
            g_dbus_method_invocation_return_value(
                invocation, g_variant_new("(ssss)", "fixture", "tarq", "1", "1.2"));
            return;
        }
        if (method == "GetCapabilities") {
            GVariantBuilder list;
            g_variant_builder_init(&list, G_VARIANT_TYPE("as"));
            for (const auto& capability : capabilities)
                g_variant_builder_add(&list, "s", capability.c_str());
            g_dbus_method_invocation_return_value(invocation, g_variant_new("(as)", &list));
            return;
        }
        if (method == "CloseNotification") {
            guint32 id = 0;
            g_variant_get(parameters, "(u)", &id);
            {
                std::lock_guard lock(mutex);
                closed.push_back(id);
            }
            changed.notify_all();
            g_dbus_method_invocation_return_value(invocation, nullptr);
            return;
        }
        Received notification;
        const gchar *appName, *icon, *summary, *body;
        GVariantIter *actions, *hints;
        g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &appName, &notification.replacesID, &icon,
                      &summary, &body, &actions, &hints, &notification.expireTimeout);
        notification.appName = appName;
        notification.icon = icon;
        notification.summary = summary;
        notification.body = body;
        const gchar* action = nullptr;
        while (g_variant_iter_loop(actions, "&s", &action))
            notification.actions.emplace_back(action);
        g_variant_iter_free(actions);
        const gchar* key = nullptr;
        GVariant* value = nullptr;
        while (g_variant_iter_loop(hints, "{&sv}", &key, &value))
            notification.hints[key] = hintText(value);
        g_variant_iter_free(hints);
        {
            std::lock_guard lock(mutex);
            notification.id = notification.replacesID ? notification.replacesID : nextID++;
            received.push_back(notification);
        }
        changed.notify_all();
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", notification.id));
    }

    void emit(const char* signal, GVariant* parameters) {
        g_dbus_connection_emit_signal(bus, nullptr, "/org/freedesktop/Notifications",
                                      "org.freedesktop.Notifications", signal, parameters, nullptr);
        g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
};

NotificationServer::NotificationServer(const std::string& busAddress,
                                       std::vector<std::string> capabilities)
    : m_impl(std::make_unique<Impl>()) {
    m_impl->capabilities = std::move(capabilities);
    std::promise<std::string> ready;
    Impl* impl = m_impl.get();
    m_impl->thread = std::thread([impl, busAddress, &ready] {
        g_main_context_push_thread_default(impl->context);
        impl->bus = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        std::string failure;
        if (!impl->bus) {
            failure = "cannot reach the bus";
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
            static const GDBusInterfaceVTable vtable{&Impl::onCall, nullptr, nullptr, {}};
            g_dbus_connection_register_object(impl->bus, "/org/freedesktop/Notifications",
                                              node->interfaces[0], &vtable, impl, nullptr, nullptr);
            g_dbus_node_info_unref(node);
            GVariant* reply = g_dbus_connection_call_sync(
                impl->bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications",
                              4u /* DBUS_NAME_FLAG_DO_NOT_QUEUE */),
                G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
            guint32 result = 0;
            if (reply) {
                g_variant_get(reply, "(u)", &result);
                g_variant_unref(reply);
            }
            if (result != 1 /* primary owner */)
                failure = "cannot own org.freedesktop.Notifications";
        }
        ready.set_value(failure);
        if (failure.empty())
            g_main_loop_run(impl->loop);
        if (impl->bus) {
            g_dbus_connection_close_sync(impl->bus, nullptr, nullptr);
            g_object_unref(impl->bus);
        }
        g_main_context_pop_thread_default(impl->context);
    });
    const std::string failure = ready.get_future().get();
    if (!failure.empty()) {
        m_impl->thread.join();
        throw std::runtime_error("notification server: " + failure);
    }
}

NotificationServer::~NotificationServer() {
    g_main_loop_quit(m_impl->loop);
    m_impl->thread.join();
    g_main_loop_unref(m_impl->loop);
    g_main_context_unref(m_impl->context);
}

std::vector<NotificationServer::Received> NotificationServer::received() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->received;
}

std::vector<std::uint32_t> NotificationServer::closedByCall() const {
    std::lock_guard lock(m_impl->mutex);
    return m_impl->closed;
}

bool NotificationServer::waitForNotifications(std::size_t count,
                                              std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_impl->mutex);
    return m_impl->changed.wait_for(lock, timeout,
                                    [&] { return m_impl->received.size() >= count; });
}

void NotificationServer::invokeAction(std::uint32_t id, const std::string& actionKey) {
    m_impl->emit("ActionInvoked", g_variant_new("(us)", id, actionKey.c_str()));
}

void NotificationServer::closeNotification(std::uint32_t id, std::uint32_t reason) {
    m_impl->emit("NotificationClosed", g_variant_new("(uu)", id, reason));
}

} // namespace tarq::test
