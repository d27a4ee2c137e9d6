#include "security/AuditLogError.h"

#include <utility>

namespace tarq::security {

AuditLogError::AuditLogError(Case errorCase)
    : m_case(std::move(errorCase)), m_description("Audit log: " + std::get<Io>(m_case).message) {}

} // namespace tarq::security
