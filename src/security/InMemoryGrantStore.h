#pragma once

#include "core/PermissionGrant.h"
#include "core/SecurityContracts.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace tarq::security {

// A GrantStoring that keeps grants in memory for the life of the object, for
// running the policy engine without a database. Lists grants in the order
// their ids were first stored; ids are never removed. Callable from any
// thread; each operation runs whole, so a caller sees its own saves. No
// operation looks at expiry, scope or tier. Nothing here fails or throws.
class InMemoryGrantStore final : public GrantStoring {
public:
    // Seeded in the given order; of grants sharing an id the first is kept.
    explicit InMemoryGrantStore(const std::vector<PermissionGrant>& grants = {});

    std::vector<PermissionGrant> allGrants() override;
    // A new id goes last; a known id is replaced in its old place.
    bool saveGrant(const PermissionGrant& grant) override;
    // Unknown ids and grants already revoked are left as they are.
    void revokeGrant(const std::string& id, Date at) override;
    void revokeAllGrants(Date at) override;

private:
    PermissionGrant* find(const std::string& id);

    std::mutex m_mutex;                                       // guards the members below
    std::vector<PermissionGrant> m_grants;                    // by first save, each id once
    std::unordered_map<std::string, std::size_t> m_positions; // id to its place in m_grants
};

} // namespace tarq::security
