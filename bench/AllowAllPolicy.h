#pragma once

#include "core/SecurityContracts.h"

#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace tarq::bench {

// Allows every call and answers no approval, so a benchmark measures the
// pipeline around a tool rather than the policy.
class AllowAll : public PolicyDeciding, public ApprovalBroker {
public:
    PolicyDecision evaluate(const AccessRequest&) override { return PolicyDecision::Allow{}; }
    std::vector<std::string> recordApproval(const ApprovalResponse&, const ApprovalRequest&) override {
        return {};
    }
    void consume(const std::vector<std::string>&, const std::string&) override {}
    Confinement confinement(const std::string&, const std::optional<std::string>&) override {
        return {};
    }
    ApprovalResponse requestApproval(const ApprovalRequest&, std::stop_token) override {
        return ApprovalResponse::Unanswered{};
    }
};

} // namespace tarq::bench
