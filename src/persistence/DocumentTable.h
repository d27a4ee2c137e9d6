#pragma once

#include "persistence/Database.h"

#include "core/Date.h"
#include "core/JSONValue.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::persistence {

// A document as the documents table stores it (DocumentTable::storedText),
// made before the connection is taken: redaction and encoding are the dearest
// part of a write, and every other writer waits while the connection is held.
class DocumentText {
public:
    explicit DocumentText(const JSONValue& document);
    const std::string& text() const noexcept { return m_text; }

private:
    std::string m_text;
};

// The statements of the documents table, shared by the store's document
// operations and the bundle import, which runs them inside its own
// transaction. Documents are JSON texts the table does not look into, except
// for the order key of upsertIfNotOlder. Borrows the connection; throws
// SQLiteError; publishes nothing.
//
// Every write stores the document's storedText: this is the one way into the
// table, so no route (a record, a journal entry, a queue update, an import)
// can store a secret the shared redactor knows.
class DocumentTable {
public:
    explicit DocumentTable(Database& db) : m_db(db) {}

    // The text a document is stored as: every string in it, member names
    // included, passed through the shared redactor. No member is hidden for
    // its name, so counts such as "tokens" read back.
    static std::string storedText(const JSONValue& document);
    // The same for a text; one that is not JSON is redacted as plain text.
    static std::string storedText(std::string_view text);

    // Inserts the row, or on an existing key takes only the update time and
    // the JSON, keeping the creation time.
    void upsert(const std::string& collection, const std::string& id, Date createdAt,
                Date updatedAt, const JSONValue& document);
    void upsert(const std::string& collection, const std::string& id, Date createdAt,
                Date updatedAt, const DocumentText& document);
    // As upsert, for a document given as text.
    void upsertText(const std::string& collection, const std::string& id, Date createdAt,
                    Date updatedAt, std::string_view text);
    // As upsert at `now`, unless the stored JSON has a number at the top-level
    // member `orderKey` greater than the new JSON's. True when written.
    bool upsertIfNotOlder(const std::string& collection, const std::string& id, Date now,
                          const DocumentText& document, std::string_view orderKey);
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
