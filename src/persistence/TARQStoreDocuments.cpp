// The document collections of the store.
#include "persistence/TARQStore.h"

#include "persistence/DocumentTable.h"

#include <fmt/format.h>

#include <set>

namespace tarq::persistence {

void TARQStore::putJSON(const JSONValue& json, const std::string& collection,
                        const std::string& id) {
    const Date time = now();
    const DocumentText document(json);
    withDatabase(
        [&](Database& db) { DocumentTable(db).upsert(collection, id, time, time, document); });
    m_hub.publish(StoreChange::collection(collection));
}

bool TARQStore::putJSONIfNotOlder(const JSONValue& json, const std::string& collection,
                                  const std::string& id, std::string_view orderKey) {
    const JSONValue* order = json.find(orderKey);
    if (!order || !(order->isInt() || order->isNumber()))
        throw StoreError::invalidArgument(fmt::format(
            "a {} document needs a number at \"{}\" to be ordered", collection, orderKey));
    const Date time = now();
    const DocumentText document(json);
    const bool written = withDatabase([&](Database& db) {
        return DocumentTable(db).upsertIfNotOlder(collection, id, time, document, orderKey);
    });
    if (written)
        m_hub.publish(StoreChange::collection(collection));
    return written;
}

void TARQStore::writeDocuments(const std::vector<DocumentWrite>& writes) {
    std::vector<std::optional<DocumentText>> documents;
    for (const auto& write : writes) {
        if (write.collection.empty() || write.id.empty())
            throw StoreError::invalidArgument("collection and id cannot be empty");
        documents.push_back(write.document ? std::optional<DocumentText>(DocumentText(*write.document))
                                           : std::nullopt);
    }
    const Date time = now();
    const std::set<std::string> changed = withDatabase([&](Database& db) {
        return db.transaction([&] {
            DocumentTable table(db);
            std::set<std::string> collections;
            for (std::size_t at = 0; at < writes.size(); ++at) {
                const auto& write = writes[at];
                if (documents[at])
                    table.upsert(write.collection, write.id, time, time, *documents[at]);
                else if (!table.remove(write.collection, write.id))
                    continue;
                collections.insert(write.collection);
            }
            return collections;
        });
    });
    for (const auto& collection : changed)
        m_hub.publish(StoreChange::collection(collection));
}

std::optional<std::string> TARQStore::getJSON(const std::string& collection,
                                              const std::string& id) {
    return withReader([&](Database& db) { return DocumentTable(db).json(collection, id); });
}

std::vector<std::string> TARQStore::allJSON(const std::string& collection) {
    return withReader([&](Database& db) { return DocumentTable(db).jsonTexts(collection); });
}

bool TARQStore::remove(const std::string& collection, const std::string& id) {
    const bool removed =
        withDatabase([&](Database& db) { return DocumentTable(db).remove(collection, id); });
    if (removed)
        m_hub.publish(StoreChange::collection(collection));
    return removed;
}

std::int64_t TARQStore::count(const std::string& collection) {
    return withReader([&](Database& db) { return DocumentTable(db).count(collection); });
}

std::vector<std::string> TARQStore::collections() {
    return withReader([](Database& db) { return DocumentTable(db).collections(); });
}

} // namespace tarq::persistence
