#include "persistence/Database.h"

#include "persistence/StoreError.h"
#include "persistence/StoreSchema.h"
#include "persistence/tests/DamagedFile.h"

#include "tests/support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <future>
#include <map>
#include <stdexcept>

namespace tarq::persistence {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

class DatabaseTest : public ::testing::Test {
protected:
    std::unique_ptr<Database> open(const std::string& name = "test.sqlite") {
        return std::make_unique<Database>((m_temp / name).string(), 1000);
    }
    static std::vector<std::string> names(Database& db, const std::string& type) {
        return db.query(
            "SELECT name FROM sqlite_master WHERE type = ? AND name NOT LIKE 'sqlite_%' "
            "ORDER BY name",
            {type}, [](const Row& row) { return row.text(0); });
    }

    test::TempDir m_temp;
};

// One line per column: name, type, and the constraints that matter to readers.
std::vector<std::string> columns(Database& db, const std::string& table) {
    return db.query("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?)",
                    {table}, [](const Row& row) {
                        std::string line = row.text(0) + " " + row.text(1);
                        if (row.integer(2))
                            line += " NOT NULL";
                        if (!row.isNull(3))
                            line += " DEFAULT " + row.text(3);
                        if (row.integer(4))
                            line += " PK" + std::to_string(row.integer(4));
                        return line;
                    });
}

std::string indexShape(Database& db, const std::string& index) {
    auto table = db.query("SELECT tbl_name FROM sqlite_master WHERE name = ?", {index},
                          [](const Row& row) { return row.text(0); });
    auto keys =
        db.query("SELECT name, \"desc\" FROM pragma_index_xinfo(?) WHERE key = 1", {index},
                 [](const Row& row) { return row.text(0) + (row.integer(1) ? " DESC" : ""); });
    return table.at(0) + "(" + fmt::format("{}", fmt::join(keys, ", ")) + ")";
}

TEST_F(DatabaseTest, StoreMigrationsBuildTheWholeSchema) {
    auto db = open();
    db->migrate(storeMigrations());
    EXPECT_EQ(db->schemaVersion(), 4);

    const std::map<std::string, std::vector<std::string>> tables{
        {"runs",
         {"id TEXT NOT NULL PK1", "kind TEXT NOT NULL", "title TEXT NOT NULL", "session_id TEXT",
          "workflow_id TEXT", "workflow_version INTEGER", "trigger_kind TEXT NOT NULL",
          "mode TEXT NOT NULL", "status TEXT NOT NULL", "queued_at REAL NOT NULL",
          "started_at REAL", "ended_at REAL", "tokens INTEGER NOT NULL DEFAULT 0",
          "cost_usd REAL NOT NULL DEFAULT 0", "error_summary TEXT", "parent_run_id TEXT",
          "updated_at REAL NOT NULL", "json TEXT NOT NULL", "owner TEXT"}},
        {"events",
         {"run_id TEXT NOT NULL PK1", "seq INTEGER NOT NULL PK2", "id TEXT NOT NULL",
          "ts REAL NOT NULL", "kind TEXT NOT NULL", "step_id TEXT", "text TEXT NOT NULL",
          "data TEXT NOT NULL"}},
        {"receipts", {"run_id TEXT NOT NULL PK1", "saved_at REAL NOT NULL", "json TEXT NOT NULL"}},
        {"documents",
         {"collection TEXT NOT NULL PK1", "id TEXT NOT NULL PK2", "created_at REAL NOT NULL",
          "updated_at REAL NOT NULL", "json TEXT NOT NULL"}},
        {"workflows",
         {"id TEXT NOT NULL PK1", "name TEXT NOT NULL", "current_version INTEGER NOT NULL",
          "published_version INTEGER", "created_at REAL NOT NULL", "updated_at REAL NOT NULL"}},
        {"workflow_versions",
         {"workflow_id TEXT NOT NULL PK1", "version INTEGER NOT NULL PK2", "source TEXT NOT NULL",
          "format TEXT NOT NULL", "note TEXT NOT NULL DEFAULT ''", "created_at REAL NOT NULL"}},
        {"grants",
         {"id TEXT NOT NULL PK1", "capability_kind TEXT NOT NULL", "capability_scope TEXT NOT NULL",
          "scope_kind TEXT NOT NULL", "scope_ref TEXT NOT NULL DEFAULT ''",
          "max_tier INTEGER NOT NULL", "created_at REAL NOT NULL", "expires_at REAL",
          "revoked_at REAL", "source TEXT NOT NULL", "note TEXT NOT NULL"}},
        {"leases",
         {"name TEXT NOT NULL PK1", "owner TEXT NOT NULL", "acquired_at REAL NOT NULL",
          "expires_at REAL NOT NULL"}},
        {"owners",
         {"id TEXT NOT NULL PK1", "started_at REAL NOT NULL", "expires_at REAL NOT NULL",
          "pid INTEGER", "start_time INTEGER", "pid_space TEXT"}},
    };
    std::vector<std::string> tableNames;
    for (const auto& [table, expected] : tables) {
        tableNames.push_back(table);
        EXPECT_EQ(columns(*db, table), expected) << table;
    }
    EXPECT_EQ(names(*db, "table"), tableNames);

    const std::map<std::string, std::string> indexes{
        {"documents_by_update", "documents(collection, updated_at DESC)"},
        {"grants_by_scope", "grants(scope_kind, scope_ref)"},
        {"runs_by_end", "runs(ended_at)"},
        {"runs_by_queue", "runs(queued_at DESC)"},
        {"runs_by_status", "runs(status)"},
        {"runs_by_workflow", "runs(workflow_id, queued_at DESC)"},
    };
    std::vector<std::string> indexNames;
    for (const auto& [index, shape] : indexes) {
        indexNames.push_back(index);
        EXPECT_EQ(indexShape(*db, index), shape);
    }
    EXPECT_EQ(names(*db, "index"), indexNames);
    EXPECT_EQ(names(*db, "trigger"), std::vector<std::string>{});

    // events is keyed by (run_id, seq) alone, without a rowid.
    EXPECT_THROW(db->run("SELECT rowid FROM events"), SQLiteError);
}

TEST_F(DatabaseTest, ForeignKeysCascadeOnlyFromWorkflowsToTheirVersions) {
    auto db = open();
    db->configure();
    db->migrate(storeMigrations());
    db->run("INSERT INTO workflows VALUES ('w', 'W', 1, NULL, 0, 0)");
    db->run("INSERT INTO workflow_versions(workflow_id, version, source, format, created_at) "
            "VALUES ('w', 1, 's', 'yaml', 0)");
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM workflow_versions WHERE note = ''"), 1);
    EXPECT_THROW(db->run("INSERT INTO workflow_versions(workflow_id, version, source, format, "
                         "created_at) VALUES ('missing', 1, 's', 'yaml', 0)"),
                 SQLiteError);
    db->run("INSERT INTO runs(id, kind, title, trigger_kind, mode, status, queued_at, updated_at, "
            "json) VALUES ('r', 'agent', 't', 'manual', 'quick', 'QUEUED', 0, 0, '{}')");
    db->run("INSERT INTO events VALUES ('r', 1, 'e', 0, 'log', NULL, 'x', 'null')");
    db->run("INSERT INTO receipts VALUES ('r', 0, '{}')");

    db->run("DELETE FROM workflows WHERE id = 'w'");
    db->run("DELETE FROM runs WHERE id = 'r'");
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM workflow_versions"), 0);
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM events"), 1);
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM receipts"), 1);
}

TEST_F(DatabaseTest, VersionOneFileGainsOnlyTheLaterMigrations) {
    {
        auto db = open();
        db->migrate(storeMigrations(), 1);
        EXPECT_EQ(db->schemaVersion(), 1);
        EXPECT_THAT(names(*db, "table"), ::testing::Not(::testing::Contains("leases")));
        db->run("INSERT INTO documents VALUES ('settings', 'app', 1, 2, '{}')");
    }
    auto db = open();
    db->migrate(storeMigrations(), 2);
    EXPECT_EQ(db->schemaVersion(), 2);
    EXPECT_THAT(names(*db, "table"), ::testing::Contains("leases"));
    EXPECT_THAT(names(*db, "table"), ::testing::Not(::testing::Contains("owners")));
    EXPECT_THAT(names(*db, "index"), ::testing::IsSupersetOf({"runs_by_end", "grants_by_scope"}));
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM documents"), 1);
}

// A file of the published version 2 layout keeps its runs; they start without
// an owner, which counts as gone.
TEST_F(DatabaseTest, VersionTwoFileGainsTheRunOwners) {
    {
        auto db = open();
        db->migrate(storeMigrations(), 2);
        db->run("INSERT INTO runs(id, kind, title, trigger_kind, mode, status, queued_at, "
                "updated_at, json) VALUES ('r', 'agent', 't', 'manual', 'quick', 'RUNNING', 0, 0, "
                "'{}')");
    }
    auto db = open();
    db->migrate(storeMigrations());
    EXPECT_EQ(db->schemaVersion(), 4);
    EXPECT_THAT(names(*db, "table"), ::testing::Contains("owners"));
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM runs WHERE id = 'r' AND owner IS NULL"), 1);
}

// Owner rows of a version 3 file stay, naming no process: they count as gone
// only once they expire.
TEST_F(DatabaseTest, VersionThreeFileKeepsItsOwnersWithoutAProcess) {
    {
        auto db = open();
        db->migrate(storeMigrations(), 3);
        db->run("INSERT INTO owners VALUES ('o', 1, 2)");
    }
    auto db = open();
    db->migrate(storeMigrations());
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM owners WHERE id = 'o' AND expires_at = 2 AND "
                            "pid IS NULL AND start_time IS NULL AND pid_space IS NULL"),
              1);
}

