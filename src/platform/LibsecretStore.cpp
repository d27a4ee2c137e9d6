#include "platform/LibsecretStore.h"

#include "platform/SessionBus.h"

#include <libsecret/secret.h>

#include <fmt/format.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <condition_variable>
#include <thread>
#include <utility>

namespace tarq::platform {

namespace {

template <auto Free> struct Deleter {
    template <class T> void operator()(T* pointer) const noexcept { Free(pointer); }
};

void freeItemList(GList* items) {
    g_list_free_full(items, g_object_unref);
}

using AttributesPtr = std::unique_ptr<GHashTable, Deleter<g_hash_table_unref>>;
using ItemListPtr = std::unique_ptr<GList, Deleter<freeItemList>>;
using TextPtr = std::unique_ptr<gchar, Deleter<g_free>>;
using ValuePtr = std::unique_ptr<SecretValue, Deleter<secret_value_unref>>;

// The text of a GLib error, which never holds a value, as our error.
[[noreturn]] void fail(GError* error, std::string_view context = {}) {
    if (!error)
        throw SecretStoreError(0, std::string(context) + "unknown error");
    g_dbus_error_strip_remote_error(error);
    SecretStoreError failure(error->code,
                             std::string(context) + (error->message ? error->message : ""));
    g_error_free(error);
    throw failure;
}

// Items of `service` are those whose schema attribute names it.
SecretSchema schemaFor(const std::string& service) {
    SecretSchema schema{};
    schema.name = service.c_str();
    schema.flags = SECRET_SCHEMA_NONE;
    schema.attributes[0] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
    return schema;
}

// Points into `account`, which must outlive the table.
AttributesPtr attributesFor(const std::string* account) {
    AttributesPtr attributes(g_hash_table_new(g_str_hash, g_str_equal));
    if (account)
        g_hash_table_insert(attributes.get(), const_cast<char*>("account"),
                            const_cast<char*>(account->c_str()));
    return attributes;
}

SecretItemInfo infoOf(SecretItem* item, std::string account) {
    TextPtr label(secret_item_get_label(item));
    return {std::move(account), label ? label.get() : ""};
}

std::optional<std::string> accountOf(SecretItem* item) {
    AttributesPtr attributes(secret_item_get_attributes(item));
    const auto* account =
        static_cast<const char*>(g_hash_table_lookup(attributes.get(), "account"));
    if (!account)
        return std::nullopt;
    return std::string(account);
}

ValuePtr textValue(std::string_view value) {
    // libsecret copies the bytes into memory that it wipes when freed.
    return ValuePtr(
        secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain"));
}

class Deadline;

// The end of the process bounds every call (endSecretStoreWaitsBy): the
// limit, as steady-clock ticks (max while none), and the calls under way.
std::atomic<std::chrono::steady_clock::rep> endLimit{std::chrono::steady_clock::time_point::max().time_since_epoch().count()};
std::mutex liveMutex;
std::set<Deadline*> live;

// Cancels its cancellable once `bound` has passed (or the end's limit),
// unless ended first.
class Deadline {
public:
    explicit Deadline(std::chrono::milliseconds bound)
        : m_watch([this, bound] {
              std::unique_lock lock(m_mutex);
              const auto until = std::chrono::steady_clock::now() + bound;
              while (!m_done) {
                  const auto limit = std::min(until, std::chrono::steady_clock::time_point(
                                                         std::chrono::steady_clock::duration(endLimit.load())));
                  if (std::chrono::steady_clock::now() >= limit) {
                      g_cancellable_cancel(m_cancellable);
                      return;
                  }
                  m_ended.wait_until(lock, limit);
              }
          }) {
        const std::lock_guard lock(liveMutex);
        live.insert(this);
    }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
    ~Deadline() {
        end();
        {
            const std::lock_guard lock(liveMutex);
            live.erase(this);
        }
        g_object_unref(m_cancellable);
    }

    GCancellable* cancellable() const { return m_cancellable; }
    // Stops the watch; true when the bound ran out first.
    bool end() {
        {
            const std::lock_guard lock(m_mutex);
            m_done = true;
        }
        m_ended.notify_one();
        if (m_watch.joinable())
            m_watch.join();
        return g_cancellable_is_cancelled(m_cancellable);
    }
    // The end's limit changed: the watch looks again.
    void wake() {
        { const std::lock_guard lock(m_mutex); }
        m_ended.notify_one();
    }

private:
    GCancellable* m_cancellable = g_cancellable_new();
    std::mutex m_mutex;
    std::condition_variable m_ended;
    bool m_done = false;
    std::thread m_watch; // last: it starts once the members above are made
};

// Throws the failure of a call the service answered; true, with `error`
// freed, when the bound cancelled it before any answer.
bool wasUnanswered(bool timedOut, GError* error) {
    if (!error)
        return false; // a reply that came just before the bound still counts
    if (!timedOut)
        fail(error);
    g_error_free(error);
    return true;
}

std::string unansweredWords(std::chrono::milliseconds bound) {
    return fmt::format("did not answer within {} s",
                       std::chrono::duration_cast<std::chrono::seconds>(bound).count());
}

ItemListPtr search(SecretService* service, const std::string& serviceName,
                   const std::string* account, int flags, GCancellable* cancellable,
                   GError** error) {
    const SecretSchema schema = schemaFor(serviceName);
    auto attributes = attributesFor(account);
#if defined(__SANITIZE_ADDRESS__)
    // libsecret leaves a few bytes of each item proxy it makes behind, which
    // no call of ours can free; the leak checker is told not to count them.
    __lsan::ScopedDisabler itemProxiesLeftBehind;
#endif
    return ItemListPtr(secret_service_search_sync(service, &schema, attributes.get(),
                                                  static_cast<SecretSearchFlags>(flags),
                                                  cancellable, error));
}

} // namespace

// The session bus and the service proxy, with the main context that was the
// thread's default while they were made: GLib queues their events there (the
// bus's closed signal among them), each holding a reference, so the context is
// drained before every use and at the end. Without that, a closed bus would
// stay the process's session connection and no reconnect could happen.
struct LibsecretStore::Connection {
    GMainContext* context = g_main_context_new();
    GDBusConnection* bus = nullptr;
    SecretService* service = nullptr;

