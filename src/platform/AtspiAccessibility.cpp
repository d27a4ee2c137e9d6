#include "platform/AtspiAccessibility.h"

#include "platform/AccessibilityBus.h"
#include "platform/AtspiOwner.h"

#include <string_view>

namespace tarq::platform {

namespace {

// libdbus's text for a call that got no reply within its time-out; libatspi
// passes on the message only.
bool isNoReply(const GError* error) {
    const std::string_view message = error && error->message ? error->message : "";
    return message.find("Did not receive a reply") != std::string_view::npos ||
           message.find("Timeout was reached") != std::string_view::npos;
}

} // namespace

AtspiAccessibility::AtspiAccessibility() : m_owner(sharedAtspiOwner()) {}

AtspiAccessibility::~AtspiAccessibility() = default;

bool AtspiAccessibility::setUpWithoutBus() {
    return AtspiOwner::setUpWithoutBus.load();
}

bool AtspiAccessibility::isEnabled(std::stop_token) {
    return accessibilityBusStatus().enabled;
}

bool AtspiAccessibility::requestEnabled(std::stop_token) {
    return enableAccessibility();
}

std::optional<AccessibleRef> AtspiAccessibility::application(pid_t pid, std::stop_token stop) {
    return m_owner
        ->call<std::optional<AccessibleRef>>([pid](AtspiOwner& owner) { return owner.application(pid); },
                                             stop)
        .value_or(std::nullopt);
}

std::optional<pid_t> AtspiAccessibility::activeApplication(std::stop_token stop) {
    return m_owner
        ->call<std::optional<pid_t>>([](AtspiOwner& owner) { return owner.activeApplication(); }, stop)
        .value_or(std::nullopt);
}

std::optional<AccessibleSnapshot> AtspiAccessibility::snapshot(const AccessibleRef& ref,
                                                               bool withValue,
                                                               std::stop_token stop) {
    return m_owner
        ->call<std::optional<AccessibleSnapshot>>(
            [ref, withValue](AtspiOwner& owner) { return owner.snapshot(ref, withValue); }, stop)
        .value_or(std::nullopt);
}

std::vector<AccessibleChild> AtspiAccessibility::children(const AccessibleRef& ref,
                                                          std::stop_token stop) {
    return m_owner
        ->call<std::vector<AccessibleChild>>([ref](AtspiOwner& owner) { return owner.children(ref); },
                                             stop)
        .value_or(std::vector<AccessibleChild>{});
}

std::uint32_t AtspiAccessibility::interfaces(const AccessibleRef& ref, std::stop_token stop) {
    return m_owner
        ->call<std::uint32_t>(
            [ref](AtspiOwner& owner) -> std::uint32_t {
                AtspiAccessible* object = owner.find(ref);
                if (!object)
                    return 0;
                std::uint32_t bits = 0;
                GArray* names = atspi_accessible_get_interfaces(object);
                for (guint index = 0; names && index < names->len; ++index) {
                    const std::string_view name = g_array_index(names, gchar*, index);
                    if (name == "Action")
                        bits |= interfaceAction;
                    else if (name == "EditableText")
                        bits |= interfaceEditableText;
                    else if (name == "Value")
                        bits |= interfaceValue;
                    else if (name == "Text")
                        bits |= interfaceText;
                }
                if (names) {
                    for (guint index = 0; index < names->len; ++index)
                        g_free(g_array_index(names, gchar*, index));
                    g_array_free(names, TRUE);
                }
                return bits;
            },
            stop)
        .value_or(0);
}

std::vector<std::string> AtspiAccessibility::actionNames(const AccessibleRef& ref,
                                                         std::stop_token stop) {
    return m_owner
        ->call<std::vector<std::string>>(
            [ref](AtspiOwner& owner) {
                std::vector<std::string> names;
                AtspiAccessible* object = owner.find(ref);
                AtspiAction* action = object ? atspi_accessible_get_action_iface(object) : nullptr;
                if (!action)
                    return names;
                GError* error = nullptr;
                const gint count = atspi_action_get_n_actions(action, &error);
                if (error)
                    g_clear_error(&error);
                for (gint index = 0; index < count; ++index) {
                    gchar* name = atspi_action_get_action_name(action, index, &error);
                    if (error)
                        g_clear_error(&error);
                    names.emplace_back(name ? name : "");
                    g_free(name);
                }
                g_object_unref(action);
                return names;
            },
            stop)
        .value_or(std::vector<std::string>{});
}

ActionOutcome AtspiAccessibility::doAction(const AccessibleRef& ref, std::int32_t index,
                                           std::stop_token) {
    // Once asked, the action goes ahead whatever the caller's stop says.
    return m_owner
        ->call<ActionOutcome>(
            [ref, index](AtspiOwner& owner) {
                AtspiAccessible* object = owner.find(ref);
                AtspiAction* action = object ? atspi_accessible_get_action_iface(object) : nullptr;
                if (!action)
                    return ActionOutcome::refused;
                GError* error = nullptr;
                const gboolean done = atspi_action_do_action(action, index, &error);
                g_object_unref(action);
                if (error) {
                    const bool noReply = isNoReply(error);
                    g_error_free(error);
                    return noReply ? ActionOutcome::noReply : ActionOutcome::refused;
                }
                return done ? ActionOutcome::done : ActionOutcome::refused;
            },
            {})
        .value_or(ActionOutcome::refused);
}

bool AtspiAccessibility::grabFocus(const AccessibleRef& ref, std::stop_token) {
    return m_owner
        ->call<bool>(
            [ref](AtspiOwner& owner) {
                AtspiAccessible* object = owner.find(ref);
                AtspiComponent* component =
                    object ? atspi_accessible_get_component_iface(object) : nullptr;
                if (!component)
                    return false;
                GError* error = nullptr;
                const gboolean done = atspi_component_grab_focus(component, &error);
                g_object_unref(component);
                if (error)
                    g_error_free(error);
                return done != FALSE && !error;
            },
            {})
        .value_or(false);
}

bool AtspiAccessibility::setText(const AccessibleRef& ref, const std::string& text,
                                 std::stop_token) {
    return m_owner
        ->call<bool>(
            [ref, text](AtspiOwner& owner) {
                AtspiAccessible* object = owner.find(ref);
                AtspiEditableText* editable =
                    object ? atspi_accessible_get_editable_text_iface(object) : nullptr;
                if (!editable)
                    return false;
                GError* error = nullptr;
                const gboolean done =
                    atspi_editable_text_set_text_contents(editable, text.c_str(), &error);
                g_object_unref(editable);
                if (error)
                    g_error_free(error);
                return done != FALSE && !error;
            },
            {})
        .value_or(false);
}

bool AtspiAccessibility::setNumber(const AccessibleRef& ref, double value, std::stop_token) {
    return m_owner
        ->call<bool>(
            [ref, value](AtspiOwner& owner) {
                AtspiAccessible* object = owner.find(ref);
                AtspiValue* numeric = object ? atspi_accessible_get_value_iface(object) : nullptr;
                if (!numeric)
                    return false;
                GError* error = nullptr;
                const gboolean done = atspi_value_set_current_value(numeric, value, &error);
                g_object_unref(numeric);
                if (error)
                    g_error_free(error);
                return done != FALSE && !error;
            },
            {})
        .value_or(false);
}

std::optional<AccessibleRef> AtspiAccessibility::focusedObject(const AccessibleRef& application,
                                                              const std::optional<AccessibleRef>& candidate,
                                                              std::stop_token stop) {
    return m_owner
        ->call<std::optional<AccessibleRef>>(
            [application, candidate](AtspiOwner& owner) -> std::optional<AccessibleRef> {
                AtspiAccessible* app = owner.find(application);
                if (!app)
                    return std::nullopt;
                AtspiAccessible* focused =
                    owner.focusedObject(app, candidate ? owner.find(*candidate) : nullptr);
                if (!focused)
                    return std::nullopt;
                return owner.remember(focused);
            },
            stop)
        .value_or(std::nullopt);
}

bool AtspiAccessibility::passwordTextFocused(std::stop_token stop) {
    return m_owner
        ->call<bool>(
            [](AtspiOwner& owner) {
                bool found = false;
                owner.eachApplication([&](AtspiAccessible* app) {
                    if (AtspiAccessible* focused = owner.focusedObject(app, nullptr)) {
                        found = atspi_accessible_get_role(focused, nullptr) ==
                                ATSPI_ROLE_PASSWORD_TEXT;
                        g_object_unref(focused);
                    }
                    return !found;
                });
                return found;
            },
            stop)
        .value_or(false);
}

TypingFocus AtspiAccessibility::typingFocus(pid_t pid, const AccessibleRef& application,
                                            const AccessibleRef& element, bool withValue,
                                            std::stop_token stop) {
    return m_owner
        ->call<TypingFocus>(
            [pid, application, element, withValue](AtspiOwner& owner) {
                return owner.typingFocus(pid, application, element, withValue);
            },
            stop)
        .value_or(TypingFocus{});
}

} // namespace tarq::platform
