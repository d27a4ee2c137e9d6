#include "platform/AtspiAccessibility.h"

#include "platform/AccessibilityBus.h"

#include <atspi/atspi.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace tarq::platform {

namespace {

constexpr int requestTimeoutMs = 3000;
constexpr std::size_t rememberedLimit = 100000;

std::optional<std::string> takeString(gchar* text, GError* error) {
    if (error)
        g_error_free(error);
    if (!text)
        return std::nullopt;
    std::string value = text;
    g_free(text);
    return value;
}

bool isWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return (display && *display) || (type && std::string_view(type) == "wayland");
}

} // namespace

struct AtspiAccessibility::Owner {
    std::mutex mutex; // guards tasks and closing
    std::condition_variable wake;
    std::deque<std::function<void()>> tasks;
    bool closing = false;
    std::thread thread;

    // Owner thread only.
    GMainContext* context = nullptr;
    bool ready = false;
    std::map<AccessibleRef, AtspiAccessible*> remembered;

    void run() {
        context = g_main_context_new();
        g_main_context_push_thread_default(context);
        // 0: connected, 1: connected before; anything else: no accessibility bus,
        // and every request answers nothing.
        // libatspi aborts inside libdbus when it finds no bus, so it is asked
        // only once the bus is known to be there.
        const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
        if ((address && *address) || accessibilityBusStatus().reachable) {
            atspi_set_main_context(context);
            const int initialised = atspi_init();
            ready = initialised == 0 || initialised == 1;
        }
        if (ready)
            atspi_set_timeout(requestTimeoutMs, requestTimeoutMs);
        for (;;) {
            std::function<void()> task;
            {
                std::unique_lock lock(mutex);
                wake.wait(lock, [&] { return closing || !tasks.empty(); });
                if (tasks.empty())
                    break;
                task = std::move(tasks.front());
                tasks.pop_front();
            }
            task();
            while (g_main_context_iteration(context, FALSE)) {
            }
        }
        forgetAll();
        g_main_context_pop_thread_default(context);
        g_main_context_unref(context);
    }

    void forgetAll() {
        for (auto& [ref, object] : remembered)
            g_object_unref(object);
        remembered.clear();
    }

    // Remembers `object` (taking the reference) and names it.
    AccessibleRef remember(AtspiAccessible* object) {
        const AtspiObject* base = ATSPI_OBJECT(object);
        AccessibleRef ref{base->app && base->app->bus_name ? base->app->bus_name : "",
                          base->path ? base->path : ""};
        if (remembered.size() >= rememberedLimit)
            forgetAll();
        auto [entry, added] = remembered.emplace(ref, object);
        if (!added)
            g_object_unref(object);
        return ref;
    }

    AtspiAccessible* find(const AccessibleRef& ref) const {
        const auto found = remembered.find(ref);
        return found == remembered.end() ? nullptr : found->second;
    }

    static AccessibleRole roleOf(AtspiAccessible* object) {
        GError* error = nullptr;
        AccessibleRole role;
        role.name = takeString(atspi_accessible_get_role_name(object, &error), error).value_or("");
        AtspiStateSet* states = atspi_accessible_get_state_set(object);
        if (!states)
            return role;
        const std::pair<AtspiStateType, AccessibleState> bits[] = {
            {ATSPI_STATE_ACTIVE, stateActive},       {ATSPI_STATE_CHECKED, stateChecked},
            {ATSPI_STATE_CHECKABLE, stateCheckable}, {ATSPI_STATE_EDITABLE, stateEditable},
            {ATSPI_STATE_ENABLED, stateEnabled},     {ATSPI_STATE_FOCUSED, stateFocused},
            {ATSPI_STATE_SINGLE_LINE, stateSingleLine}, {ATSPI_STATE_MULTI_LINE, stateMultiLine},
        };
        for (const auto& [type, bit] : bits) {
            if (atspi_state_set_contains(states, type))
                role.states |= bit;
        }
        g_object_unref(states);
        return role;
    }

