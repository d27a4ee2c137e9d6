#include "platform/AtspiOwner.h"

#include "platform/AccessibilityBus.h"
#include "platform/DesktopSessionProbes.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::platform {

namespace {

// A focused object is searched for this far when the application has no
// Collection interface.
constexpr int focusSearchLimit = 5000;

std::optional<std::string> takeString(gchar* text, GError* error) {
    if (error)
        g_error_free(error);
    if (!text)
        return std::nullopt;
    std::string value = text;
    g_free(text);
    return value;
}

} // namespace

std::atomic<bool> AtspiOwner::setUpWithoutBus = false;

AtspiOwner::AtspiOwner() : context(g_main_context_new()) {
    thread = std::thread([this] { run(); });
}

AtspiOwner::~AtspiOwner() {
    {
        std::lock_guard lock(m_mutex);
        m_closing = true;
    }
    g_main_context_wakeup(context);
    thread.join();
    g_main_context_unref(context);
}

bool AtspiOwner::post(std::function<void()> task) {
    {
        std::lock_guard lock(m_mutex);
        if (m_closing)
            return false;
        m_tasks.push_back(std::move(task));
    }
    g_main_context_wakeup(context);
    return true;
}

void AtspiOwner::run() {
    g_main_context_push_thread_default(context);
    const auto join = [this] {
        // libatspi aborts inside libdbus when it finds no bus, so it is asked
        // only once the bus is known to be there; until then every request
        // answers nothing, and the next request looks again.
        const char* address = std::getenv("AT_SPI_BUS_ADDRESS");
        if (!(address && *address) && !accessibilityBusStatus().reachable)
            return;
        // A set-up that found no bus of its own (libatspi looks for it its
        // own way, through libdbus's session bus, which keeps the first
        // address it read) is never done again: libatspi then says it is set
        // up (1) while it holds no bus, and using it would abort in libdbus.
        const int initialised = atspi_init();
        if (initialised != 0 && initialised != 1)
            setUpWithoutBus.store(true);
        ready = initialised == 0 || (initialised == 1 && !setUpWithoutBus.load());
        // After atspi_init, which attaches the bus connection to the default
        // context: events are dispatched where the connection is attached.
        if (ready)
            atspi_set_main_context(context);
        if (ready)
            atspi_set_timeout(requestTimeoutMs, requestTimeoutMs);
    };
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(m_mutex);
            if (!m_tasks.empty()) {
                task = std::move(m_tasks.front());
                m_tasks.pop_front();
            } else if (m_closing) {
                break;
            }
        }
        if (task) {
            if (!ready)
                join();
            task();
            continue;
        }
        // Blocks until an event arrives or post() wakes the context.
        g_main_context_iteration(context, TRUE);
    }
    forgetAll();
    g_main_context_pop_thread_default(context);
}

void AtspiOwner::forgetAll() {
    for (auto& [ref, object] : m_remembered)
        g_object_unref(object);
    m_remembered.clear();
}

AccessibleRef AtspiOwner::remember(AtspiAccessible* object) {
    const AtspiObject* base = ATSPI_OBJECT(object);
    AccessibleRef ref{base->app && base->app->bus_name ? base->app->bus_name : "",
                      base->path ? base->path : ""};
    if (m_remembered.size() >= rememberedLimit)
        forgetAll();
    auto [entry, added] = m_remembered.emplace(ref, object);
    if (!added)
        g_object_unref(object);
    return ref;
}

AccessibleRef AtspiOwner::name(AtspiAccessible* object) {
    return remember(static_cast<AtspiAccessible*>(g_object_ref(object)));
}

AtspiAccessible* AtspiOwner::find(const AccessibleRef& ref) const {
    const auto found = m_remembered.find(ref);
    return found == m_remembered.end() ? nullptr : found->second;
}

