#include "platform/InMemorySecretStore.h"

#include <utility>

namespace tarq::platform {

InMemorySecretStore::InMemorySecretStore(std::string service) : m_service(std::move(service)) {}

InMemorySecretStore::~InMemorySecretStore() {
    for (auto& [account, item] : m_items)
        wipe(item.value);
}

std::optional<std::string> InMemorySecretStore::read(std::string_view account) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(account);
    if (found == m_items.end())
        return std::nullopt;
    return found->second.value;
}

std::optional<SecretItemInfo> InMemorySecretStore::find(std::string_view account) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(account);
    if (found == m_items.end())
        return std::nullopt;
    return SecretItemInfo{found->first, found->second.label};
}

std::vector<SecretItemInfo> InMemorySecretStore::list() {
    std::lock_guard lock(m_mutex);
    std::vector<SecretItemInfo> items;
    for (const auto& [account, item] : m_items)
        items.push_back({account, item.label});
    return items;
}

bool InMemorySecretStore::update(std::string_view account, std::string_view value) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(account);
    if (found == m_items.end())
        return false;
    wipe(found->second.value);
    found->second.value = value;
    return true;
}

void InMemorySecretStore::add(std::string_view account, std::string_view value,
                              std::string_view label) {
    std::lock_guard lock(m_mutex);
    auto& item = m_items[std::string(account)];
    wipe(item.value);
    item.value = value;
    item.label = label;
}

bool InMemorySecretStore::remove(std::string_view account) {
    std::lock_guard lock(m_mutex);
    auto found = m_items.find(account);
    if (found == m_items.end())
        return false;
    wipe(found->second.value);
    m_items.erase(found);
    return true;
}

} // namespace tarq::platform
