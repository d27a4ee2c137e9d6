#pragma once

#include <cstdint>
#include <exception>
#include <string>

namespace tarq::persistence {

// What every Database operation throws when SQLite reports a failure. `what()`
// is "SQLite error <code>: <message>"; the statement text is kept for logs but
// is not part of it. Two errors are equal when all three fields are.
class SQLiteError : public std::exception {
public:
    // The extended result code of the failing call; kMisuse for a closed connection.
    std::int32_t code = 0;
    // SQLite's message at the time of the failure, or one of ours.
    std::string message;
    // The statement that failed; "open " + path for a failed open.
    std::string sql;

    static constexpr std::int32_t kCorrupt = 11;
    static constexpr std::int32_t kMisuse = 21;
    static constexpr std::int32_t kNotADatabase = 26;

    SQLiteError(std::int32_t code, std::string message, std::string sql);

    // Another connection holds a lock (primary code busy or locked).
    bool isBusy() const noexcept;
    // The file is damaged or not a database (primary code corrupt or not-a-database).
    bool isCorruption() const noexcept;

    const char* what() const noexcept override { return m_description.c_str(); }

    bool operator==(const SQLiteError& other) const {
        return code == other.code && message == other.message && sql == other.sql;
    }

private:
    std::string m_description;
};

} // namespace tarq::persistence
