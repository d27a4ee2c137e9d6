#include "services/StoreMemory.h"

#include "services/Collections.h"

#include "core/Log.h"

#include <set>

namespace tarq::services {

std::vector<MemoryRecord> StoreMemory::all() {
    try {
        return m_store.all<MemoryRecord>(Collections::memory);
    } catch (const std::exception& error) {
        Logger("services").error("memory could not be read: {}", error.what());
        return {};
    }
}

std::vector<MemoryRecord> StoreMemory::memories(const std::vector<MemoryScope>& scopes) {
    if (scopes.empty())
        return {};
    std::set<std::string> keys;
    for (const auto& scope : scopes)
        keys.insert(scope.key());
    std::vector<MemoryRecord> found;
    for (auto& record : all()) {
        if (keys.contains(record.scope.key()))
            found.push_back(std::move(record));
    }
    return found;
}

void StoreMemory::save(const MemoryRecord& record) {
    try {
        m_store.put(record, Collections::memory, record.id);
    } catch (const std::exception& error) {
        Logger("services").error("memory {} was not stored: {}", record.id, error.what());
    }
}

void StoreMemory::remove(const std::string& id) {
    try {
        m_store.remove(Collections::memory, id);
    } catch (const std::exception& error) {
        Logger("services").error("memory {} was not removed: {}", id, error.what());
    }
}

void StoreMemory::approve(const std::string& id) {
    std::optional<MemoryRecord> record;
    try {
        record = m_store.get<MemoryRecord>(Collections::memory, id);
    } catch (const std::exception& error) {
        Logger("services").error("memory {} could not be read: {}", id, error.what());
    }
    if (!record)
        return;
    record->approved = true;
    save(*record);
}

} // namespace tarq::services