    static AccessibleValue valueOf(AtspiAccessible* object, const AccessibleRole& role) {
        if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
            AccessibleValue value;
            if (role.name != "password text") {
                GError* error = nullptr;
                const gint count = atspi_text_get_character_count(text, &error);
                if (error)
                    g_error_free(error);
                else if (auto contents =
                             takeString(atspi_text_get_text(text, 0, count, &error), error))
                    value = std::move(*contents);
            }
            g_object_unref(text);
            return value;
        }
        if (AtspiValue* numeric = atspi_accessible_get_value_iface(object)) {
            GError* error = nullptr;
            const gdouble current = atspi_value_get_current_value(numeric, &error);
            g_object_unref(numeric);
            if (!error)
                return current;
            g_error_free(error);
            return {};
        }
        // Qt says CHECKED of a check box but not CHECKABLE.
        static constexpr std::string_view checkableRoles[] = {
            "check box", "toggle button", "radio button", "check menu item", "radio menu item"};
        if (role.has(stateCheckable) ||
            std::find(std::begin(checkableRoles), std::end(checkableRoles), role.name) !=
                std::end(checkableRoles))
            return role.has(stateChecked);
        return {};
    }

    std::optional<AccessibleSnapshot> snapshot(const AccessibleRef& ref, bool withValue) {
        AtspiAccessible* object = find(ref);
        if (!object)
            return std::nullopt;
        AccessibleSnapshot snapshot;
        GError* error = nullptr;
        snapshot.role = roleOf(object);
        if (AtspiAccessible* parent = atspi_accessible_get_parent(object, &error)) {
            snapshot.parentRole = roleOf(parent);
            g_object_unref(parent);
        }
        if (error)
            g_clear_error(&error);
        snapshot.name = takeString(atspi_accessible_get_name(object, &error), error);
        error = nullptr;
        snapshot.description = takeString(atspi_accessible_get_description(object, &error), error);
        error = nullptr;
        snapshot.accessibleID = takeString(atspi_accessible_get_accessible_id(object, &error), error);
        error = nullptr;
        if (snapshot.accessibleID && snapshot.accessibleID->empty())
            snapshot.accessibleID.reset();
        if (!isWaylandSession()) {
            if (AtspiComponent* component = atspi_accessible_get_component_iface(object)) {
                AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_SCREEN, &error);
                if (rect) {
                    snapshot.extents = AccessibleExtents{double(rect->x), double(rect->y),
                                                         double(rect->width), double(rect->height)};
                    g_free(rect);
                }
                if (error)
                    g_clear_error(&error);
                g_object_unref(component);
            }
        }
        const gint count = atspi_accessible_get_child_count(object, &error);
        if (error) {
            g_clear_error(&error);
            // A gone object answers nothing at all.
            if (snapshot.role.name.empty())
                return std::nullopt;
        } else {
            snapshot.childCount = count;
        }
        if (withValue)
            snapshot.value = valueOf(object, snapshot.role);
        return snapshot;
    }

    std::vector<AccessibleChild> children(const AccessibleRef& ref) {
        std::vector<AccessibleChild> found;
        AtspiAccessible* object = find(ref);
        if (!object)
            return found;
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(object, &error);
        if (error) {
            g_error_free(error);
            return found;
        }
        for (gint index = 0; index < count; ++index) {
            AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, &error);
            if (error)
                g_clear_error(&error);
            if (!child)
                continue;
            const AccessibleRole role = roleOf(child);
            found.push_back({remember(child), role});
        }
        return found;
    }

    template <class Visit> void eachApplication(Visit visit) {
        AtspiAccessible* desktop = atspi_get_desktop(0);
        if (!desktop)
            return;
        GError* error = nullptr;
        const gint count = atspi_accessible_get_child_count(desktop, &error);
        if (error)
            g_clear_error(&error);
        for (gint index = 0; index < count; ++index) {
            AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, index, &error);
            if (error)
                g_clear_error(&error);
            if (!app)
                continue;
            const bool more = visit(app);
            g_object_unref(app);
            if (!more)
                break;
        }
        g_object_unref(desktop);
    }

    std::optional<AccessibleRef> application(pid_t pid) {
        std::optional<AccessibleRef> found;
        eachApplication([&](AtspiAccessible* app) {
            GError* error = nullptr;
            const guint owner = atspi_accessible_get_process_id(app, &error);
            if (error) {
                g_error_free(error);
                return true;
            }
            if (static_cast<pid_t>(owner) != pid)
                return true;
            found = remember(static_cast<AtspiAccessible*>(g_object_ref(app)));
            return false;
        });
        return found;
    }

    std::optional<pid_t> activeApplication() {
        std::optional<pid_t> found;
        eachApplication([&](AtspiAccessible* app) {
            GError* error = nullptr;
            const gint count = atspi_accessible_get_child_count(app, &error);
            if (error) {
                g_error_free(error);
                return true;
            }
            for (gint index = 0; index < count && !found; ++index) {
                AtspiAccessible* frame = atspi_accessible_get_child_at_index(app, index, &error);
                if (error)
                    g_clear_error(&error);
                if (!frame)
                    continue;
                if (roleOf(frame).has(stateActive)) {
                    const guint pid = atspi_accessible_get_process_id(app, &error);
                    if (error)
                        g_clear_error(&error);
                    else
                        found = static_cast<pid_t>(pid);
                }
                g_object_unref(frame);
            }
            return !found;
        });
        return found;
    }

    // Runs `work` on the owner thread; nothing when `stop` ends the wait first.
    template <class T> std::optional<T> call(std::function<T(Owner&)> work, std::stop_token stop) {
        struct Reply {
            std::mutex mutex;
            std::condition_variable_any done;
            std::optional<T> value;
            bool finished = false;
        };
        auto reply = std::make_shared<Reply>();
        {
            std::lock_guard lock(mutex);
            if (closing)
                return std::nullopt;
            tasks.push_back([this, reply, work = std::move(work)] {
                std::optional<T> value;
                if (ready)
                    value = work(*this);
                std::lock_guard replyLock(reply->mutex);
                reply->value = std::move(value);
                reply->finished = true;
                reply->done.notify_all();
            });
        }
        wake.notify_one();
        std::unique_lock replyLock(reply->mutex);
        if (!reply->done.wait(replyLock, stop, [&] { return reply->finished; }))
            return std::nullopt;
        return std::move(reply->value);
    }
};

