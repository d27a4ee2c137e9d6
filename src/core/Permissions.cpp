#include "core/Permissions.h"

#include <utility>

namespace tarq {

std::string_view label(ApprovalTier tier) {
    switch (tier) {
    case ApprovalTier::readOnly: return "Tier 0 \u00B7 Read-only";
    case ApprovalTier::reversibleWrite: return "Tier 1 \u00B7 Reversible write";
    case ApprovalTier::consequential: return "Tier 2 \u00B7 Consequential";
    case ApprovalTier::highRisk: return "Tier 3 \u00B7 High-risk";
    }
    std::unreachable();
}

std::optional<ApprovalTier> approvalTier(std::int64_t value) {
    if (value < 0 || value > 3)
        return std::nullopt;
    return static_cast<ApprovalTier>(value);
}

} // namespace tarq
