#pragma once

#include "persistence/Database.h"

#include <cstdint>
#include <span>

namespace tarq::persistence {

// The schema version a fully migrated store file has in user_version.
inline constexpr std::int64_t kStoreSchemaVersion = 4;

// The store's migrations: version 1 (runs, events, receipts, documents,
// workflows, workflow_versions, grants), version 2 (leases and two more
// indexes), version 3 (the owner of each run, and the owners' liveness rows)
// and version 4 (the process behind each owner). A version 2 file gains only
// version 3's column and table; its runs start without an owner. Owner rows
// of a version 3 file name no process and count as gone only once expired.
// Timestamp columns (names ending in _at, and ts) hold seconds since
// 2001-01-01 00:00:00 UTC as REAL.
std::span<const Migration> storeMigrations();

} // namespace tarq::persistence