AtspiAccessibility::AtspiAccessibility() : m_owner(std::make_shared<Owner>()) {
    m_owner->thread = std::thread([owner = m_owner] { owner->run(); });
}

AtspiAccessibility::~AtspiAccessibility() {
    {
        std::lock_guard lock(m_owner->mutex);
        m_owner->closing = true;
    }
    m_owner->wake.notify_one();
    m_owner->thread.join();
}

bool AtspiAccessibility::isEnabled(std::stop_token) {
    return accessibilityBusStatus().enabled;
}

bool AtspiAccessibility::requestEnabled(std::stop_token) {
    return enableAccessibility();
}

std::optional<AccessibleRef> AtspiAccessibility::application(pid_t pid, std::stop_token stop) {
    return m_owner
        ->call<std::optional<AccessibleRef>>([pid](Owner& owner) { return owner.application(pid); },
                                             stop)
        .value_or(std::nullopt);
}

std::optional<pid_t> AtspiAccessibility::activeApplication(std::stop_token stop) {
    return m_owner
        ->call<std::optional<pid_t>>([](Owner& owner) { return owner.activeApplication(); }, stop)
        .value_or(std::nullopt);
}

std::optional<AccessibleSnapshot> AtspiAccessibility::snapshot(const AccessibleRef& ref,
                                                               bool withValue,
                                                               std::stop_token stop) {
    return m_owner
        ->call<std::optional<AccessibleSnapshot>>(
            [ref, withValue](Owner& owner) { return owner.snapshot(ref, withValue); }, stop)
        .value_or(std::nullopt);
}

std::vector<AccessibleChild> AtspiAccessibility::children(const AccessibleRef& ref,
                                                          std::stop_token stop) {
    return m_owner
        ->call<std::vector<AccessibleChild>>([ref](Owner& owner) { return owner.children(ref); },
                                             stop)
        .value_or(std::vector<AccessibleChild>{});
}

} // namespace tarq::platform
