#pragma once

#include "platform/AccessibilityBackend.h"

#include <memory>

namespace tarq::platform {

struct AtspiOwner;

// Other applications' interfaces through libatspi. libatspi is not thread-safe,
// so the process's one owner thread (AtspiOwner), with a main context of its
// own, makes every call; a caller hands it the request and waits with its stop
// token (a stopped caller returns at once with nothing, and the request still
// finishes on the owner thread). Each request to another application waits at
// most 3 s.
//
// Objects handed out are remembered by (bus name, object path) so that later
// requests find them again; the memory is cleared once it holds 100,000
// objects, after which older references read as gone. On Wayland no object
// has extents. The accessibility bus is joined by the first request that
// finds one, once per process; until then every request answers nothing.
// Callable from any thread, the owner thread included (an event handler).
class AtspiAccessibility final : public AccessibilityBackend {
public:
    AtspiAccessibility();
    ~AtspiAccessibility() override;
    AtspiAccessibility(const AtspiAccessibility&) = delete;
    AtspiAccessibility& operator=(const AtspiAccessibility&) = delete;

    // Whether this process set libatspi up before it could reach an
    // accessibility bus: libatspi is set up once per process, so no bus is
    // joined later, and every request answers nothing.
    static bool setUpWithoutBus();

    bool isEnabled(std::stop_token stop) override;
    bool requestEnabled(std::stop_token stop) override;
    std::optional<AccessibleRef> application(pid_t pid, std::stop_token stop) override;
    std::optional<pid_t> activeApplication(std::stop_token stop) override;
    std::optional<AccessibleSnapshot> snapshot(const AccessibleRef& ref, bool withValue,
                                               std::stop_token stop) override;
    std::vector<AccessibleChild> children(const AccessibleRef& ref, std::stop_token stop) override;
    std::uint32_t interfaces(const AccessibleRef& ref, std::stop_token stop) override;
    std::vector<std::string> actionNames(const AccessibleRef& ref, std::stop_token stop) override;
    ActionOutcome doAction(const AccessibleRef& ref, std::int32_t index,
                           std::stop_token stop) override;
    bool grabFocus(const AccessibleRef& ref, std::stop_token stop) override;
    bool setText(const AccessibleRef& ref, const std::string& text, std::stop_token stop) override;
    bool setNumber(const AccessibleRef& ref, double value, std::stop_token stop) override;
    std::optional<AccessibleRef> focusedObject(const AccessibleRef& application,
                                              const std::optional<AccessibleRef>& candidate,
                                              std::stop_token stop) override;
    bool passwordTextFocused(std::stop_token stop) override;
    // One request to the owner thread; the active application is the typing
    // one when a frame of it is active, without asking the others.
    TypingFocus typingFocus(pid_t pid, const AccessibleRef& application,
                            const AccessibleRef& element, bool withValue,
                            std::stop_token stop) override;

private:
    std::shared_ptr<AtspiOwner> m_owner;
};

} // namespace tarq::platform
