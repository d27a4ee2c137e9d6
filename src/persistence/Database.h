#pragma once

#include "persistence/SQLiteError.h"

#include "core/Date.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

struct sqlite3_stmt;

namespace tarq::persistence {

using SQLBlob = std::vector<std::uint8_t>;

// One bound parameter. Text and blobs are copied by SQLite when bound, so the
// value need not outlive the call; an empty blob binds a zero-length blob, not
// NULL.
using SQLValue = std::variant<std::int64_t, double, std::string, SQLBlob, std::nullptr_t>;

// An optional column value: NULL when absent.
template <class T> SQLValue orNull(const std::optional<T>& value) {
    return value ? SQLValue(*value) : SQLValue(nullptr);
}
// A date column: seconds since 2001-01-01 UTC, or NULL.
inline SQLValue orNull(const std::optional<Date>& date) {
    return date ? SQLValue(date->referenceSeconds()) : SQLValue(nullptr);
}

// One schema step: `sql` is run as one script, then user_version becomes `version`.
struct Migration {
    std::int64_t version = 0;
    std::string sql;
};

// The current result row, handed to a query's row mapper; valid only during
// that call. Columns are zero-based.
class Row {
public:
    std::string text(int column) const; // a NULL column reads as ""
    std::int64_t integer(int column) const;
    double real(int column) const;
    SQLBlob blob(int column) const;
    bool isNull(int column) const;

private:
    friend class Database;
    explicit Row(sqlite3_stmt* statement) : m_statement(statement) {}
    sqlite3_stmt* m_statement; // borrowed from the statement cache
};

// One SQLite connection, with a cache of prepared statements, parameters bound
// only by value (SQL text is never built from data), a one-level immediate
// transaction, the integrity check and the schema migrator. Not thread-safe:
// its owner calls it from one thread at a time (the store holds it under its
// lock). Every operation throws SQLiteError; after close() every one fails with
// code 21 "database is closed".
class Database {
public:
    // Opens or creates the file (or ":memory:") read-write, with extended result
    // codes and the busy timeout: a statement that finds the file locked tries
    // again after short pauses of random length (so that no process starves
    // while others write steadily) until the timeout has passed. A failed open
    // leaves nothing open and throws with sql "open " + path.
    // Opening::existing opens only a file that is there and never makes one.
    enum class Opening { orCreate, existing };
    Database(std::string path, int busyTimeoutMs, Opening opening = Opening::orCreate);
    ~Database();
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;

    const std::string& path() const noexcept { return m_path; }
    bool isOpen() const noexcept;
    // 1 while a transaction() or a migration step is open, else 0.
    int transactionDepth() const noexcept { return m_transactionDepth; }
    // How many distinct statement texts are prepared and kept.
    std::size_t cachedStatementCount() const noexcept;
    // Statements run that may write (not read-only ones), and commits: each
    // transaction's, and each writing statement's outside a transaction.
    std::uint64_t writeStatementCount() const noexcept { return m_writeStatements; }
    std::uint64_t commitCount() const noexcept { return m_commits; }

    // Finalizes the cached statements and closes the connection. Never fails;
    // a second call does nothing.
    void close() noexcept;

    // On (the default), the file's last connection to close checks the
    // write-ahead log into the file and removes the log and its index. Off,
    // closing leaves all three as they are: a connection that may find the
    // file damaged must not fold the log's commits into it and drop the log.
    void setCheckpointOnClose(bool enabled);

    // Calls `hook` after each commit of this connection to the write-ahead log
    // with the pages the log now holds, in place of SQLite's automatic
    // checkpoint, which no longer runs (see LogCheckpointer). The hook runs on
    // the committing thread inside the commit: it must be quick, must not
    // throw and must not use this connection. An empty hook restores the
    // automatic checkpoint.
    void onCommitToLog(std::function<void(int pages)> hook);

    // Calls `check` before each transaction begins and before each statement
    // that may write outside one; what it throws ends that write, and a
    // transaction's then rolls back. Runs on the calling thread; it must not
    // use this connection. An empty check removes it.
    void setWriteCheck(std::function<void()> check) { m_writeCheck = std::move(check); }

    // Write-ahead log, synchronous NORMAL, foreign keys on, freed pages
    // zeroed, and the log's file cut back to kLogSizeLimitBytes whenever the
    // log starts again from its beginning. Every connection of the store does
    // this right after the integrity check.
    void configure();

    // The size a write-ahead log's file is cut back to when the log restarts:
    // SQLite keeps the file at its largest size otherwise, and zeroing freed
    // pages makes a large deletion write them all into the log.
    static constexpr std::int64_t kLogSizeLimitBytes = 4 << 20;

