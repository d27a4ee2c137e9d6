#include "tools/ScopedSecretResolver.h"

#include "core/AuditEntry.h"
#include "core/Date.h"
#include "core/ToolError.h"
#include "core/UUID.h"

#include <utility>

namespace tarq::tools {

ScopedSecretResolver::ScopedSecretResolver(SecretResolving& base,
                                           std::set<std::string, std::less<>> allowed,
                                           Redactor& redactor, AuditSink* audit,
                                           std::string runID, std::string toolID)
    : m_base(base), m_allowed(std::move(allowed)), m_redactor(redactor), m_audit(audit),
      m_runID(std::move(runID)), m_toolID(std::move(toolID)) {}

std::string ScopedSecretResolver::secret(const std::string& reference, std::stop_token stop) {
    if (!m_allowed.contains(reference))
        throw ToolError::permissionDenied("Secret " + reference + " was not declared by this call");
    std::string value = m_base.secret(reference, std::move(stop));
    m_redactor.registerSecret(value);
    if (m_audit) {
        // The detail names only the reference, so it is written as it stands.
        m_audit->record(AuditEntry{.id = randomUUIDString(),
                                   .timestamp = Date::now(),
                                   .kind = AuditEntry::Kind::secretUsed,
                                   .runID = m_runID,
                                   .toolID = m_toolID,
                                   .detail = "Secret reference " + reference + " used",
                                   .data = JSONValue::object({{"reference", reference}})});
    }
    return value;
}

} // namespace tarq::tools
