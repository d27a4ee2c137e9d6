#include "persistence/StoreSchema.h"

#include <array>

namespace tarq::persistence {

namespace {

constexpr const char* kVersion1 = R"sql(
CREATE TABLE runs (
    id TEXT PRIMARY KEY NOT NULL,
    kind TEXT NOT NULL,
    title TEXT NOT NULL,
    session_id TEXT,
    workflow_id TEXT,
    workflow_version INTEGER,
    trigger_kind TEXT NOT NULL,
    mode TEXT NOT NULL,
    status TEXT NOT NULL,
    queued_at REAL NOT NULL,
    started_at REAL,
    ended_at REAL,
    tokens INTEGER NOT NULL DEFAULT 0,
    cost_usd REAL NOT NULL DEFAULT 0,
    error_summary TEXT,
    parent_run_id TEXT,
    updated_at REAL NOT NULL,
    json TEXT NOT NULL
);
CREATE INDEX runs_by_queue ON runs(queued_at DESC);
CREATE INDEX runs_by_status ON runs(status);
CREATE INDEX runs_by_workflow ON runs(workflow_id, queued_at DESC);

-- No foreign key to runs: events may arrive before their run row is first saved.
CREATE TABLE events (
    run_id TEXT NOT NULL,
    seq INTEGER NOT NULL,
    id TEXT NOT NULL,
    ts REAL NOT NULL,
    kind TEXT NOT NULL,
    step_id TEXT,
    text TEXT NOT NULL,
    data TEXT NOT NULL,
    PRIMARY KEY (run_id, seq)
) WITHOUT ROWID;

CREATE TABLE receipts (
    run_id TEXT PRIMARY KEY NOT NULL,
    saved_at REAL NOT NULL,
    json TEXT NOT NULL
);

CREATE TABLE documents (
    collection TEXT NOT NULL,
    id TEXT NOT NULL,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL,
    json TEXT NOT NULL,
    PRIMARY KEY (collection, id)
);
CREATE INDEX documents_by_update ON documents(collection, updated_at DESC);

CREATE TABLE workflows (
    id TEXT PRIMARY KEY NOT NULL,
    name TEXT NOT NULL,
    current_version INTEGER NOT NULL,
    published_version INTEGER,
    created_at REAL NOT NULL,
    updated_at REAL NOT NULL
);

CREATE TABLE workflow_versions (
    workflow_id TEXT NOT NULL REFERENCES workflows(id) ON DELETE CASCADE,
    version INTEGER NOT NULL,
    source TEXT NOT NULL,
    format TEXT NOT NULL,
    note TEXT NOT NULL DEFAULT '',
    created_at REAL NOT NULL,
    PRIMARY KEY (workflow_id, version)
);

CREATE TABLE grants (
    id TEXT PRIMARY KEY NOT NULL,
    capability_kind TEXT NOT NULL,
    capability_scope TEXT NOT NULL,
    scope_kind TEXT NOT NULL,
    scope_ref TEXT NOT NULL DEFAULT '',
    max_tier INTEGER NOT NULL,
    created_at REAL NOT NULL,
    expires_at REAL,
    revoked_at REAL,
    source TEXT NOT NULL,
    note TEXT NOT NULL
);
)sql";

constexpr const char* kVersion2 = R"sql(
CREATE TABLE leases (
    name TEXT PRIMARY KEY NOT NULL,
    owner TEXT NOT NULL,
    acquired_at REAL NOT NULL,
    expires_at REAL NOT NULL
);
CREATE INDEX runs_by_end ON runs(ended_at);
CREATE INDEX grants_by_scope ON grants(scope_kind, scope_ref);
)sql";

// Which store (of which process) executes a run, and whether that store is
// still there: a run whose owner's row has expired belongs to no one.
constexpr const char* kVersion3 = R"sql(
ALTER TABLE runs ADD COLUMN owner TEXT;
CREATE TABLE owners (
    id TEXT PRIMARY KEY NOT NULL,
    started_at REAL NOT NULL,
    expires_at REAL NOT NULL
);
)sql";

// The process behind each owner (pid, start time in clock ticks since boot,
// and the boot and pid namespace the pid belongs to), so that one on this
// machine that ended counts as gone at once rather than when its row expires.
// Rows written before have none and wait for their expiry.
constexpr const char* kVersion4 = R"sql(
ALTER TABLE owners ADD COLUMN pid INTEGER;
ALTER TABLE owners ADD COLUMN start_time INTEGER;
ALTER TABLE owners ADD COLUMN pid_space TEXT;
)sql";

} // namespace

std::span<const Migration> storeMigrations() {
    static const std::array<Migration, 4> migrations{
        Migration{1, kVersion1},
        Migration{2, kVersion2},
        Migration{3, kVersion3},
        Migration{4, kVersion4},
    };
    return migrations;
}

} // namespace tarq::persistence
