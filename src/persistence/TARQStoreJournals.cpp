// Journals: a base document and the numbered entries that follow it.
#include "persistence/TARQStore.h"

#include "persistence/DocumentTable.h"
#include "persistence/EmittedEvent.h"
#include "persistence/EventRows.h"
#include "persistence/RedactedEvents.h"

#include <fmt/format.h>

#include <cassert>
#include <limits>
#include <tuple>

namespace tarq::persistence {

namespace {

// Every number from 0 to the greatest 64-bit one, zero-padded, so that the
// ids of a journal's entries sort as their numbers do.
constexpr std::size_t kNumberDigits = 19;

std::string entryID(const std::string& id, std::int64_t number) {
    return fmt::format("{}#{:019}", id, number);
}

// The entries of one journal: ?1 the entry collection, ?2 and ?3 the ids of
// the lowest and highest numbers wanted, ?4 the byte length of an entry id.
// The ids between two that share the prefix id + "#" share it too, and of
// those only the journal's own entries have that length: an id that extends
// this one (a journal of "run#0000000000000000001…") is longer.
const std::string kEntries =
    "collection = ?1 AND id BETWEEN ?2 AND ?3 AND length(CAST(id AS BLOB)) = ?4";

std::vector<SQLValue> entryRange(const TARQStore::JournalAddress& journal, std::int64_t lowest,
                                 std::int64_t highest) {
    return {journal.entryCollection, entryID(journal.id, lowest), entryID(journal.id, highest),
            static_cast<std::int64_t>(journal.id.size() + 1 + kNumberDigits)};
}

std::int64_t entryNumber(const Row& row) {
    const std::string id = row.text(0);
    return std::stoll(id.substr(id.size() - kNumberDigits));
}

std::optional<std::int64_t> edgeEntry(Database& db, const TARQStore::JournalAddress& journal,
                                      bool last) {
    static const std::string firstQuery =
        "SELECT id FROM documents WHERE " + kEntries + " ORDER BY id LIMIT 1";
    static const std::string lastQuery =
        "SELECT id FROM documents WHERE " + kEntries + " ORDER BY id DESC LIMIT 1";
    return db.queryFirst(last ? lastQuery : firstQuery,
                         entryRange(journal, 0, std::numeric_limits<std::int64_t>::max()),
                         entryNumber);
}

std::string orderPath(const TARQStore::JournalAddress& journal) {
    assert(journal.orderKey.find('"') == std::string::npos && "the key is quoted in a JSON path");
    return "$.\"" + journal.orderKey + "\"";
}

// Nothing without a base; an empty number for a base without one.
std::optional<std::optional<std::int64_t>> baseNumber(Database& db,
                                                      const TARQStore::JournalAddress& journal) {
    static const std::string query =
        "SELECT CASE WHEN json_valid(json) AND json_type(json, ?3) = 'integer' "
        "THEN json_extract(json, ?3) END FROM documents WHERE collection = ?1 AND id = ?2";
    return db.queryFirst(
        query, {journal.collection, journal.id, orderPath(journal)}, [](const Row& row) {
            return row.isNull(0) ? std::nullopt : std::optional<std::int64_t>(row.integer(0));
        });
}

// The last entry's number, else the base's; nothing when neither has one.
// Every entry numbers above the base, which drops those it covers.
std::optional<std::int64_t> head(Database& db, const TARQStore::JournalAddress& journal) {
    if (const auto last = edgeEntry(db, journal, true))
        return last;
    return baseNumber(db, journal).value_or(std::nullopt);
}

void checkNames(const TARQStore::JournalAddress& journal) {
    if (journal.collection.empty() || journal.entryCollection.empty() || journal.id.empty())
        throw StoreError::invalidArgument("collection and id cannot be empty");
}

} // namespace

bool TARQStore::putJournalBaseJSON(const JSONValue& json, const JournalAddress& journal) {
    checkNames(journal);
    const JSONValue* order = json.find(journal.orderKey);
    const auto number = order ? order->intValue() : std::nullopt;
    if (!number || *number < 0)
        throw StoreError::invalidArgument(
            fmt::format("a {} journal needs a whole number of 0 or more at \"{}\"",
                        journal.collection, journal.orderKey));
    const Date time = now();
    const DocumentText document(json);
    std::optional<std::int64_t> dropped;
    EmittedEvent::commit(*this, [&](Database& db) {
        dropped = db.transaction([&]() -> std::optional<std::int64_t> {
            if (const auto held = head(db, journal); held && *held > *number)
                return std::nullopt;
            DocumentTable(db).upsert(journal.collection, journal.id, time, time, document);
            static const std::string drop = "DELETE FROM documents WHERE " + kEntries;
            return db.run(drop, entryRange(journal, 0, *number));
        });
    });
    if (!dropped)
        return false;
    m_hub.publish(StoreChange::collection(journal.collection));
    if (*dropped > 0)
        m_hub.publish(StoreChange::collection(journal.entryCollection));
    return true;
}

std::optional<std::int64_t> TARQStore::appendJournalEntryJSON(const JSONValue& json,
                                                              const JournalAddress& journal,
                                                              std::int64_t after,
                                                              std::int64_t number,
                                                              const std::vector<RunEvent>& events) {
    checkNames(journal);
    if (after < 0 || number <= after)
        throw StoreError::invalidArgument(
            fmt::format("a journal entry numbered {} cannot follow {}", number, after));
    const Date time = now();
    const DocumentText document(json);
    std::vector<RunEvent> stored = redactedEvents(events);
    const auto data = serializedData(stored);
    std::optional<std::int64_t> first;
    const auto write = [&](Database& db) {
        first = db.transaction([&]() -> std::optional<std::int64_t> {
            insertEventRows(db, stored, data);
            if (head(db, journal) != after)
                return std::nullopt;
            DocumentTable(db).upsert(journal.entryCollection, entryID(journal.id, number), time,
                                     time, document);
            return edgeEntry(db, journal, false);
        });
    };
    // The steps of concurrent runs share a transaction (and the pages it writes).
    EmittedEvent::commit(*this, write);
    publishEvents(stored);
    if (first)
        m_hub.publish(StoreChange::collection(journal.entryCollection));
    return first;
}

std::optional<std::pair<std::string, std::vector<std::string>>>
TARQStore::journalJSON(const JournalAddress& journal) {
    // One statement reads one moment of the file, whoever writes meanwhile.
    static const std::string query =
        "SELECT 0 AS part, id, json FROM documents WHERE collection = ?5 AND id = ?6\n"
        "UNION ALL SELECT 1, id, json FROM documents WHERE " +
        kEntries +
        "\n"
        "ORDER BY part, id";
    auto parameters = entryRange(journal, 0, std::numeric_limits<std::int64_t>::max());
    parameters.emplace_back(journal.collection);
    parameters.emplace_back(journal.id);
    struct Part {
        bool isBase = false;
        std::string json;
    };
    const auto rows = withReader([&](Database& db) {
        return db.query(query, parameters, [](const Row& row) {
            return Part{row.integer(0) == 0, row.text(2)};
        });
    });
    if (rows.empty() || !rows.front().isBase)
        return std::nullopt;
    std::vector<std::string> entries;
    entries.reserve(rows.size() - 1);
    for (auto row = rows.begin() + 1; row != rows.end(); ++row)
        entries.push_back(row->json);
    return std::pair{rows.front().json, std::move(entries)};
}

bool TARQStore::removeJournal(const JournalAddress& journal) {
    bool base = false;
    std::int64_t entries = 0;
    EmittedEvent::commit(*this, [&](Database& db) {
        std::tie(base, entries) = db.transaction([&] {
            static const std::string drop = "DELETE FROM documents WHERE " + kEntries;
            const bool removedBase = DocumentTable(db).remove(journal.collection, journal.id);
            const auto removedEntries =
                db.run(drop, entryRange(journal, 0, std::numeric_limits<std::int64_t>::max()));
            return std::pair{removedBase, removedEntries};
        });
    });
    if (base)
        m_hub.publish(StoreChange::collection(journal.collection));
    if (entries > 0)
        m_hub.publish(StoreChange::collection(journal.entryCollection));
    return base || entries > 0;
}

} // namespace tarq::persistence
