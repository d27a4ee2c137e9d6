#include "persistence/Database.h"

#include "persistence/StoreError.h"

#include <fmt/format.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <unordered_map>
#include <utility>

namespace tarq::persistence {

namespace {

constexpr int kOpenFlags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX;

struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

struct ConnectionCloser {
    void operator()(sqlite3* handle) const noexcept { sqlite3_close_v2(handle); }
};
using Connection = std::unique_ptr<sqlite3, ConnectionCloser>;

// A statement inside a transaction keeps the pages it changes in a statement
// journal, so that it can be undone alone. SQLite keeps that journal in one
// 64 KiB block by default, taken and freed by every such statement: a free
// that large makes the C library give the memory back to the system and take
// it again at the next statement (page faults, and a TLB flush on every CPU
// the process runs on), all under the store's lock. Held in memory in small
// blocks instead, which the allocator keeps. Before any connection opens:
// SQLite takes process-wide settings only then, and refuses them after.
void configureSQLiteOnce() {
    static std::once_flag once;
    std::call_once(once, [] { sqlite3_config(SQLITE_CONFIG_STMTJRNL_SPILL, -1); });
}

// Leaves a cached statement ready for its next use, however its use ended.
class StatementUse {
public:
    explicit StatementUse(sqlite3_stmt* statement) : m_statement(statement) {}
    ~StatementUse() {
        sqlite3_reset(m_statement);
        sqlite3_clear_bindings(m_statement);
    }
    StatementUse(const StatementUse&) = delete;
    StatementUse& operator=(const StatementUse&) = delete;

private:
    sqlite3_stmt* m_statement;
};

SQLiteError closedError(const std::string& sql) {
    return SQLiteError(SQLiteError::kMisuse, "database is closed", sql);
}

int bindValue(sqlite3_stmt* statement, int index, const SQLValue& value) {
    struct Binder {
        sqlite3_stmt* statement;
        int index;
        int operator()(std::int64_t number) const {
            return sqlite3_bind_int64(statement, index, number);
        }
        int operator()(double number) const {
            return sqlite3_bind_double(statement, index, number);
        }
        int operator()(const std::string& text) const {
            return sqlite3_bind_text64(statement, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                       SQLITE_UTF8);
        }
        int operator()(const SQLBlob& bytes) const {
            // A null pointer would bind NULL; an empty blob must stay a blob.
            static const std::uint8_t empty = 0;
            return sqlite3_bind_blob64(statement, index, bytes.empty() ? &empty : bytes.data(),
                                       bytes.size(), SQLITE_TRANSIENT);
        }
        int operator()(std::nullptr_t) const { return sqlite3_bind_null(statement, index); }
    };
    return std::visit(Binder{statement, index}, value);
}

} // namespace

struct Database::Impl {
    Connection connection;
    std::function<void(int)> commitHook; // see onCommitToLog
    std::unordered_map<std::string, Statement> statements; // the cache, by exact text

    // The busy wait of the statement running now (one at a time per connection).
    std::chrono::milliseconds busyTimeout{0};
    std::chrono::steady_clock::time_point busySince;
    std::minstd_rand jitter{std::random_device{}()};

    // SQLite's own handler backs off to 100 ms between tries; a process that
    // sleeps that long seldom finds the write lock free while others write
    // steadily, and starves until its timeout. Short pauses of random length
    // give every waiting process its turn. Returns 0 (give up) once the
    // timeout has passed since the first try.
    static int waitWhileBusy(void* context, int attempt) {
        auto& impl = *static_cast<Impl*>(context);
        const auto now = std::chrono::steady_clock::now();
        if (attempt == 0)
            impl.busySince = now;
        if (now - impl.busySince >= impl.busyTimeout)
            return 0;
        std::this_thread::sleep_for(std::chrono::microseconds(500 + impl.jitter() % 2000));
        return 1;
    }

    SQLiteError error(const std::string& sql) const {
        return SQLiteError(sqlite3_extended_errcode(connection.get()),
                           sqlite3_errmsg(connection.get()), sql);
    }

