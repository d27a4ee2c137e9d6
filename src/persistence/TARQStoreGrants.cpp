// Permission grants: the store behind the policy engine.
#include "persistence/TARQStore.h"

#include "core/Log.h"

namespace tarq::persistence {

namespace {

const std::string kWriteGrant =
    "INSERT INTO grants(id, capability_kind, capability_scope, scope_kind, scope_ref, max_tier, "
    "created_at, expires_at, revoked_at, source, note)\n"
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11)\n"
    "ON CONFLICT(id) DO UPDATE SET capability_kind = excluded.capability_kind, "
    "capability_scope = excluded.capability_scope, scope_kind = excluded.scope_kind, "
    "scope_ref = excluded.scope_ref, max_tier = excluded.max_tier, "
    "created_at = excluded.created_at, expires_at = excluded.expires_at, "
    "revoked_at = excluded.revoked_at, source = excluded.source, note = excluded.note";

// The order the policy engine relies on: among grants of one scope, the oldest wins.
const std::string kReadGrants =
    "SELECT id, capability_kind, capability_scope, scope_kind, scope_ref, max_tier, created_at, "
    "expires_at, revoked_at, source, note FROM grants ORDER BY created_at, id";

struct ScopeColumns {
    std::string kind;
    std::string reference;
};

ScopeColumns scopeColumns(const GrantScope& scope) {
    struct Columns {
        ScopeColumns operator()(const GrantScope::Once& once) const {
            return {"once", once.callID};
        }
        ScopeColumns operator()(const GrantScope::Run& run) const { return {"run", run.runID}; }
        ScopeColumns operator()(const GrantScope::Workflow& workflow) const {
            return {"workflow", workflow.workflowID};
        }
        ScopeColumns operator()(const GrantScope::Persistent&) const { return {"persistent", ""}; }
    };
    return std::visit(Columns{}, scope.value());
}

std::optional<GrantScope> scopeOf(std::string_view kind, std::string reference) {
    if (kind == "once")
        return GrantScope::Once{std::move(reference)};
    if (kind == "run")
        return GrantScope::Run{std::move(reference)};
    if (kind == "workflow")
        return GrantScope::Workflow{std::move(reference)};
    if (kind == "persistent")
        return GrantScope::Persistent{};
    return std::nullopt;
}

std::optional<Date> dateColumn(const Row& row, int column) {
    if (row.isNull(column))
        return std::nullopt;
    return Date::fromReferenceSeconds(row.real(column));
}

// Nothing for a row this build cannot read back (a kind, tier or scope of a
// later version): such rows are left out of every list.
std::optional<PermissionGrant> grantOf(const Row& row) {
    auto capability = Capability::fromFlatForm(row.text(1), row.text(2));
    const auto tier = approvalTier(row.integer(5));
    auto scope = scopeOf(row.text(3), row.text(4));
    if (!capability || !tier || !scope)
        return std::nullopt;
    return PermissionGrant{
        .id = row.text(0),
        .capability = std::move(*capability),
        .scope = std::move(*scope),
        .maxTier = *tier,
        .createdAt = Date::fromReferenceSeconds(row.real(6)),
        .expiresAt = dateColumn(row, 7),
        .revokedAt = dateColumn(row, 8),
        .source = row.text(9),
        .note = row.text(10),
    };
}

} // namespace

std::vector<PermissionGrant> TARQStore::allGrants() {
    return withReader([](Database& db) { return db.queryPresent(kReadGrants, {}, grantOf); });
}

void TARQStore::writeGrant(const PermissionGrant& grant) {
    const auto scope = scopeColumns(grant.scope);
    withDatabase([&](Database& db) {
        db.run(kWriteGrant,
               {grant.id, std::string(grant.capability.kind()),
                std::string(grant.capability.scope()), scope.kind, scope.reference,
                static_cast<std::int64_t>(grant.maxTier), grant.createdAt.referenceSeconds(),
                orNull(grant.expiresAt), orNull(grant.revokedAt), grant.source, grant.note});
    });
}

bool TARQStore::saveGrant(const PermissionGrant& grant) {
    try {
        writeGrant(grant);
    } catch (const std::exception& error) {
        Logger{"persistence"}.error("grant {} was not stored: {}", grant.id, error.what());
        return false;
    }
    m_hub.publish(StoreChange::grants());
    return true;
}

void TARQStore::revokeGrant(const std::string& id, Date at) {
    revokeStoredGrant(id, at);
}

void TARQStore::revokeAllGrants(Date at) {
    revokeAllStoredGrants(at);
}

bool TARQStore::revokeStoredGrant(const std::string& id, Date at) {
    const bool revoked = withDatabase([&](Database& db) {
        return db.run("UPDATE grants SET revoked_at = ? WHERE id = ? AND revoked_at IS NULL",
                      {at.referenceSeconds(), id}) > 0;
    });
    m_hub.publish(StoreChange::grants());
    return revoked;
}

std::int64_t TARQStore::revokeAllStoredGrants(Date at) {
    const auto revoked = withDatabase([&](Database& db) {
        return db.run("UPDATE grants SET revoked_at = ? WHERE revoked_at IS NULL",
                      {at.referenceSeconds()});
    });
    m_hub.publish(StoreChange::grants());
    return revoked;
}

std::int64_t TARQStore::deleteInactiveGrants(Date before) {
    const auto deleted = withDatabase([&](Database& db) {
        return db.run("DELETE FROM grants WHERE (revoked_at IS NOT NULL AND revoked_at < ?1) "
                      "OR (expires_at IS NOT NULL AND expires_at < ?1)",
                      {before.referenceSeconds()});
    });
    if (deleted > 0)
        m_hub.publish(StoreChange::grants());
    return deleted;
}

} // namespace tarq::persistence
