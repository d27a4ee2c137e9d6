#include "platform/Notifications.h"

#include "platform/SessionBus.h"

#include <gio/gio.h>

#include <algorithm>
#include <future>
#include <thread>
#include <utility>

namespace tarq::platform {

namespace {

constexpr const char* kBusName = "org.freedesktop.Notifications";
constexpr const char* kObjectPath = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";

bool contains(const std::vector<std::string>& list, std::string_view item) {
    return std::find(list.begin(), list.end(), item) != list.end();
}

struct VariantRelease {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};
using VariantHandle = std::unique_ptr<GVariant, VariantRelease>;

std::string describe(GError* error) {
    std::string text = error ? error->message : "no answer";
    if (error)
        g_error_free(error);
    return text;
}

} // namespace

std::string escapeNotificationMarkup(std::string_view text) {
    std::string escaped;
    escaped.reserve(text.size());
    for (const char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        case '"': escaped += "&quot;"; break;
        case '\'': escaped += "&apos;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

NotificationCenter::ListenerID NotificationCenter::addListener(Listener listener) {
    std::lock_guard lock(m_listenersMutex);
    const ListenerID id = m_nextListener++;
    m_listeners.emplace(id, std::make_shared<Listener>(std::move(listener)));
    return id;
}

void NotificationCenter::removeListener(ListenerID id) {
    // Waiting for a delivery under way keeps the promise that nothing is
    // called once this returns; a listener removing itself re-enters.
    std::lock_guard delivery(m_deliveryMutex);
    std::lock_guard lock(m_listenersMutex);
    m_listeners.erase(id);
}

void NotificationCenter::deliver(const NotificationEvent& event) {
    std::lock_guard delivery(m_deliveryMutex);
    std::vector<std::pair<ListenerID, std::shared_ptr<Listener>>> listeners;
    {
        std::lock_guard lock(m_listenersMutex);
        listeners.assign(m_listeners.begin(), m_listeners.end());
    }
    for (const auto& [id, listener] : listeners) {
        bool stillListening = false;
        {
            std::lock_guard lock(m_listenersMutex);
            stillListening = m_listeners.contains(id);
        }
        if (stillListening)
            (*listener)(event);
    }
}

// The connection, and a thread of its own that runs the main context on which
// the server's signals arrive.
struct DBusNotificationCenter::Impl {
    DBusNotificationCenter& owner;
    std::chrono::milliseconds timeout;
    SessionBusConnection bus;
    GMainContext* context = nullptr;
    GMainLoop* loop = nullptr;
    std::thread thread;
    guint subscription = 0;

    std::mutex mutex; // guards peers
    // The bus peer (its unique name) that accepted each notification; only
    // that peer's signals about it count.
    std::map<std::uint32_t, std::string> peers;

    Impl(DBusNotificationCenter& center, std::chrono::milliseconds callTimeout)
        : owner(center), timeout(callTimeout), bus(openSessionBus()) {
        context = g_main_context_new();
        loop = g_main_loop_new(context, FALSE);
        if (bus) {
            // Subscriptions deliver in the thread-default context current when made.
            g_main_context_push_thread_default(context);
            subscription = g_dbus_connection_signal_subscribe(
                bus.get(), nullptr, kInterface, nullptr, kObjectPath, nullptr,
                G_DBUS_SIGNAL_FLAGS_NONE, &Impl::onSignal, this, nullptr);
            g_main_context_pop_thread_default(context);
        }
        std::promise<void> running;
        thread = std::thread([this, &running] {
            g_main_context_push_thread_default(context);
            GSource* idle = g_idle_source_new();
            g_source_set_callback(
                idle,
                [](gpointer started) {
                    static_cast<std::promise<void>*>(started)->set_value();
                    return G_SOURCE_REMOVE;
                },
                &running, nullptr);
            g_source_attach(idle, context);
            g_source_unref(idle);
            g_main_loop_run(loop);
            g_main_context_pop_thread_default(context);
        });
        running.get_future().wait();
    }

    ~Impl() {
        if (subscription)
            g_dbus_connection_signal_unsubscribe(bus.get(), subscription);
        g_main_loop_quit(loop);
        thread.join();
        bus.reset();
        // Drain what the unsubscription left queued (its user-data release).
        while (g_main_context_iteration(context, FALSE)) {
        }
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // The reply, and the unique name of the peer that sent it; no reply when
    // there is no bus or no server, with the reason.
    std::pair<VariantHandle, std::string> call(const char* method, GVariant* parameters,
                                               const GVariantType* replyType,
                                               std::string* failure = nullptr) {
        if (!bus) {
            if (parameters)
                g_variant_unref(g_variant_ref_sink(parameters));
            if (failure)
                *failure = "there is no session bus";
            return {};
        }
        GDBusMessage* message =
            g_dbus_message_new_method_call(kBusName, kObjectPath, kInterface, method);
        if (parameters)
            g_dbus_message_set_body(message, parameters);
        GError* error = nullptr;
        GDBusMessage* reply = g_dbus_connection_send_message_with_reply_sync(
            bus.get(), message, G_DBUS_SEND_MESSAGE_FLAGS_NONE, static_cast<gint>(timeout.count()),
            nullptr, nullptr, &error);
        g_object_unref(message);
        if (!reply) {
            const std::string reason = describe(error);
            if (failure)
                *failure = reason;
            return {};
        }
        if (g_dbus_message_to_gerror(reply, &error)) {
            const std::string reason = describe(error);
            g_object_unref(reply);
            if (failure)
                *failure = reason;
            return {};
        }
        GVariant* body = g_dbus_message_get_body(reply);
        if (!body || !g_variant_is_of_type(body, replyType)) {
            g_object_unref(reply);
            if (failure)
                *failure = "the notification server gave an answer of the wrong type";
            return {};
        }
        const char* sender = g_dbus_message_get_sender(reply);
        std::pair<VariantHandle, std::string> result{VariantHandle(g_variant_ref(body)),
                                                     sender ? sender : ""};
        g_object_unref(reply);
        return result;
    }

    static void onSignal(GDBusConnection*, const gchar* sender, const gchar*, const gchar*,
                         const gchar* name, GVariant* parameters, gpointer self) {
        static_cast<Impl*>(self)->handle(sender ? sender : "", name, parameters);
    }

    void handle(const std::string& sender, std::string_view name, GVariant* parameters) {
        std::optional<NotificationEvent> event;
        std::uint32_t id = 0;
        if (name == "ActionInvoked" && g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* key = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &key);
            event = NotificationActionInvoked{id, key};
        } else if (name == "NotificationClosed" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(uu)"))) {
            guint32 reason = 0;
            g_variant_get(parameters, "(uu)", &id, &reason);
            if (reason < 1 || reason > 4)
                reason = 4;
            event = NotificationClosed{id, static_cast<NotificationClosedReason>(reason)};
        } else if (name == "ActivationToken" &&
                   g_variant_is_of_type(parameters, G_VARIANT_TYPE("(us)"))) {
            const gchar* token = nullptr;
            g_variant_get(parameters, "(u&s)", &id, &token);
            event = NotificationActivationToken{id, token};
        }
        if (!event)
            return;
        {
            std::lock_guard lock(mutex);
            const auto peer = peers.find(id);
            if (peer == peers.end() || peer->second != sender)
                return;
            if (std::holds_alternative<NotificationClosed>(*event))
                peers.erase(peer);
        }
        owner.deliver(*event);
    }
};

DBusNotificationCenter::DBusNotificationCenter(std::chrono::milliseconds callTimeout)
    : m_impl(std::make_unique<Impl>(*this, callTimeout)) {}

DBusNotificationCenter::~DBusNotificationCenter() = default;

std::optional<NotificationServerInformation> DBusNotificationCenter::serverInformation() {
    auto [reply, sender] = m_impl->call("GetServerInformation", nullptr, G_VARIANT_TYPE("(ssss)"));
    if (!reply)
        return std::nullopt;
    const gchar *name, *vendor, *version, *specVersion;
    g_variant_get(reply.get(), "(&s&s&s&s)", &name, &vendor, &version, &specVersion);
    return NotificationServerInformation{name, vendor, version, specVersion};
}

std::vector<std::string> DBusNotificationCenter::capabilities() {
    auto [reply, sender] = m_impl->call("GetCapabilities", nullptr, G_VARIANT_TYPE("(as)"));
    std::vector<std::string> result;
    if (!reply)
        return result;
    GVariantIter* iter = nullptr;
    g_variant_get(reply.get(), "(as)", &iter);
    const gchar* item = nullptr;
    while (g_variant_iter_loop(iter, "&s", &item))
        result.emplace_back(item);
    g_variant_iter_free(iter);
    return result;
}

std::uint32_t DBusNotificationCenter::notify(const NotificationContent& content) {
    const std::vector<std::string> offered = capabilities();
    if (offered.empty() && !serverInformation())
        throw NotificationError("No notification server answers on the session bus.");

    GVariantBuilder actions;
    g_variant_builder_init(&actions, G_VARIANT_TYPE("as"));
    if (contains(offered, "actions")) {
        for (const auto& action : content.actions) {
            g_variant_builder_add(&actions, "s", action.key.c_str());
            g_variant_builder_add(&actions, "s", action.label.c_str());
        }
    }
    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "urgency",
                          g_variant_new_byte(static_cast<guchar>(content.urgency)));
    if (!content.category.empty())
        g_variant_builder_add(&hints, "{sv}", "category",
                              g_variant_new_string(content.category.c_str()));
    if (!content.desktopEntry.empty())
        g_variant_builder_add(&hints, "{sv}", "desktop-entry",
                              g_variant_new_string(content.desktopEntry.c_str()));
    if (content.suppressSound)
        g_variant_builder_add(&hints, "{sv}", "suppress-sound", g_variant_new_boolean(TRUE));
    if (content.transient)
        g_variant_builder_add(&hints, "{sv}", "transient", g_variant_new_boolean(TRUE));
    if (content.resident)
        g_variant_builder_add(&hints, "{sv}", "resident", g_variant_new_boolean(TRUE));

    const std::string body =
        contains(offered, "body-markup") ? escapeNotificationMarkup(content.body) : content.body;
    GVariant* parameters =
        g_variant_new("(susssasa{sv}i)", content.appName.c_str(), content.replacesID,
                      content.icon.c_str(), content.summary.c_str(), body.c_str(), &actions,
                      &hints, content.expireTimeoutMilliseconds);

    std::string failure;
    // The peer is recorded under the lock before any signal about the new id
    // can be handled, because signals wait for the same lock.
    std::lock_guard lock(m_impl->mutex);
    auto [reply, sender] = m_impl->call("Notify", parameters, G_VARIANT_TYPE("(u)"), &failure);
    if (!reply)
        throw NotificationError("The notification server refused the notification: " + failure);
    guint32 id = 0;
    g_variant_get(reply.get(), "(u)", &id);
    m_impl->peers[id] = sender;
    return id;
}

void DBusNotificationCenter::close(std::uint32_t id) {
    m_impl->call("CloseNotification", g_variant_new("(u)", id), G_VARIANT_TYPE("()"));
}

InMemoryNotificationCenter::InMemoryNotificationCenter(std::vector<std::string> capabilities)
    : m_capabilities(std::move(capabilities)) {}

void InMemoryNotificationCenter::setServerAvailable(bool available) {
    std::lock_guard lock(m_mutex);
    m_available = available;
}

std::vector<NotificationContent> InMemoryNotificationCenter::posted() const {
    std::lock_guard lock(m_mutex);
    return m_posted;
}

std::vector<std::uint32_t> InMemoryNotificationCenter::closed() const {
    std::lock_guard lock(m_mutex);
    return m_closed;
}

void InMemoryNotificationCenter::invoke(std::uint32_t id, const std::string& actionKey) {
    deliver(NotificationActionInvoked{id, actionKey});
}

void InMemoryNotificationCenter::dismiss(std::uint32_t id) {
    deliver(NotificationClosed{id, NotificationClosedReason::dismissed});
}

std::optional<NotificationServerInformation> InMemoryNotificationCenter::serverInformation() {
    std::lock_guard lock(m_mutex);
    if (!m_available)
        return std::nullopt;
    return NotificationServerInformation{"in-memory", "tarq", "1", "1.2"};
}

std::vector<std::string> InMemoryNotificationCenter::capabilities() {
    std::lock_guard lock(m_mutex);
    return m_available ? m_capabilities : std::vector<std::string>{};
}

std::uint32_t InMemoryNotificationCenter::notify(const NotificationContent& content) {
    std::lock_guard lock(m_mutex);
    if (!m_available)
        throw NotificationError("No notification server answers on the session bus.");
    m_posted.push_back(content);
    return static_cast<std::uint32_t>(m_posted.size());
}

void InMemoryNotificationCenter::close(std::uint32_t id) {
    std::lock_guard lock(m_mutex);
    if (m_available)
        m_closed.push_back(id);
}

} // namespace tarq::platform
