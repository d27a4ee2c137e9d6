// Named leases: one holder at a time across processes.
#include "persistence/TARQStore.h"

#include <cmath>

namespace tarq::persistence {

namespace {

// The whole rule (free, renewed by the holder, taken over once expired) is one
// statement, so two processes racing for a lease cannot both win.
const std::string kAcquire =
    "INSERT INTO leases(name, owner, acquired_at, expires_at) VALUES(?1, ?2, ?3, ?4)\n"
    "ON CONFLICT(name) DO UPDATE SET "
    "acquired_at = CASE WHEN leases.owner = excluded.owner THEN leases.acquired_at "
    "ELSE excluded.acquired_at END, "
    "owner = excluded.owner, expires_at = excluded.expires_at\n"
    "WHERE leases.owner = excluded.owner OR leases.expires_at <= ?3";

} // namespace

bool TARQStore::acquireLease(const std::string& name, const std::string& owner, double ttlSeconds) {
    // An infinite lease would outlive a holder that died without releasing it.
    if (name.empty() || owner.empty() || !(ttlSeconds > 0) || !std::isfinite(ttlSeconds))
        throw StoreError::invalidArgument("lease name, owner and a positive ttl are required");
    const Date time = now();
    return withDatabase([&](Database& db) {
        return db.run(kAcquire, {name, owner, time.referenceSeconds(),
                                 time.addingSeconds(ttlSeconds).referenceSeconds()}) == 1;
    });
}

bool TARQStore::releaseLease(const std::string& name, const std::string& owner) {
    return withDatabase([&](Database& db) {
        return db.run("DELETE FROM leases WHERE name = ? AND owner = ?", {name, owner}) > 0;
    });
}

std::optional<std::string> TARQStore::leaseOwner(const std::string& name) {
    const Date time = now();
    return withDatabase([&](Database& db) {
        return db.queryFirst("SELECT owner FROM leases WHERE name = ? AND expires_at > ?",
                             {name, time.referenceSeconds()},
                             [](const Row& row) { return row.text(0); });
    });
}

std::optional<Date> TARQStore::leaseExpiry(const std::string& name) {
    const Date time = now();
    return withDatabase([&](Database& db) {
        return db.queryFirst("SELECT expires_at FROM leases WHERE name = ? AND expires_at > ?",
                             {name, time.referenceSeconds()},
                             [](const Row& row) { return Date::fromReferenceSeconds(row.real(0)); });
    });
}

} // namespace tarq::persistence
