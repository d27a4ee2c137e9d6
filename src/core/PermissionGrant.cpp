#include "core/PermissionGrant.h"

#include "core/HashCombine.h"

namespace tarq {
namespace {

struct ScopePayload {
    std::string_view operator()(const GrantScope::Once& scope) const { return scope.callID; }
    std::string_view operator()(const GrantScope::Run& scope) const { return scope.runID; }
    std::string_view operator()(const GrantScope::Workflow& scope) const {
        return scope.workflowID;
    }
    std::string_view operator()(const GrantScope::Persistent&) const { return {}; }
};

} // namespace

std::size_t GrantScope::hash() const noexcept {
    return hashCombine(std::hash<std::string_view>{}(std::visit(ScopePayload{}, m_case)),
                       m_case.index());
}

bool PermissionGrant::isActive(Date date) const noexcept {
    if (revokedAt)
        return false;
    return !expiresAt || *expiresAt > date;
}

} // namespace tarq