TEST_F(DatabaseTest, MigratesInVersionOrderAndStopsAtTheTarget) {
    const std::vector<Migration> outOfOrder{
        {3, "CREATE TABLE c(x)"},
        {2, "CREATE INDEX a_x ON a(x)"}, // fails unless 1 ran first
        {1, "CREATE TABLE a(x)"},
    };
    auto db = open();
    db->migrate({}); // nothing listed: nothing to do
    EXPECT_EQ(db->schemaVersion(), 0);
    db->migrate(outOfOrder, 2);
    EXPECT_EQ(db->schemaVersion(), 2);
    EXPECT_THAT(names(*db, "table"), ElementsAre("a"));
    db->migrate(outOfOrder);
    EXPECT_EQ(db->schemaVersion(), 3);
}

TEST_F(DatabaseTest, FailedMigrationRollsBackAndStopsThere) {
    const std::vector<Migration> migrations{
        {1, "CREATE TABLE a(x)"},
        {2, "CREATE TABLE b(x); CREATE TABLE a(x);"}, // the second statement fails
        {3, "CREATE TABLE c(x)"},
    };
    auto db = open();
    EXPECT_THROW(db->migrate(migrations), SQLiteError);
    EXPECT_EQ(db->schemaVersion(), 1);
    EXPECT_THAT(names(*db, "table"), ElementsAre("a"));
    EXPECT_EQ(db->transactionDepth(), 0);
}

