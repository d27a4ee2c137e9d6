// Collections read and written in one transaction.
#include "persistence/TARQStore.h"

#include "persistence/DocumentTable.h"

namespace tarq::persistence {

std::size_t TARQStore::updateDocuments(const std::string& collection,
                                       const DocumentUpdate& decide) {
    if (collection.empty())
        throw StoreError::invalidArgument("collection and id cannot be empty");
    const Date time = now();
    const std::size_t written = withDatabase([&](Database& db) {
        return db.transaction([&] {
            const auto stored = db.query(
                "SELECT id, json FROM documents WHERE collection = ? "
                "ORDER BY updated_at DESC, rowid DESC",
                {collection},
                [](const Row& row) { return CollectionDocument{row.text(0), row.text(1)}; });
            const auto writes = decide(stored);
            for (const auto& write : writes) {
                if (write.id.empty())
                    throw StoreError::invalidArgument("collection and id cannot be empty");
            }
            DocumentTable table(db);
            for (const auto& write : writes)
                table.upsertText(collection, write.id, time, time, write.json);
            return writes.size();
        });
    });
    if (written > 0)
        m_hub.publish(StoreChange::collection(collection));
    return written;
}

} // namespace tarq::persistence
