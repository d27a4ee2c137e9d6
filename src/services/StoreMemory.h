#pragma once

#include "agent/AgentServices.h"

#include "persistence/TARQStore.h"

#include "core/MemoryRecord.h"

#include <string>
#include <vector>

namespace tarq::services {

// Agent memory in the store: each record a document of "memory" under its
// id, its texts redacted before they are written. Keeps no state; callable
// from any thread; never throws: a failed write is logged and dropped, a
// failed read answers nothing.
class StoreMemory final : public agent::MemoryStoring {
public:
    explicit StoreMemory(persistence::TARQStore& store) : m_store(store) {}

    // Every record, most recently updated first.
    std::vector<MemoryRecord> all();
    // The records whose scope key is one of the scopes' keys, approved or
    // not, in the order of all(); none for no scopes.
    std::vector<MemoryRecord> memories(const std::vector<MemoryScope>& scopes) override;
    // Inserts or replaces the record under its id.
    void save(const MemoryRecord& record) override;
    void remove(const std::string& id);
    // Marks a stored record approved; an unknown id changes nothing.
    void approve(const std::string& id);

private:
    persistence::TARQStore& m_store;
};

} // namespace tarq::services