TEST_F(DatabaseTest, RefusesANewerSchemaWithoutChangingIt) {
    auto db = open();
    db->exec("PRAGMA user_version = 5");
    try {
        db->migrate(storeMigrations());
        FAIL() << "a newer schema was accepted";
    } catch (const StoreError& error) {
        EXPECT_EQ(error, StoreError::newerSchema(5, 4));
    }
    EXPECT_EQ(db->schemaVersion(), 5);
    EXPECT_THAT(names(*db, "table"), ElementsAre());
}

TEST_F(DatabaseTest, AWriterWaitsForTheLockUntilItsTimeout) {
    auto holder = open();
    holder->configure();
    holder->exec("CREATE TABLE t(x)");
    auto impatient = std::make_unique<Database>((m_temp / "test.sqlite").string(), 50);
    auto patient = std::make_unique<Database>((m_temp / "test.sqlite").string(), 60'000);

    holder->exec("BEGIN IMMEDIATE");
    try {
        impatient->run("INSERT INTO t VALUES (1)");
        FAIL() << "wrote while another connection held the lock";
    } catch (const SQLiteError& error) {
        EXPECT_TRUE(error.isBusy()) << error.what();
    }
    auto waiting =
        std::async(std::launch::async, [&] { return patient->run("INSERT INTO t VALUES (2)"); });
    holder->exec("COMMIT");
    EXPECT_EQ(waiting.get(), 1);
    EXPECT_EQ(holder->scalarInt("SELECT COUNT(*) FROM t"), 1);
}

TEST_F(DatabaseTest, ConfigureTurnsOnTheWriteAheadLogAndForeignKeys) {
    auto db = open();
    db->configure();
    EXPECT_EQ(db->query("PRAGMA journal_mode", {}, [](const Row& row) { return row.text(0); }),
              std::vector<std::string>{"wal"});
    EXPECT_EQ(db->scalarInt("PRAGMA foreign_keys"), 1);
    EXPECT_EQ(db->scalarInt("PRAGMA synchronous"), 1); // NORMAL

    Database memory(":memory:", 1000);
    memory.configure(); // an in-memory database answers "memory" and that is fine
    EXPECT_EQ(memory.scalarInt("PRAGMA foreign_keys"), 1);
}

// SQLite keeps a log's file at its largest size: a restart cuts it back to
// the limit, and the truncating checkpoint empties it unless a reader is in it.
TEST_F(DatabaseTest, TheLogsFileShrinksOnRestartAndOnATruncatingCheckpoint) {
    auto db = open();
    db->configure();
    const auto log = m_temp / "test.sqlite-wal";
    db->exec("CREATE TABLE t(x BLOB)");
    const std::string blob(static_cast<std::size_t>(Database::kLogSizeLimitBytes), 'x');
    db->transaction([&] {
        for (int i = 0; i < 3; ++i)
            db->run("INSERT INTO t VALUES(?)", {blob});
    });
    ASSERT_GT(std::filesystem::file_size(log), 2U * Database::kLogSizeLimitBytes);
    db->scalarInt("PRAGMA wal_checkpoint(PASSIVE)");
    db->run("INSERT INTO t VALUES(1)"); // starts the log again from its beginning
    EXPECT_LE(std::filesystem::file_size(log),
              static_cast<std::uintmax_t>(Database::kLogSizeLimitBytes));

    auto reader = open();
    reader->exec("BEGIN");
    EXPECT_EQ(reader->scalarInt("SELECT COUNT(*) FROM t"), 4);
    db->run("DELETE FROM t");
    EXPECT_FALSE(db->truncateLogIfFree());
    EXPECT_GT(std::filesystem::file_size(log), 0U);
    reader->exec("COMMIT");
    EXPECT_TRUE(db->truncateLogIfFree());
    EXPECT_EQ(std::filesystem::file_size(log), 0U);
    EXPECT_EQ(reader->scalarInt("SELECT COUNT(*) FROM t"), 0);
}

TEST_F(DatabaseTest, BoundValuesStayDataAndRoundTrip) {
    auto db = open();
    db->exec("CREATE TABLE v(i INTEGER, r REAL, t TEXT, b BLOB, n TEXT)");
    const std::string hostile = "O'Brien\"; DROP TABLE v; --\n'); DELETE FROM v; --";
    const std::string withNul("a\0b", 3);
    db->run("INSERT INTO v VALUES (?, ?, ?, ?, ?)",
            {std::int64_t{INT64_MIN}, 0.1, hostile, SQLBlob{0, 255, 7}, nullptr});
    db->run("INSERT INTO v VALUES (?, ?, ?, ?, ?)",
            {std::int64_t{INT64_MAX}, -2.5, withNul, SQLBlob{}, orNull(std::optional<int>{})});

    struct Stored {
        std::int64_t i;
        double r;
        std::string t;
        SQLBlob b;
        std::string bType;
        bool nIsNull;
        std::string n;
    };
    auto rows = db->query("SELECT i, r, t, b, typeof(b), n, n FROM v ORDER BY rowid", {},
                          [](const Row& row) {
                              return Stored{row.integer(0), row.real(1),   row.text(2), row.blob(3),
                                            row.text(4),    row.isNull(5), row.text(6)};
                          });
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].i, INT64_MIN);
    EXPECT_EQ(rows[0].r, 0.1);
    EXPECT_EQ(rows[0].t, hostile);
    EXPECT_EQ(rows[0].b, (SQLBlob{0, 255, 7}));
    EXPECT_TRUE(rows[0].nIsNull);
    EXPECT_EQ(rows[0].n, ""); // NULL text reads as empty
    EXPECT_EQ(rows[1].i, INT64_MAX);
    EXPECT_EQ(rows[1].t, withNul);
    EXPECT_EQ(rows[1].bType, "blob"); // an empty buffer is a zero-length blob, not NULL
    EXPECT_TRUE(rows[1].b.empty());
    EXPECT_TRUE(rows[1].nIsNull);

    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM v WHERE t = ?", {hostile}), 1);
    EXPECT_EQ(db->scalarInt("SELECT i FROM v WHERE t = ?", {"absent"}), 0); // no row
}

