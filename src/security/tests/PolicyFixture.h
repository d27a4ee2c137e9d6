#pragma once

#include "security/InMemoryGrantStore.h"
#include "security/PolicyEngine.h"

#include "core/Coding.h"
#include "core/PathResolver.h"
#include "tests/support/Printers.h"

#include <gtest/gtest.h>

#include <mutex>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

namespace tarq {

inline void PrintTo(const PermissionGrant& grant, std::ostream* out) {
    *out << jsonEncoding(grant).serialized();
}
inline void PrintTo(const AuditEntry& entry, std::ostream* out) {
    *out << jsonEncoding(entry).serialized();
}
inline void PrintTo(const PolicyDecision& decision, std::ostream* out) {
    if (const auto* allow = decision.as<PolicyDecision::Allow>())
        *out << "allow " << jsonEncoding(allow->grantIDs).serialized();
    else if (const auto* ask = decision.as<PolicyDecision::NeedsApproval>())
        *out << "needs approval " << jsonEncoding(ask->request).serialized();
    else
        *out << "deny: " << decision.as<PolicyDecision::Deny>()->reason;
}

} // namespace tarq

namespace tarq::security::test {

// Keeps every entry it is given, in order.
class RecordingSink : public AuditSink {
public:
    void record(const AuditEntry& entry) override {
        std::lock_guard guard(m_mutex);
        m_entries.push_back(entry);
    }
    std::vector<AuditEntry> entries() {
        std::lock_guard guard(m_mutex);
        return m_entries;
    }

private:
    std::mutex m_mutex;
    std::vector<AuditEntry> m_entries;
};

inline const Date kCreated = Date::fromReferenceSeconds(690000000);

inline PermissionGrant makeGrant(std::string id, Capability capability,
                                 GrantScope scope = GrantScope::Persistent{},
                                 ApprovalTier maxTier = ApprovalTier::consequential,
                                 Date createdAt = kCreated) {
    return {
        .id = std::move(id),
        .capability = std::move(capability),
        .scope = std::move(scope),
        .maxTier = maxTier,
        .createdAt = createdAt,
        .source = "user",
        .note = "",
    };
}

inline std::vector<std::string> grantIDs(const std::vector<PermissionGrant>& grants) {
    std::vector<std::string> ids;
    for (const auto& grant : grants)
        ids.push_back(grant.id);
    return ids;
}

// An engine over an in-memory store, a recording sink, a clock the test
// sets, and a resolver whose home is /home/tester.
class PolicyFixture : public ::testing::Test {
protected:
    Date now = Date::fromReferenceSeconds(700000000);
    InMemoryGrantStore store;
    RecordingSink sink;
    PathResolver paths{{.home = "/home/tester", .dataFolder = "/nonexistent/tarq-data"}};
    PolicyEngine engine{store, &sink, [this] { return now; }, paths};

    static AccessRequest request(ApprovalTier tier, std::vector<Capability> capabilities) {
        return {
            .runID = "run-1",
            .callID = "call-1",
            .toolID = "files.write",
            .capabilities = std::move(capabilities),
            .tier = tier,
            .sideEffect = tier == ApprovalTier::readOnly ? SideEffect::read : SideEffect::write,
            .summary = "write the report",
        };
    }

    void seed(const std::vector<PermissionGrant>& grants) {
        for (const auto& grant : grants)
            store.saveGrant(grant);
    }

    std::vector<std::string> kinds() {
        std::vector<std::string> names;
        for (const auto& entry : sink.entries())
            names.emplace_back(enumName(entry.kind));
        return names;
    }
};

} // namespace tarq::security::test
