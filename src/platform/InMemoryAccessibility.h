#pragma once

#include "platform/AccessibilityBackend.h"

#include <map>
#include <mutex>

namespace tarq::platform {

// An accessible interface held in memory, for tests of the element model.
// Objects are added under their parents; the first object of a process is
// its application. Thread-safe.
class InMemoryAccessibility final : public AccessibilityBackend {
public:
    struct Node {
        AccessibleRole role;
        std::optional<std::string> name;
        std::optional<std::string> description;
        std::optional<std::string> accessibleID;
        std::optional<AccessibleExtents> extents;
        AccessibleValue value;
        std::uint32_t interfaces = 0;
        std::vector<std::string> actions;
        ActionOutcome actionOutcome = ActionOutcome::done;
    };
    struct Performed {
        AccessibleRef ref;
        std::string action;
        bool operator==(const Performed&) const = default;
    };

    // Adds an application object for `pid` and returns it.
    AccessibleRef addApplication(pid_t pid, Node node);
    // Adds `node` as the last child of `parent` and returns it.
    AccessibleRef add(const AccessibleRef& parent, Node node);
    // Removes the object and everything below it.
    void remove(const AccessibleRef& ref);
    void setEnabled(bool enabled);
    void setActiveApplication(std::optional<pid_t> pid);
    // How many snapshot and children requests were answered.
    std::int64_t requests() const;
    // Replaces what the object says about itself (its children stay).
    void update(const AccessibleRef& ref, Node node);
    std::optional<Node> node(const AccessibleRef& ref) const;
    // The actions done so far, in order. An action named "click", "toggle" or
    // "press" (in any letter case) of a checkable object flips its checked state.
    std::vector<Performed> performed() const;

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
    // Moves the focused state to the object within its application.
    bool grabFocus(const AccessibleRef& ref, std::stop_token stop) override;
    bool setText(const AccessibleRef& ref, const std::string& text, std::stop_token stop) override;
    bool setNumber(const AccessibleRef& ref, double value, std::stop_token stop) override;
    std::optional<AccessibleRef> focusedObject(const AccessibleRef& application,
                                              const std::optional<AccessibleRef>& candidate,
                                              std::stop_token stop) override;
    bool passwordTextFocused(std::stop_token stop) override;

private:
    struct Stored {
        Node node;
        std::optional<AccessibleRef> parent;
        std::vector<AccessibleRef> children;
    };
    mutable std::mutex m_mutex; // guards everything below
    std::map<AccessibleRef, Stored> m_nodes;
    std::map<pid_t, AccessibleRef> m_applications;
    bool m_enabled = true;
    std::optional<pid_t> m_active;
    std::int64_t m_requests = 0;
    std::vector<Performed> m_performed;
    std::int64_t m_nextID = 0;
};

} // namespace tarq::platform
