#pragma once

#include "persistence/Database.h"

#include "core/Date.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::persistence {

// The statements of the documents table, shared by the store's document
// operations and the bundle import, which runs them inside its own
// transaction. Documents are JSON texts the table does not look into, except
// for the order key of upsertIfNotOlder. Borrows the connection; throws
// SQLiteError; publishes nothing.
class DocumentTable {
public:
    explicit DocumentTable(Database& db) : m_db(db) {}

    // Inserts the row, or on an existing key takes only the update time and
    // the JSON, keeping the creation time.
    void upsert(const std::string& collection, const std::string& id, Date createdAt,
                Date updatedAt, const std::string& json);
    // As upsert at `now`, unless the stored JSON has a number at the top-level
    // member `orderKey` greater than the new JSON's. True when written.
    bool upsertIfNotOlder(const std::string& collection, const std::string& id, Date now,
                          const std::string& json, std::string_view orderKey);
    std::optional<std::string> json(const std::string& collection, const std::string& id);
    // Newest update first; among equal times, the later inserted row first.
    std::vector<std::string> jsonTexts(const std::string& collection);
    bool remove(const std::string& collection, const std::string& id);
    std::int64_t count(const std::string& collection);
    bool contains(const std::string& collection, const std::string& id);
    std::vector<std::string> collections();

private:
    Database& m_db; // required; outlives the table
};

} // namespace tarq::persistence
