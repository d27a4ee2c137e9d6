#include "persistence/SQLiteError.h"

#include <fmt/format.h>

#include <utility>

namespace tarq::persistence {

namespace {
constexpr std::int32_t kBusy = 5;
constexpr std::int32_t kLocked = 6;
constexpr std::int32_t primary(std::int32_t code) {
    return code & 0xFF;
}
} // namespace

SQLiteError::SQLiteError(std::int32_t code, std::string message, std::string sql)
    : code(code), message(std::move(message)), sql(std::move(sql)),
      m_description(fmt::format("SQLite error {}: {}", code, this->message)) {}

bool SQLiteError::isBusy() const noexcept {
    return primary(code) == kBusy || primary(code) == kLocked;
}

bool SQLiteError::isCorruption() const noexcept {
    return primary(code) == kCorrupt || primary(code) == kNotADatabase;
}

} // namespace tarq::persistence