    sqlite3_stmt* prepared(const std::string& sql) {
        if (auto found = statements.find(sql); found != statements.end())
            return found->second.get();
        if (!connection)
            throw closedError(sql);
        sqlite3_stmt* raw = nullptr;
        int result = sqlite3_prepare_v2(connection.get(), sql.c_str(), -1, &raw, nullptr);
        Statement statement(raw);
        if (result != SQLITE_OK || !statement) {
            if (result == SQLITE_OK) // only white space or comments: nothing to run
                throw SQLiteError(SQLITE_MISUSE, "not a statement", sql);
            throw error(sql);
        }
        return statements.emplace(sql, std::move(statement)).first->second.get();
    }

    void bind(sqlite3_stmt* statement, const std::vector<SQLValue>& values,
              const std::string& sql) {
        for (std::size_t i = 0; i < values.size(); ++i) {
            if (bindValue(statement, static_cast<int>(i + 1), values[i]) != SQLITE_OK)
                throw error(sql);
        }
    }
};

std::string Row::text(int column) const {
    const auto* bytes = sqlite3_column_text(m_statement, column);
    if (!bytes)
        return {};
    return std::string(reinterpret_cast<const char*>(bytes),
                       static_cast<std::size_t>(sqlite3_column_bytes(m_statement, column)));
}

std::int64_t Row::integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}

double Row::real(int column) const {
    return sqlite3_column_double(m_statement, column);
}

SQLBlob Row::blob(int column) const {
    const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(m_statement, column));
    if (!bytes)
        return {};
    return SQLBlob(bytes, bytes + sqlite3_column_bytes(m_statement, column));
}

bool Row::isNull(int column) const {
    return sqlite3_column_type(m_statement, column) == SQLITE_NULL;
}

Database::Database(std::string path, int busyTimeoutMs, Opening opening)
    : m_path(std::move(path)), m_impl(std::make_unique<Impl>()) {
    configureSQLiteOnce();
    sqlite3* raw = nullptr;
    const int flags = opening == Opening::existing ? kOpenFlags & ~SQLITE_OPEN_CREATE : kOpenFlags;
    int result = sqlite3_open_v2(m_path.c_str(), &raw, flags, nullptr);
    Connection connection(raw);
    if (result != SQLITE_OK || !connection) {
        std::string message =
            connection ? sqlite3_errmsg(connection.get()) : "cannot open database";
        throw SQLiteError(result, std::move(message), "open " + m_path);
    }
    sqlite3_extended_result_codes(connection.get(), 1);
    m_impl->busyTimeout = std::chrono::milliseconds(busyTimeoutMs);
    sqlite3_busy_handler(connection.get(), &Impl::waitWhileBusy, m_impl.get());
    m_impl->connection = std::move(connection);
}

Database::~Database() {
    close();
}

bool Database::isOpen() const noexcept {
    return m_impl->connection != nullptr;
}

std::size_t Database::cachedStatementCount() const noexcept {
    return m_impl->statements.size();
}

void Database::close() noexcept {
    m_impl->statements.clear(); // statements are finalized before their connection closes
    m_impl->connection.reset();
}

void Database::setCheckpointOnClose(bool enabled) {
    if (!m_impl->connection)
        throw closedError("checkpoint on close");
    if (sqlite3_db_config(m_impl->connection.get(), SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE,
                          enabled ? 0 : 1, nullptr) != SQLITE_OK)
        throw m_impl->error("checkpoint on close");
}

void Database::onCommitToLog(std::function<void(int pages)> hook) {
    if (!m_impl->connection)
        throw closedError("commit hook");
    m_impl->commitHook = std::move(hook);
    if (!m_impl->commitHook) {
        sqlite3_wal_autocheckpoint(m_impl->connection.get(), 1000); // SQLite's default
        return;
    }
    sqlite3_wal_hook(
        m_impl->connection.get(),
        [](void* context, sqlite3*, const char*, int pages) {
            static_cast<Impl*>(context)->commitHook(pages);
            return SQLITE_OK;
        },
        m_impl.get());
}

void Database::configure() {
    // An in-memory database answers "memory"; the answer is not needed.
    forEachRow("PRAGMA journal_mode = WAL", {}, [](const Row&) {});
    // secure_delete zeroes what a deletion frees, so cleared checkpoints and
    // removed records leave no copy in the file's free pages.
    exec("PRAGMA synchronous = NORMAL; PRAGMA foreign_keys = ON; PRAGMA secure_delete = ON;");
    exec(fmt::format("PRAGMA journal_size_limit = {}", kLogSizeLimitBytes));
}