TEST_F(DatabaseTest, PreparesEachTextOnceAndKeepsStatementsReusableAfterFailures) {
    auto db = open();
    db->exec("CREATE TABLE u(k TEXT PRIMARY KEY)");
    EXPECT_EQ(db->cachedStatementCount(), 0u); // scripts are not cached
    const std::string insert = "INSERT INTO u VALUES (?)";
    EXPECT_EQ(db->run(insert, {"a"}), 1);
    EXPECT_EQ(db->run(insert, {"b"}), 1);
    EXPECT_EQ(db->cachedStatementCount(), 1u);

    // A constraint failure, then a mapper that throws mid-query: both leave the
    // cached statement reset for its next use.
    try {
        db->run(insert, {"a"});
        FAIL() << "a duplicate key was accepted";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code, 1555); // SQLITE_CONSTRAINT_PRIMARYKEY
        EXPECT_EQ(error.sql, insert);
        EXPECT_THAT(error.message, HasSubstr("UNIQUE constraint failed"));
    }
    EXPECT_EQ(db->run(insert, {"c"}), 1);

    const std::string select = "SELECT k FROM u ORDER BY k";
    auto failing = [](const Row& row) {
        if (row.text(0) == "b")
            throw std::runtime_error("mapper failed");
        return row.text(0);
    };
    EXPECT_THROW(db->query(select, {}, failing), std::runtime_error);
    EXPECT_THAT(db->query(select, {}, [](const Row& row) { return row.text(0); }),
                ElementsAre("a", "b", "c"));
    EXPECT_EQ(db->cachedStatementCount(), 2u);

    // Parameters left out of a later use are NULL, not the earlier values.
    EXPECT_EQ(db->scalarInt("SELECT ? IS NULL", {std::int64_t{5}}), 0);
    EXPECT_EQ(db->scalarInt("SELECT ? IS NULL"), 1);

    try {
        db->run("SELECT ?", {std::int64_t{1}, std::int64_t{2}});
        FAIL() << "a value without a parameter was accepted";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code, 25); // SQLITE_RANGE
    }
    EXPECT_THROW(db->run("SELEC nonsense"), SQLiteError);
    EXPECT_THROW(db->run("-- only a comment"), SQLiteError);
    EXPECT_EQ(db->cachedStatementCount(), 4u);
}

