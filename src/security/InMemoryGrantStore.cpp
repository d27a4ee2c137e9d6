#include "security/InMemoryGrantStore.h"

namespace tarq::security {

InMemoryGrantStore::InMemoryGrantStore(const std::vector<PermissionGrant>& grants) {
    for (const PermissionGrant& grant : grants) {
        if (m_positions.try_emplace(grant.id, m_grants.size()).second)
            m_grants.push_back(grant);
    }
}

PermissionGrant* InMemoryGrantStore::find(const std::string& id) {
    const auto found = m_positions.find(id);
    return found == m_positions.end() ? nullptr : &m_grants[found->second];
}

std::vector<PermissionGrant> InMemoryGrantStore::allGrants() {
    std::lock_guard guard(m_mutex);
    return m_grants;
}

bool InMemoryGrantStore::saveGrant(const PermissionGrant& grant) {
    std::lock_guard guard(m_mutex);
    if (PermissionGrant* stored = find(grant.id)) {
        *stored = grant;
        return true;
    }
    m_positions.emplace(grant.id, m_grants.size());
    m_grants.push_back(grant);
    return true;
}

void InMemoryGrantStore::revokeGrant(const std::string& id, Date at) {
    std::lock_guard guard(m_mutex);
    PermissionGrant* stored = find(id);
    if (stored && !stored->revokedAt)
        stored->revokedAt = at;
}

void InMemoryGrantStore::revokeAllGrants(Date at) {
    std::lock_guard guard(m_mutex);
    for (PermissionGrant& grant : m_grants) {
        if (!grant.revokedAt)
            grant.revokedAt = at;
    }
}

} // namespace tarq::security