namespace {

// The element model's state bits of an object whose AT-SPI states `has` answers.
// GTK 3 and Qt say both ENABLED and SENSITIVE of a control that takes input;
// GTK 4 says only SENSITIVE, so either one is enough.
template <class Has> std::uint32_t stateBits(Has has) {
    static constexpr std::pair<AtspiStateType, AccessibleState> bits[] = {
        {ATSPI_STATE_SENSITIVE, stateEnabled},
        {ATSPI_STATE_ACTIVE, stateActive},       {ATSPI_STATE_CHECKED, stateChecked},
        {ATSPI_STATE_CHECKABLE, stateCheckable}, {ATSPI_STATE_EDITABLE, stateEditable},
        {ATSPI_STATE_ENABLED, stateEnabled},     {ATSPI_STATE_FOCUSED, stateFocused},
        {ATSPI_STATE_SINGLE_LINE, stateSingleLine}, {ATSPI_STATE_MULTI_LINE, stateMultiLine},
    };
    std::uint32_t states = 0;
    for (const auto& [type, bit] : bits) {
        if (has(type))
            states |= bit;
    }
    return states;
}

} // namespace

AccessibleRole AtspiOwner::roleOf(AtspiAccessible* object) {
    GError* error = nullptr;
    AccessibleRole role;
    role.name = takeString(atspi_accessible_get_role_name(object, &error), error).value_or("");
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states)
        return role;
    role.states = stateBits([&](AtspiStateType type) { return atspi_state_set_contains(states, type); });
    g_object_unref(states);
    return role;
}

std::optional<pid_t> AtspiOwner::processOf(AtspiAccessible* object) {
    GError* error = nullptr;
    const guint pid = atspi_accessible_get_process_id(object, &error);
    if (error) {
        g_error_free(error);
        return std::nullopt;
    }
    return static_cast<pid_t>(pid);
}