    // Throws SecretStoreError kUnanswered when the opening ran past `bound`.
    explicit Connection(std::chrono::milliseconds bound) {
        Deadline deadline(bound);
        g_main_context_push_thread_default(context);
        GError* error = nullptr;
        if (sessionBusMayExist())
            bus = g_bus_get_sync(G_BUS_TYPE_SESSION, deadline.cancellable(), &error);
        else
            g_set_error_literal(&error, G_IO_ERROR, G_IO_ERROR_NOT_FOUND,
                                "there is no session bus: DBUS_SESSION_BUS_ADDRESS is not set");
        if (bus) {
            // The shared session connection would raise SIGTERM when the bus goes away.
            g_dbus_connection_set_exit_on_close(bus, FALSE);
            // Opened while we hold `bus`, the service proxy shares that connection.
            service =
                secret_service_open_sync(SECRET_TYPE_SERVICE, nullptr, SECRET_SERVICE_OPEN_SESSION,
                                         deadline.cancellable(), &error);
        }
        g_main_context_pop_thread_default(context);
        const bool timedOut = deadline.end();
        if (!service) {
            release();
            if (timedOut) {
                g_clear_error(&error);
                throw SecretStoreError(SecretStoreError::kUnanswered,
                                       "No Secret Service is reachable: the keyring " +
                                           unansweredWords(bound));
            }
            fail(error, "No Secret Service is reachable: ");
        }
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;
    ~Connection() { release(); }

    void dispatchPending() {
        while (g_main_context_iteration(context, FALSE)) {
        }
    }
    bool isClosed() const { return g_dbus_connection_is_closed(bus); }

private:
    void release() {
        g_clear_object(&service);
        g_clear_object(&bus);
        dispatchPending();
        g_main_context_unref(context);
    }
};

LibsecretStore::LibsecretStore(std::string service, std::chrono::milliseconds bound)
    : m_service(std::move(service)), m_bound(bound) {}

LibsecretStore::~LibsecretStore() = default;

std::shared_ptr<LibsecretStore::Connection> LibsecretStore::connection() {
    std::lock_guard lock(m_mutex);
    // Every key a screen or a request reads would wait as long again.
    if (std::chrono::steady_clock::now() < m_restUntil)
        throw SecretStoreError(SecretStoreError::kUnanswered, m_unanswered);
    if (m_connection) {
        m_connection->dispatchPending();
        if (!m_connection->isClosed())
            return m_connection;
        // An operation still running on another thread keeps it until it ends.
        m_connection.reset();
    }
    try {
        m_connection = std::make_shared<Connection>(m_bound);
    } catch (const SecretStoreError& failure) {
        if (failure.code() == SecretStoreError::kUnanswered)
            restAfter(failure.what());
        throw;
    }
    return m_connection;
}

void LibsecretStore::restAfter(std::string words) {
    m_restUntil = std::chrono::steady_clock::now() + kUnansweredRest;
    m_unanswered = std::move(words);
}

void LibsecretStore::unanswered() {
    std::string words = "The keyring " + unansweredWords(m_bound);
    {
        const std::lock_guard lock(m_mutex);
        restAfter(words);
    }
    throw SecretStoreError(SecretStoreError::kUnanswered, words);
}

std::optional<std::string> LibsecretStore::read(std::string_view account) {
    auto live = connection();
    const std::string name(account);
    const SecretSchema schema = schemaFor(m_service);
    auto attributes = attributesFor(&name);
    GError* error = nullptr;
    Deadline deadline(m_bound);
    ValuePtr value(secret_service_lookup_sync(live->service, &schema, attributes.get(),
                                              deadline.cancellable(), &error));
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    if (!value)
        return std::nullopt;
    gsize length = 0;
    const gchar* bytes = secret_value_get(value.get(), &length);
    return std::string(bytes, length);
}

std::optional<SecretItemInfo> LibsecretStore::find(std::string_view account) {
    auto live = connection();
    std::string name(account);
    GError* error = nullptr;
    Deadline deadline(m_bound);
    auto items =
        search(live->service, m_service, &name, SECRET_SEARCH_NONE, deadline.cancellable(), &error);
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    if (!items)
        return std::nullopt;
    return infoOf(SECRET_ITEM(items->data), std::move(name));
}

std::vector<SecretItemInfo> LibsecretStore::list() {
    auto live = connection();
    GError* error = nullptr;
    Deadline deadline(m_bound);
    auto items = search(live->service, m_service, nullptr, SECRET_SEARCH_ALL,
                        deadline.cancellable(), &error);
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    std::vector<SecretItemInfo> infos;
    for (GList* node = items.get(); node; node = node->next) {
        auto* item = SECRET_ITEM(node->data);
        if (auto account = accountOf(item))
            infos.push_back(infoOf(item, std::move(*account)));
    }
    return infos;
}

bool LibsecretStore::update(std::string_view account, std::string_view value) {
    auto live = connection();
    const std::string name(account);
    // Every match: a duplicate left by another writer must not keep the old value.
    GError* error = nullptr;
    Deadline deadline(m_bound);
    auto items = search(live->service, m_service, &name, SECRET_SEARCH_ALL | SECRET_SEARCH_UNLOCK,
                        deadline.cancellable(), &error);
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    if (!items)
        return false;
    auto secret = textValue(value);
    for (GList* node = items.get(); node; node = node->next) {
        Deadline written(m_bound);
        const bool set = secret_item_set_secret_sync(SECRET_ITEM(node->data), secret.get(),
                                                     written.cancellable(), &error);
        if (wasUnanswered(written.end(), error))
            unanswered();
        if (!set)
            fail(error);
    }
    return true;
}

void LibsecretStore::add(std::string_view account, std::string_view value, std::string_view label) {
    auto live = connection();
    const std::string name(account);
    const std::string labelText(label);
    const SecretSchema schema = schemaFor(m_service);
    auto attributes = attributesFor(&name);
    auto secret = textValue(value);
    GError* error = nullptr;
    Deadline deadline(m_bound);
    // Storing replaces an item with the same attributes, which settles a race
    // with another writer creating the same account.
    const bool stored = secret_service_store_sync(
        live->service, &schema, attributes.get(), SECRET_COLLECTION_DEFAULT, labelText.c_str(),
        secret.get(), deadline.cancellable(), &error);
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    if (!stored)
        fail(error);
}

bool LibsecretStore::remove(std::string_view account) {
    auto live = connection();
    const std::string name(account);
    const SecretSchema schema = schemaFor(m_service);
    auto attributes = attributesFor(&name);
    GError* error = nullptr;
    Deadline deadline(m_bound);
    const bool removed = secret_service_clear_sync(live->service, &schema, attributes.get(),
                                                   deadline.cancellable(), &error);
    if (wasUnanswered(deadline.end(), error))
        unanswered();
    return removed;
}

bool LibsecretStore::answers() {
    std::shared_ptr<Connection> live;
    {
        const std::lock_guard lock(m_mutex);
        if (m_connection) {
            m_connection->dispatchPending();
            if (!m_connection->isClosed())
                live = m_connection;
        }
    }
    if (!live) {
        try {
            live = std::make_shared<Connection>(kProbeBound);
        } catch (const SecretStoreError&) {
            return false;
        }
    } else {
        // The peer interface needs no unlocking and no prompt: any answer is one.
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_sync(
            live->bus, "org.freedesktop.secrets", "/org/freedesktop/secrets",
            "org.freedesktop.DBus.Peer", "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NO_AUTO_START,
            static_cast<int>(kProbeBound.count()), nullptr, &error);
        if (!reply) {
            g_clear_error(&error);
            return false;
        }
        g_variant_unref(reply);
    }
    const std::lock_guard lock(m_mutex);
    if (!m_connection || m_connection->isClosed())
        m_connection = live;
    m_restUntil = {};
    return true;
}

void endSecretStoreWaitsBy(std::optional<std::chrono::steady_clock::time_point> deadline) {
    endLimit = deadline.value_or(std::chrono::steady_clock::time_point::max()).time_since_epoch().count();
    const std::lock_guard lock(liveMutex);
    for (auto* deadlineOfCall : live)
        deadlineOfCall->wake();
}

} // namespace tarq::platform
