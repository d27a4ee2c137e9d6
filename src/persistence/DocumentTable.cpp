#include "persistence/DocumentTable.h"

#include "core/Redactor.h"

#include <cassert>

namespace tarq::persistence {

namespace {

const std::string kUpsert =
    "INSERT INTO documents(collection, id, created_at, updated_at, json) VALUES(?,?,?,?,?)\n"
    "ON CONFLICT(collection, id) DO UPDATE SET updated_at=excluded.updated_at, "
    "json=excluded.json";

// The guard reads the stored order only from valid JSON (json_extract fails on
// anything else), and lets a missing or non-comparable stored order be replaced.
const std::string kUpsertIfNotOlder =
    "INSERT INTO documents(collection, id, created_at, updated_at, json) VALUES(?1,?2,?3,?3,?4)\n"
    "ON CONFLICT(collection, id) DO UPDATE SET updated_at=excluded.updated_at, "
    "json=excluded.json\n"
    "WHERE CASE WHEN json_valid(documents.json) THEN "
    "COALESCE(json_extract(documents.json, ?5) <= json_extract(excluded.json, ?5), 1) "
    "ELSE 1 END";

std::string textAt(const Row& row) {
    return row.text(0);
}

} // namespace

DocumentText::DocumentText(const JSONValue& document)
    : m_text(DocumentTable::storedText(document)) {}

std::string DocumentTable::storedText(const JSONValue& document) {
    return Redactor::shared().redactStrings(document).serialized();
}

std::string DocumentTable::storedText(std::string_view text) {
    JSONValue document;
    try {
        document = JSONValue::parse(text);
    } catch (const JSONParseError&) {
        return Redactor::shared().redact(text);
    }
    return storedText(document);
}

void DocumentTable::upsert(const std::string& collection, const std::string& id, Date createdAt,
                           Date updatedAt, const JSONValue& document) {
    upsert(collection, id, createdAt, updatedAt, DocumentText(document));
}

void DocumentTable::upsert(const std::string& collection, const std::string& id, Date createdAt,
                           Date updatedAt, const DocumentText& document) {
    m_db.run(kUpsert, {collection, id, createdAt.referenceSeconds(), updatedAt.referenceSeconds(),
                       document.text()});
}

void DocumentTable::upsertText(const std::string& collection, const std::string& id, Date createdAt,
                               Date updatedAt, std::string_view text) {
    m_db.run(kUpsert, {collection, id, createdAt.referenceSeconds(), updatedAt.referenceSeconds(),
                       storedText(text)});
}

bool DocumentTable::upsertIfNotOlder(const std::string& collection, const std::string& id, Date now,
                                     const DocumentText& document, std::string_view orderKey) {
    assert(orderKey.find('"') == std::string_view::npos && "the key is quoted in a JSON path");
    const std::string path = "$.\"" + std::string(orderKey) + "\"";
    return m_db.run(kUpsertIfNotOlder,
                    {collection, id, now.referenceSeconds(), document.text(), path}) > 0;
}

std::optional<std::string> DocumentTable::json(const std::string& collection,
                                               const std::string& id) {
    return m_db.queryFirst("SELECT json FROM documents WHERE collection = ? AND id = ?",
                           {collection, id}, textAt);
}

std::vector<std::string> DocumentTable::jsonTexts(const std::string& collection) {
    return m_db.query(
        "SELECT json FROM documents WHERE collection = ? ORDER BY updated_at DESC, rowid DESC",
        {collection}, textAt);
}

bool DocumentTable::remove(const std::string& collection, const std::string& id) {
    return m_db.run("DELETE FROM documents WHERE collection = ? AND id = ?", {collection, id}) > 0;
}

std::int64_t DocumentTable::count(const std::string& collection) {
    return m_db.scalarInt("SELECT COUNT(*) FROM documents WHERE collection = ?", {collection});
}

bool DocumentTable::contains(const std::string& collection, const std::string& id) {
    return m_db.scalarInt("SELECT COUNT(*) FROM documents WHERE collection = ? AND id = ?",
                          {collection, id}) > 0;
}

std::vector<std::string> DocumentTable::collections() {
    return m_db.query("SELECT DISTINCT collection FROM documents ORDER BY collection", {}, textAt);
}

} // namespace tarq::persistence