    // Copies the whole write-ahead log into the file and empties the log's
    // file, unless another connection still reads from the log or is
    // checkpointing it: then it copies what it can, as a passive checkpoint
    // does, and gives up at once instead of waiting. True when the log was
    // emptied. Throws SQLiteError for any other failure.
    bool truncateLogIfFree();

    // Runs every statement of a script without parameters. Not cached; only for
    // fixed texts (schema scripts, PRAGMA assignments).
    void exec(const std::string& script);

    // Runs one statement; the number of rows it changed.
    std::int64_t run(const std::string& sql, const std::vector<SQLValue>& values = {});

    // Column 0 of the first row as an integer; 0 when there is no row.
    std::int64_t scalarInt(const std::string& sql, const std::vector<SQLValue>& values = {});

    // Each result row passed through `mapper`, in row order. An exception from
    // the mapper ends the query and passes through.
    template <class Mapper>
    auto query(const std::string& sql, const std::vector<SQLValue>& values, Mapper&& mapper)
        -> std::vector<std::invoke_result_t<Mapper&, const Row&>> {
        std::vector<std::invoke_result_t<Mapper&, const Row&>> results;
        forEachRow(sql, values, [&](const Row& row) { results.push_back(mapper(row)); });
        return results;
    }

    // The values `mapper` gives (an optional) for the rows it can read, in row
    // order; the rows it gives nothing for are left out.
    template <class Mapper>
    auto queryPresent(const std::string& sql, const std::vector<SQLValue>& values, Mapper&& mapper)
        -> std::vector<typename std::invoke_result_t<Mapper&, const Row&>::value_type> {
        std::vector<typename std::invoke_result_t<Mapper&, const Row&>::value_type> results;
        forEachRow(sql, values, [&](const Row& row) {
            if (auto value = mapper(row))
                results.push_back(std::move(*value));
        });
        return results;
    }

    // The first result row through `mapper`; nothing when there is none.
    template <class Mapper>
    auto queryFirst(const std::string& sql, const std::vector<SQLValue>& values, Mapper&& mapper)
        -> std::optional<std::invoke_result_t<Mapper&, const Row&>> {
        auto rows = query(sql, values, std::forward<Mapper>(mapper));
        if (rows.empty())
            return std::nullopt;
        return std::move(rows.front());
    }

    // Runs `body` inside BEGIN IMMEDIATE ... COMMIT and gives its result. When
    // the body or COMMIT throws, the transaction is rolled back (an error of the
    // ROLLBACK itself is dropped) and that exception passes on. Called inside
    // another transaction, the body just runs: there is no savepoint, so its
    // failure rolls back the outer transaction when it reaches it.
    template <class Body> auto transaction(Body&& body) -> std::invoke_result_t<Body&> {
        using Result = std::invoke_result_t<Body&>;
        if (m_transactionDepth > 0)
            return body();
        begin();
        try {
            if constexpr (std::is_void_v<Result>) {
                body();
                commit();
            } else {
                Result result = body();
                commit();
                return result;
            }
        } catch (...) {
            rollbackQuietly();
            throw;
        }
    }

    // Nothing when "PRAGMA quick_check(5)" answers "ok"; otherwise its rows
    // joined with "; " (empty when it answered no rows).
    std::optional<std::string> quickCheck();

    // The file's user_version.
    std::int64_t schemaVersion();

    // Brings the schema up to `upTo` (default: the newest version listed),
    // applying in ascending order each migration above the current version,
    // each in its own immediate transaction (or inside the caller's one) that
    // re-reads the version first, so two processes migrating the same file
    // apply each step once. Throws StoreError::NewerSchema, changing nothing,
    // when the file is newer than every migration listed.
    void migrate(std::span<const Migration> migrations,
                 std::optional<std::int64_t> upTo = std::nullopt);

    // The greatest version listed; 0 for none.
    static std::int64_t latestVersion(std::span<const Migration> migrations);

private:
    struct Impl;

    void forEachRow(const std::string& sql, const std::vector<SQLValue>& values,
                    const std::function<void(const Row&)>& visit);
    // A transaction's own statements, prepared once per connection rather
    // than parsed for every transaction, and not counted as writes.
    void control(const std::string& statement);
    void begin();
    void commit();
    void rollbackQuietly() noexcept;
    void applyMigration(const Migration& migration);

    std::string m_path;
    std::unique_ptr<Impl> m_impl;
    int m_transactionDepth = 0;
    std::uint64_t m_writeStatements = 0;
    std::uint64_t m_commits = 0;
    std::function<void()> m_writeCheck;
};

} // namespace tarq::persistence