namespace {

AccessibleValue valueOf(AtspiAccessible* object, const AccessibleRole& role) {
    if (AtspiText* text = atspi_accessible_get_text_iface(object)) {
        AccessibleValue value;
        if (role.name != "password text") {
            GError* error = nullptr;
            const gint count = atspi_text_get_character_count(text, &error);
            if (error)
                g_error_free(error);
            else if (auto contents = takeString(atspi_text_get_text(text, 0, count, &error), error))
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

} // namespace

std::optional<AccessibleSnapshot> AtspiOwner::snapshot(AtspiAccessible* object, bool withValue) {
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

std::optional<AccessibleSnapshot> AtspiOwner::snapshot(const AccessibleRef& ref, bool withValue) {
    AtspiAccessible* object = find(ref);
    return object ? snapshot(object, withValue) : std::nullopt;
}

std::vector<AccessibleChild> AtspiOwner::children(const AccessibleRef& ref) {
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

void AtspiOwner::eachApplication(const std::function<bool(AtspiAccessible*)>& visit) {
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

std::optional<AccessibleRef> AtspiOwner::application(pid_t pid) {
    std::optional<AccessibleRef> found;
    eachApplication([&](AtspiAccessible* app) {
        if (processOf(app) != pid)
            return true;
        found = name(app);
        return false;
    });
    return found;
}

namespace {

bool hasState(AtspiAccessible* object, AtspiStateType state) {
    AtspiStateSet* states = atspi_accessible_get_state_set(object);
    if (!states)
        return false;
    const bool has = atspi_state_set_contains(states, state);
    g_object_unref(states);
    return has;
}

} // namespace

bool AtspiOwner::hasActiveFrame(AtspiAccessible* application) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application, &error);
    if (error) {
        g_error_free(error);
        return false;
    }
    bool active = false;
    for (gint index = 0; index < count && !active; ++index) {
        AtspiAccessible* frame = atspi_accessible_get_child_at_index(application, index, &error);
        if (error)
            g_clear_error(&error);
        if (!frame)
            continue;
        active = hasState(frame, ATSPI_STATE_ACTIVE);
        g_object_unref(frame);
    }
    return active;
}

std::optional<pid_t> AtspiOwner::activeApplication() {
    std::optional<pid_t> found;
    eachApplication([&](AtspiAccessible* app) {
        if (hasActiveFrame(app))
            found = processOf(app);
        return !found;
    });
    return found;
}

namespace {

using Reply = std::unique_ptr<DBusMessage, decltype(&dbus_message_unref)>;

// Requests sent together and answered in turn. The application reads them one
// after another, so asking five questions costs about one round trip instead
// of five. Owner thread only, like every libatspi call.
class RequestBatch {
public:
    explicit RequestBatch(DBusConnection* bus) : m_bus(bus) {}
    ~RequestBatch() {
        for (DBusPendingCall* pending : m_pending) {
            if (pending) {
                dbus_pending_call_cancel(pending);
                dbus_pending_call_unref(pending);
            }
        }
    }
    RequestBatch(const RequestBatch&) = delete;
    RequestBatch& operator=(const RequestBatch&) = delete;

    // A method of org.a11y.atspi.Accessible without arguments.
    std::size_t call(const AccessibleRef& ref, const char* method) {
        return send(dbus_message_new_method_call(ref.busName.c_str(), ref.objectPath.c_str(),
                                                 ATSPI_DBUS_INTERFACE_ACCESSIBLE, method));
    }

    std::size_t property(const AccessibleRef& ref, const char* name) {
        DBusMessage* message =
            dbus_message_new_method_call(ref.busName.c_str(), ref.objectPath.c_str(),
                                         "org.freedesktop.DBus.Properties", "Get");
        const char* interface = ATSPI_DBUS_INTERFACE_ACCESSIBLE;
        if (message)
            dbus_message_append_args(message, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING, &name,
                                     DBUS_TYPE_INVALID);
        return send(message);
    }

    // The answer to request `index` with the signature `signature`; nothing for
    // an error, a time-out or another signature.
    std::optional<Reply> reply(std::size_t index, const char* signature) {
        DBusPendingCall* pending = std::exchange(m_pending[index], nullptr);
        if (!pending)
            return std::nullopt;
        dbus_pending_call_block(pending);
        Reply answer(dbus_pending_call_steal_reply(pending), dbus_message_unref);
        dbus_pending_call_unref(pending);
        if (!answer || dbus_message_get_type(answer.get()) != DBUS_MESSAGE_TYPE_METHOD_RETURN ||
            std::string_view(dbus_message_get_signature(answer.get())) != signature)
            return std::nullopt;
        return answer;
    }

private:
    std::size_t send(DBusMessage* message) {
        DBusPendingCall* pending = nullptr;
        if (message &&
            !dbus_connection_send_with_reply(m_bus, message, &pending, AtspiOwner::requestTimeoutMs))
            pending = nullptr;
        if (message)
            dbus_message_unref(message);
        m_pending.push_back(pending);
        return m_pending.size() - 1;
    }

    DBusConnection* m_bus;
    std::vector<DBusPendingCall*> m_pending;
};

// GetState's answer ("au"): one bit per AtspiStateType. Nothing when the
// request failed, as libatspi answers a gone object with no states we read.
std::uint64_t stateWords(const std::optional<Reply>& reply) {
    if (!reply)
        return 0;
    DBusMessageIter iter, words;
    dbus_message_iter_init(reply->get(), &iter);
    dbus_message_iter_recurse(&iter, &words);
    std::uint64_t states = 0;
    for (int word = 0; word < 2 && dbus_message_iter_get_arg_type(&words) == DBUS_TYPE_UINT32;
         ++word, dbus_message_iter_next(&words)) {
        dbus_uint32_t bits = 0;
        dbus_message_iter_get_basic(&words, &bits);
        states |= std::uint64_t(bits) << (32 * word);
    }
    return states;
}

bool hasStateBit(std::uint64_t states, AtspiStateType type) {
    return type < 64 && ((states >> type) & 1) != 0;
}

// GetChildren's answer ("a(so)").
std::vector<AccessibleRef> childRefs(const std::optional<Reply>& reply) {
    std::vector<AccessibleRef> children;
    if (!reply)
        return children;
    DBusMessageIter iter, array;
    dbus_message_iter_init(reply->get(), &iter);
    dbus_message_iter_recurse(&iter, &array);
    for (; dbus_message_iter_get_arg_type(&array) == DBUS_TYPE_STRUCT; dbus_message_iter_next(&array)) {
        DBusMessageIter fields;
        dbus_message_iter_recurse(&array, &fields);
        const char* busName = nullptr;
        const char* path = nullptr;
        dbus_message_iter_get_basic(&fields, &busName);
        dbus_message_iter_next(&fields);
        dbus_message_iter_get_basic(&fields, &path);
        children.push_back({busName ? busName : "", path ? path : ""});
    }
    return children;
}

// A string property's answer ("v" holding "s"); empty when it failed, as
// libatspi answers.
std::string stringProperty(const std::optional<Reply>& reply) {
    if (!reply)
        return {};
    DBusMessageIter iter, variant;
    dbus_message_iter_init(reply->get(), &iter);
    dbus_message_iter_recurse(&iter, &variant);
    if (dbus_message_iter_get_arg_type(&variant) != DBUS_TYPE_STRING)
        return {};
    const char* text = nullptr;
    dbus_message_iter_get_basic(&variant, &text);
    return text ? text : "";
}

} // namespace

TypingFocus AtspiOwner::typingFocus(pid_t pid, const AccessibleRef& application,
                                    const AccessibleRef& element, bool withValue) {
    TypingFocus focus;
    AtspiAccessible* app = find(application);
    DBusConnection* bus = atspi_get_a11y_bus();
    if (!app || !bus) {
        focus.activeApplication = activeApplication();
        return focus;
    }
    AtspiAccessible* object = find(element);
    // One batch asks what the checks read, as roleOf, the name and description
    // getters and hasActiveFrame would one by one: the states of the
    // application's frames as last seen, its frames now, and the element's
    // role, states, name and description.
    if (m_frames.first != application)
        m_frames = {application, {}};
    RequestBatch batch(bus);
    const std::size_t children = batch.call(application, "GetChildren");
    std::vector<std::size_t> frameStates;
    for (const AccessibleRef& frame : m_frames.second)
        frameStates.push_back(batch.call(frame, "GetState"));
    std::size_t role = 0, states = 0, name = 0, description = 0;
    if (object) {
        role = batch.call(element, "GetRole");
        states = batch.call(element, "GetState");
        name = batch.property(element, "Name");
        description = batch.property(element, "Description");
    }
    std::vector<AccessibleRef> frames = childRefs(batch.reply(children, "a(so)"));
    std::vector<std::uint64_t> frameWords;
    for (const std::size_t request : frameStates)
        frameWords.push_back(stateWords(batch.reply(request, "au")));
    if (object) {
        AccessibleSnapshot snapshot;
        // As atspi_accessible_get_role_name: the role last known when the
        // request fails, the application's own name for roles past the table.
        AtspiRole known = ATSPI_ACCESSIBLE(object)->role;
        if (const auto answer = batch.reply(role, "u")) {
            dbus_uint32_t number = 0;
            DBusMessageIter iter;
            dbus_message_iter_init(answer->get(), &iter);
            dbus_message_iter_get_basic(&iter, &number);
            known = static_cast<AtspiRole>(number);
        }
        if (static_cast<unsigned>(known) < ATSPI_ROLE_COUNT && known != ATSPI_ROLE_EXTENDED) {
            gchar* roleName = atspi_role_get_name(known);
            snapshot.role.name = roleName ? roleName : "";
            g_free(roleName);
        } else {
            GError* error = nullptr;
            snapshot.role.name =
                takeString(atspi_accessible_get_role_name(object, &error), error).value_or("");
        }
        const std::uint64_t words = stateWords(batch.reply(states, "au"));
        snapshot.role.states = stateBits([&](AtspiStateType type) { return hasStateBit(words, type); });
        snapshot.name = stringProperty(batch.reply(name, "v"));
        snapshot.description = stringProperty(batch.reply(description, "v"));
        if (!snapshot.role.name.empty()) {
            if (withValue)
                snapshot.value = valueOf(object, snapshot.role);
            focus.element = std::move(snapshot);
        }
    }
    // Frames that came or went since the last check are asked about again.
    if (frames != m_frames.second) {
        RequestBatch again(bus);
        frameStates.clear();
        for (const AccessibleRef& frame : frames)
            frameStates.push_back(again.call(frame, "GetState"));
        frameWords.clear();
        for (const std::size_t request : frameStates)
            frameWords.push_back(stateWords(again.reply(request, "au")));
        m_frames.second = std::move(frames);
    }
    const bool active = std::any_of(frameWords.begin(), frameWords.end(), [](std::uint64_t words) {
        return hasStateBit(words, ATSPI_STATE_ACTIVE);
    });
    // Only one frame on the desktop is active, so the typing application's
    // own answers for all of them.
    focus.activeApplication = active ? std::optional(pid) : activeApplication();
    AtspiAccessible* focused = focusedObject(
        app, object, focus.element ? std::optional(focus.element->role.has(stateFocused)) : std::nullopt);
    if (focused)
        focus.focused = remember(focused);
    return focus;
}

namespace {

// Depth-first search below `object` for a focused object, visiting at most
// `budget` objects; a new reference or null.
AtspiAccessible* searchFocused(AtspiAccessible* object, int& budget) {
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(object, &error);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    for (gint index = 0; index < count && budget > 0; ++index) {
        AtspiAccessible* child = atspi_accessible_get_child_at_index(object, index, &error);
        if (error)
            g_clear_error(&error);
        if (!child)
            continue;
        --budget;
        AtspiStateSet* states = atspi_accessible_get_state_set(child);
        const bool focused = states && atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
        const bool showing = states && atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
        if (states)
            g_object_unref(states);
        if (focused)
            return child;
        AtspiAccessible* below = showing ? searchFocused(child, budget) : nullptr;
        g_object_unref(child);
        if (below)
            return below;
    }
    return nullptr;
}

} // namespace

AtspiAccessible* AtspiOwner::focusedObject(AtspiAccessible* application,
                                           AtspiAccessible* candidate,
                                           std::optional<bool> candidateFocused) {
    if (AtspiCollection* collection = atspi_accessible_get_collection_iface(application)) {
        AtspiStateSet* states = atspi_state_set_new(nullptr);
        atspi_state_set_add(states, ATSPI_STATE_FOCUSED);
        AtspiMatchRule* rule = atspi_match_rule_new(states, ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_ALL, nullptr,
                                                    ATSPI_Collection_MATCH_ALL, FALSE);
        GError* error = nullptr;
        GArray* matches = atspi_collection_get_matches(collection, rule,
                                                       ATSPI_Collection_SORT_ORDER_CANONICAL, 1,
                                                       TRUE, &error);
        g_object_unref(rule);
        g_object_unref(states);
        g_object_unref(collection);
        if (!error) {
            AtspiAccessible* found = nullptr;
            if (matches && matches->len > 0)
                found = static_cast<AtspiAccessible*>(
                    g_object_ref(g_array_index(matches, AtspiAccessible*, 0)));
            if (matches) {
                for (guint index = 0; index < matches->len; ++index)
                    g_object_unref(g_array_index(matches, AtspiAccessible*, index));
                g_array_free(matches, TRUE);
            }
            return found;
        }
        g_error_free(error);
    }
    // Without Collection: one object of an application has focus, so a
    // candidate that says focused is it; else it lies in an active window.
    if (candidate && (candidateFocused ? *candidateFocused : hasState(candidate, ATSPI_STATE_FOCUSED)))
        return static_cast<AtspiAccessible*>(g_object_ref(candidate));
    GError* error = nullptr;
    const gint count = atspi_accessible_get_child_count(application, &error);
    if (error) {
        g_error_free(error);
        return nullptr;
    }
    int budget = focusSearchLimit;
    for (gint index = 0; index < count; ++index) {
        AtspiAccessible* window = atspi_accessible_get_child_at_index(application, index, &error);
        if (error)
            g_clear_error(&error);
        if (!window)
            continue;
        AtspiAccessible* found = nullptr;
        if (hasState(window, ATSPI_STATE_ACTIVE))
            found = hasState(window, ATSPI_STATE_FOCUSED)
                        ? static_cast<AtspiAccessible*>(g_object_ref(window))
                        : searchFocused(window, budget);
        g_object_unref(window);
        if (found)
            return found;
    }
    return nullptr;
}

std::shared_ptr<AtspiOwner> sharedAtspiOwner() {
    // Kept for the process's life on purpose: see the declaration.
    static auto* owner = new std::shared_ptr<AtspiOwner>(std::make_shared<AtspiOwner>());
    return *owner;
}

} // namespace tarq::platform
