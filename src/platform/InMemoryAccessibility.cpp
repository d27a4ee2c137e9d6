#include "platform/InMemoryAccessibility.h"

#include <algorithm>

namespace tarq::platform {

AccessibleRef InMemoryAccessibility::addApplication(pid_t pid, Node node) {
    std::lock_guard lock(m_mutex);
    AccessibleRef ref{":1." + std::to_string(pid), "/org/a11y/atspi/accessible/root"};
    m_nodes[ref] = Stored{std::move(node), std::nullopt, {}};
    m_applications[pid] = ref;
    return ref;
}

AccessibleRef InMemoryAccessibility::add(const AccessibleRef& parent, Node node) {
    std::lock_guard lock(m_mutex);
    AccessibleRef ref{parent.busName, "/org/a11y/atspi/accessible/" + std::to_string(++m_nextID)};
    m_nodes[ref] = Stored{std::move(node), parent, {}};
    m_nodes.at(parent).children.push_back(ref);
    return ref;
}

void InMemoryAccessibility::remove(const AccessibleRef& ref) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end())
        return;
    if (found->second.parent) {
        auto& siblings = m_nodes.at(*found->second.parent).children;
        siblings.erase(std::find(siblings.begin(), siblings.end(), ref));
    }
    std::vector<AccessibleRef> pending{ref};
    while (!pending.empty()) {
        const AccessibleRef next = pending.back();
        pending.pop_back();
        const auto node = m_nodes.find(next);
        pending.insert(pending.end(), node->second.children.begin(), node->second.children.end());
        m_nodes.erase(node);
    }
}

void InMemoryAccessibility::setEnabled(bool enabled) {
    std::lock_guard lock(m_mutex);
    m_enabled = enabled;
}

void InMemoryAccessibility::setActiveApplication(std::optional<pid_t> pid) {
    std::lock_guard lock(m_mutex);
    m_active = pid;
}

std::int64_t InMemoryAccessibility::requests() const {
    std::lock_guard lock(m_mutex);
    return m_requests;
}

bool InMemoryAccessibility::isEnabled(std::stop_token) {
    std::lock_guard lock(m_mutex);
    return m_enabled;
}

bool InMemoryAccessibility::requestEnabled(std::stop_token) {
    std::lock_guard lock(m_mutex);
    m_enabled = true;
    return true;
}

std::optional<AccessibleRef> InMemoryAccessibility::application(pid_t pid, std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_applications.find(pid);
    if (found == m_applications.end() || !m_nodes.contains(found->second))
        return std::nullopt;
    return found->second;
}

std::optional<pid_t> InMemoryAccessibility::activeApplication(std::stop_token) {
    std::lock_guard lock(m_mutex);
    return m_active;
}

std::optional<AccessibleSnapshot> InMemoryAccessibility::snapshot(const AccessibleRef& ref,
                                                                  bool withValue,
                                                                  std::stop_token) {
    std::lock_guard lock(m_mutex);
    ++m_requests;
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end())
        return std::nullopt;
    const Stored& stored = found->second;
    AccessibleSnapshot snapshot{stored.node.role,
                                std::nullopt,
                                stored.node.name,
                                stored.node.description,
                                stored.node.accessibleID,
                                stored.node.extents,
                                static_cast<std::int64_t>(stored.children.size()),
                                {}};
    if (stored.parent)
        snapshot.parentRole = m_nodes.at(*stored.parent).node.role;
    if (withValue && stored.node.role.name != "password text")
        snapshot.value = stored.node.value;
    return snapshot;
}

std::vector<AccessibleChild> InMemoryAccessibility::children(const AccessibleRef& ref,
                                                             std::stop_token) {
    std::lock_guard lock(m_mutex);
    ++m_requests;
    std::vector<AccessibleChild> children;
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end())
        return children;
    for (const auto& child : found->second.children)
        children.push_back({child, m_nodes.at(child).node.role});
    return children;
}

void InMemoryAccessibility::update(const AccessibleRef& ref, Node node) {
    std::lock_guard lock(m_mutex);
    m_nodes.at(ref).node = std::move(node);
}

std::optional<InMemoryAccessibility::Node> InMemoryAccessibility::node(const AccessibleRef& ref) const {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    return found == m_nodes.end() ? std::nullopt : std::optional(found->second.node);
}

std::vector<InMemoryAccessibility::Performed> InMemoryAccessibility::performed() const {
    std::lock_guard lock(m_mutex);
    return m_performed;
}

std::uint32_t InMemoryAccessibility::interfaces(const AccessibleRef& ref, std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    return found == m_nodes.end() ? 0 : found->second.node.interfaces;
}

std::vector<std::string> InMemoryAccessibility::actionNames(const AccessibleRef& ref,
                                                            std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    return found == m_nodes.end() ? std::vector<std::string>{} : found->second.node.actions;
}

ActionOutcome InMemoryAccessibility::doAction(const AccessibleRef& ref, std::int32_t index,
                                              std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end() || index < 0 ||
        static_cast<std::size_t>(index) >= found->second.node.actions.size())
        return ActionOutcome::refused;
    Node& node = found->second.node;
    const std::string& name = node.actions[static_cast<std::size_t>(index)];
    m_performed.push_back({ref, name});
    std::string lower = name;
    for (char& c : lower)
        c = (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
    if (node.actionOutcome != ActionOutcome::refused && node.role.has(stateCheckable) &&
        (lower == "click" || lower == "toggle" || lower == "press")) {
        node.role.states ^= stateChecked;
        node.value = node.role.has(stateChecked);
    }
    return node.actionOutcome;
}

bool InMemoryAccessibility::grabFocus(const AccessibleRef& ref, std::stop_token) {
    std::lock_guard lock(m_mutex);
    if (!m_nodes.contains(ref))
        return false;
    for (auto& [other, stored] : m_nodes) {
        if (other.busName == ref.busName)
            stored.node.role.states &= ~std::uint32_t(stateFocused);
    }
    m_nodes.at(ref).node.role.states |= stateFocused;
    return true;
}

bool InMemoryAccessibility::setText(const AccessibleRef& ref, const std::string& text,
                                    std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end() || !(found->second.node.interfaces & interfaceEditableText))
        return false;
    found->second.node.value = text;
    return true;
}

bool InMemoryAccessibility::setNumber(const AccessibleRef& ref, double value, std::stop_token) {
    std::lock_guard lock(m_mutex);
    const auto found = m_nodes.find(ref);
    if (found == m_nodes.end() || !(found->second.node.interfaces & interfaceValue))
        return false;
    found->second.node.value = value;
    return true;
}

std::optional<AccessibleRef> InMemoryAccessibility::focusedObject(const AccessibleRef& application,
                                                                 const std::optional<AccessibleRef>&,
                                                                 std::stop_token) {
    std::lock_guard lock(m_mutex);
    for (const auto& [ref, stored] : m_nodes) {
        if (ref.busName == application.busName && ref != application &&
            stored.node.role.has(stateFocused))
            return ref;
    }
    return std::nullopt;
}

bool InMemoryAccessibility::passwordTextFocused(std::stop_token) {
    std::lock_guard lock(m_mutex);
    return std::any_of(m_nodes.begin(), m_nodes.end(), [](const auto& entry) {
        return entry.second.node.role.has(stateFocused) &&
               entry.second.node.role.name == "password text";
    });
}

} // namespace tarq::platform
