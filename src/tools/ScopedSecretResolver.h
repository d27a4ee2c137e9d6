#pragma once

#include "core/Redactor.h"
#include "core/SecurityContracts.h"

#include <functional>
#include <set>
#include <stop_token>
#include <string>

namespace tarq::tools {

// The secret resolver one tool call gets: it resolves through `base` only the
// references the call declared (its secret capabilities), makes every value it
// hands out known to the redactor, and audits each use as secretUsed. Any
// thread. `base`, the redactor and the sink outlive it.
class ScopedSecretResolver : public SecretResolving {
public:
    ScopedSecretResolver(SecretResolving& base, std::set<std::string, std::less<>> allowed,
                         Redactor& redactor, AuditSink* audit, std::string runID,
                         std::string toolID);

    // Throws ToolError::permissionDenied "Secret <reference> was not declared by
    // this call" for any other reference; errors of `base` pass unchanged.
    std::string secret(const std::string& reference, std::stop_token stop) override;

private:
    SecretResolving& m_base;
    const std::set<std::string, std::less<>> m_allowed;
    Redactor& m_redactor;
    AuditSink* m_audit; // optional
    const std::string m_runID;
    const std::string m_toolID;
};

} // namespace tarq::tools