TEST_F(DatabaseTest, TransactionsCommitOrRollBackAsAWhole) {
    auto db = open();
    db->exec("CREATE TABLE t(x INTEGER)");
    auto count = [&] { return db->scalarInt("SELECT count(*) FROM t"); };

    auto result = db->transaction([&] {
        EXPECT_EQ(db->transactionDepth(), 1);
        db->run("INSERT INTO t VALUES (1)");
        return 42;
    });
    EXPECT_EQ(result, 42);
    EXPECT_EQ(db->transactionDepth(), 0);
    EXPECT_EQ(count(), 1);

    EXPECT_THROW(db->transaction([&] {
        db->run("INSERT INTO t VALUES (2)");
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);
    EXPECT_EQ(db->transactionDepth(), 0);
    EXPECT_EQ(count(), 1);

    // No savepoints: an inner failure that reaches the outer body undoes everything…
    EXPECT_THROW(db->transaction([&] {
        db->run("INSERT INTO t VALUES (3)");
        db->transaction([&] {
            db->run("INSERT INTO t VALUES (4)");
            throw std::runtime_error("inner failed");
        });
    }),
                 std::runtime_error);
    EXPECT_EQ(count(), 1);

    // …and an outer body that catches it keeps the inner statements' changes.
    db->transaction([&] {
        try {
            db->transaction([&] {
                db->run("INSERT INTO t VALUES (5)");
                throw std::runtime_error("inner failed");
            });
        } catch (const std::runtime_error&) {
        }
    });
    EXPECT_EQ(count(), 2);
}

TEST_F(DatabaseTest, FailedCommitIsRolledBackAndItsErrorThrown) {
    auto db = open();
    db->configure();
    db->exec("CREATE TABLE parent(id INTEGER PRIMARY KEY);"
             "CREATE TABLE child(p INTEGER REFERENCES parent(id) DEFERRABLE INITIALLY DEFERRED);");
    try {
        db->transaction([&] { db->run("INSERT INTO child VALUES (7)"); });
        FAIL() << "the deferred foreign key was not checked at COMMIT";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code, 787); // SQLITE_CONSTRAINT_FOREIGNKEY
        EXPECT_EQ(error.sql, "COMMIT");
    }
    EXPECT_EQ(db->transactionDepth(), 0);
    EXPECT_EQ(db->scalarInt("SELECT count(*) FROM child"), 0);
    db->transaction([&] { db->run("INSERT INTO parent VALUES (7)"); }); // no transaction left open
}

TEST_F(DatabaseTest, ClosedConnectionRefusesEveryOperation) {
    auto db = open();
    db->run("CREATE TABLE t(x)");
    db->close();
    db->close();
    EXPECT_FALSE(db->isOpen());
    EXPECT_EQ(db->cachedStatementCount(), 0u);
    const SQLiteError closed(21, "database is closed", "SELECT 1");
    for (auto operation : std::vector<std::function<void()>>{[&] { db->run("SELECT 1"); },
                                                             [&] { db->exec("SELECT 1"); },
                                                             [&] { db->scalarInt("SELECT 1"); }}) {
        try {
            operation();
            FAIL() << "a closed connection ran a statement";
        } catch (const SQLiteError& error) {
            EXPECT_EQ(error, closed);
        }
    }
}

TEST_F(DatabaseTest, FailedOpenNamesThePath) {
    std::filesystem::create_directory(m_temp / "folder");
    const auto path = (m_temp / "folder").string();
    try {
        Database db(path, 1000);
        db.quickCheck();
        FAIL() << "a folder opened as a database";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.code & 0xFF, 14); // SQLITE_CANTOPEN
        EXPECT_FALSE(error.isCorruption());
    }
    try {
        Database db((m_temp / "absent" / "x.sqlite").string(), 1000);
        FAIL() << "a file in a missing folder opened";
    } catch (const SQLiteError& error) {
        EXPECT_EQ(error.sql, "open " + (m_temp / "absent" / "x.sqlite").string());
        EXPECT_EQ(error.code, 14);
    }
}

TEST_F(DatabaseTest, QuickCheckReportsDamage) {
    auto db = open("healthy.sqlite");
    db->migrate(storeMigrations());
    EXPECT_EQ(db->quickCheck(), std::nullopt);

    test::writeDamagedDatabase(m_temp / "damaged.sqlite");
    auto damaged = open("damaged.sqlite");
    auto problem = damaged->quickCheck();
    ASSERT_TRUE(problem);
    EXPECT_THAT(*problem, ::testing::StartsWith("*** in database main ***"));
    EXPECT_THAT(*problem, HasSubstr("On tree page"));
}

} // namespace
} // namespace tarq::persistence