bool Database::truncateLogIfFree() {
    if (!m_impl->connection)
        throw closedError("truncating checkpoint");
    // With no time to wait the busy handler gives up at its first call, which
    // SQLite makes where the checkpoint would wait for a reader or a writer.
    const auto timeout = std::exchange(m_impl->busyTimeout, std::chrono::milliseconds(0));
    const int result = sqlite3_wal_checkpoint_v2(m_impl->connection.get(), nullptr,
                                                 SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    m_impl->busyTimeout = timeout;
    if (result == SQLITE_BUSY)
        return false;
    if (result != SQLITE_OK)
        throw m_impl->error("truncating checkpoint");
    return true;
}

void Database::exec(const std::string& script) {
    if (!m_impl->connection)
        throw closedError(script);
    if (sqlite3_exec(m_impl->connection.get(), script.c_str(), nullptr, nullptr, nullptr) !=
        SQLITE_OK)
        throw m_impl->error(script);
}

void Database::forEachRow(const std::string& sql, const std::vector<SQLValue>& values,
                          const std::function<void(const Row&)>& visit) {
    sqlite3_stmt* statement = m_impl->prepared(sql);
    StatementUse use(statement);
    m_impl->bind(statement, values, sql);
    if (!sqlite3_stmt_readonly(statement)) {
        if (m_transactionDepth == 0 && m_writeCheck)
            m_writeCheck();
        ++m_writeStatements;
        if (m_transactionDepth == 0)
            ++m_commits;
    }
    int result = SQLITE_ROW;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW)
        visit(Row(statement));
    if (result != SQLITE_DONE)
        throw m_impl->error(sql);
}

std::int64_t Database::run(const std::string& sql, const std::vector<SQLValue>& values) {
    forEachRow(sql, values, [](const Row&) {});
    return sqlite3_changes64(m_impl->connection.get());
}

std::int64_t Database::scalarInt(const std::string& sql, const std::vector<SQLValue>& values) {
    std::optional<std::int64_t> first;
    forEachRow(sql, values, [&](const Row& row) {
        if (!first)
            first = row.integer(0);
    });
    return first.value_or(0);
}

void Database::control(const std::string& statement) {
    sqlite3_stmt* prepared = m_impl->prepared(statement);
    StatementUse use(prepared);
    if (sqlite3_step(prepared) != SQLITE_DONE)
        throw m_impl->error(statement);
}

void Database::begin() {
    static const std::string statement = "BEGIN IMMEDIATE";
    if (m_writeCheck)
        m_writeCheck();
    control(statement);
    m_transactionDepth = 1;
}

void Database::commit() {
    static const std::string statement = "COMMIT";
    m_transactionDepth = 0;
    control(statement);
    ++m_commits;
}

void Database::rollbackQuietly() noexcept {
    m_transactionDepth = 0;
    try {
        exec("ROLLBACK");
    } catch (...) {
        // The body's or COMMIT's error is the one the caller needs.
    }
}

std::optional<std::string> Database::quickCheck() {
    auto rows = query("PRAGMA quick_check(5)", {}, [](const Row& row) { return row.text(0); });
    if (rows.size() == 1 && rows.front() == "ok")
        return std::nullopt;
    return fmt::format("{}", fmt::join(rows, "; "));
}

std::int64_t Database::schemaVersion() {
    return scalarInt("PRAGMA user_version");
}

std::int64_t Database::latestVersion(std::span<const Migration> migrations) {
    std::int64_t latest = 0;
    for (const auto& migration : migrations)
        latest = std::max(latest, migration.version);
    return latest;
}

void Database::migrate(std::span<const Migration> migrations, std::optional<std::int64_t> upTo) {
    const auto latest = latestVersion(migrations);
    const auto current = schemaVersion();
    if (current > latest)
        throw StoreError::newerSchema(current, latest);
    std::vector<Migration> ordered(migrations.begin(), migrations.end());
    std::stable_sort(ordered.begin(), ordered.end(),
                     [](const Migration& a, const Migration& b) { return a.version < b.version; });
    const auto limit = upTo.value_or(latest);
    for (const auto& migration : ordered) {
        if (migration.version > current && migration.version <= limit)
            transaction([&] { applyMigration(migration); });
    }
}

void Database::applyMigration(const Migration& migration) {
    // Another process may have applied it since the version was first read.
    if (schemaVersion() >= migration.version)
        return;
    exec(migration.sql);
    exec(fmt::format("PRAGMA user_version = {}", migration.version));
}

} // namespace tarq::persistence
