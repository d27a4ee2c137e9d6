#pragma once

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

namespace tarq::platform {

// One object of another application's accessible interface, named as the
// accessibility bus names it: the application's bus name and the object's path.
struct AccessibleRef {
    std::string busName;
    std::string objectPath;
    bool operator==(const AccessibleRef&) const = default;
    auto operator<=>(const AccessibleRef&) const = default;
};

// The states of an object that the element model reads, as bits.
enum AccessibleState : std::uint32_t {
    stateActive = 1u << 0,
    stateChecked = 1u << 1,
    stateCheckable = 1u << 2,
    stateEditable = 1u << 3,
    stateEnabled = 1u << 4,
    stateFocused = 1u << 5,
    stateSingleLine = 1u << 6,
    stateMultiLine = 1u << 7,
};

// An object's role as the accessibility bus names it ("push button", "menu
// bar" …) with its states.
struct AccessibleRole {
    std::string name;
    std::uint32_t states = 0;
    bool has(AccessibleState state) const { return (states & state) != 0; }
    bool operator==(const AccessibleRole&) const = default;
};

struct AccessibleExtents {
    double x = 0, y = 0, width = 0, height = 0;
    bool operator==(const AccessibleExtents&) const = default;
};

// An object's value: its text (Text interface), its current number (Value
// interface) or, for a checkable object, whether it is checked; in that order
// of preference.
using AccessibleValue = std::variant<std::monostate, std::string, double, bool>;

// What one object says about itself at one moment.
struct AccessibleSnapshot {
    AccessibleRole role;
    std::optional<AccessibleRole> parentRole; // absent for an application
    std::optional<std::string> name;
    std::optional<std::string> description;
    std::optional<std::string> accessibleID;
    std::optional<AccessibleExtents> extents; // absent without screen coordinates (Wayland)
    std::int64_t childCount = 0;
    AccessibleValue value; // read only when asked for; never a password text's text
    bool operator==(const AccessibleSnapshot&) const = default;
};

// A child of an object with its role, as a walk needs it to name the child.
struct AccessibleChild {
    AccessibleRef ref;
    AccessibleRole role;
    bool operator==(const AccessibleChild&) const = default;
};

// The interfaces of an object that the action tools use, as bits.
enum AccessibleInterface : std::uint32_t {
    interfaceAction = 1u << 0,
    interfaceEditableText = 1u << 1,
    interfaceValue = 1u << 2,
    interfaceText = 1u << 3,
};

// What typing into an element checks between two chunks, read in one request.
struct TypingFocus {
    // The process of the application whose frame is active, as
    // activeApplication() answers, the typing application asked first.
    std::optional<pid_t> activeApplication;
    // The object with keyboard focus, as focusedObject() answers with the
    // element as the candidate.
    std::optional<AccessibleRef> focused;
    // The element's role, name and description, with its value when asked
    // (parentRole, accessibleID, extents and childCount are not read); nothing
    // when it is gone.
    std::optional<AccessibleSnapshot> element;
    bool operator==(const TypingFocus&) const = default;
};

// How an action request ended: the application said it did it; it did not
// answer within the messaging time-out (the action may still happen, e.g.
// behind a modal dialog it opened); or it refused, or the request failed.
enum class ActionOutcome { done, noReply, refused };

// Other applications' accessible interfaces. Every call may block while the
// other application answers (each request bounded by the implementation's
// time-out) and gives up early when `stop` is requested; a failed request, an
// object that is gone and a stop all give nothing or an empty list, never an
// exception. Callable from any thread.
class AccessibilityBackend {
public:
    virtual ~AccessibilityBackend() = default;

    // The accessibility bus is reachable and accessibility is switched on.
    virtual bool isEnabled(std::stop_token stop) = 0;
    // Asks the desktop to switch accessibility on; true when it is on afterwards.
    virtual bool requestEnabled(std::stop_token stop) = 0;
    // The application object of the process.
    virtual std::optional<AccessibleRef> application(pid_t pid, std::stop_token stop) = 0;
    // The process of the application whose frame is active.
    virtual std::optional<pid_t> activeApplication(std::stop_token stop) = 0;
    virtual std::optional<AccessibleSnapshot> snapshot(const AccessibleRef& ref, bool withValue,
                                                       std::stop_token stop) = 0;
    virtual std::vector<AccessibleChild> children(const AccessibleRef& ref,
                                                  std::stop_token stop) = 0;

    // Acting on objects. A request once sent is not withdrawn by a stop.
    virtual std::uint32_t interfaces(const AccessibleRef& ref, std::stop_token stop) = 0;
    // The object's actions in the application's order; empty without the
    // Action interface.
    virtual std::vector<std::string> actionNames(const AccessibleRef& ref,
                                                 std::stop_token stop) = 0;
    virtual ActionOutcome doAction(const AccessibleRef& ref, std::int32_t index,
                                   std::stop_token stop) = 0;
    virtual bool grabFocus(const AccessibleRef& ref, std::stop_token stop) = 0;
    // EditableText: replaces the whole text. False when refused.
    virtual bool setText(const AccessibleRef& ref, const std::string& text,
                         std::stop_token stop) = 0;
    // Value: sets the current value. False when refused.
    virtual bool setNumber(const AccessibleRef& ref, double value, std::stop_token stop) = 0;
    // The object below `application` that has keyboard focus: through the
    // Collection interface where the application offers it; else `candidate`
    // (an object thought to have it) when its own state says focused, or a
    // bounded search of the active windows.
    virtual std::optional<AccessibleRef> focusedObject(const AccessibleRef& application,
                                                      const std::optional<AccessibleRef>& candidate,
                                                      std::stop_token stop) = 0;
    // Whether the focused object of any application is a password text.
    virtual bool passwordTextFocused(std::stop_token stop) = 0;
    // Typing's check between chunks into `element` of `application`, the
    // application object of process `pid`. A back end that answers each call
    // over a bus overrides it to ask in one request.
    virtual TypingFocus typingFocus(pid_t pid, const AccessibleRef& application,
                                    const AccessibleRef& element, bool withValue,
                                    std::stop_token stop) {
        (void)pid;
        return {activeApplication(stop), focusedObject(application, element, stop),
                snapshot(element, withValue, stop)};
    }
};

} // namespace tarq::platform
