#pragma once

#include "persistence/Database.h"

#include <cstdint>
#include <span>

namespace tarq::persistence {

// The schema version a fully migrated store file has in user_version.
inline constexpr std::int64_t kStoreSchemaVersion = 2;

// The store's migrations: version 1 (runs, events, receipts, documents,
// workflows, workflow_versions, grants) and version 2 (leases and two more
// indexes). Timestamp columns (names ending in _at, and ts) hold seconds since
// 2001-01-01 00:00:00 UTC as REAL.
std::span<const Migration> storeMigrations();

} // namespace tarq::persistence
