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

} // namespace tarq::platform
