#include "agent/InMemoryMemoryStore.h"

#include <algorithm>
#include <set>

namespace tarq::agent {

InMemoryMemoryStore::InMemoryMemoryStore(std::vector<MemoryRecord> records)
    : m_records(std::move(records)) {}

std::vector<MemoryRecord> InMemoryMemoryStore::memories(const std::vector<MemoryScope>& scopes) {
    std::set<std::string> keys;
    for (const auto& scope : scopes)
        keys.insert(scope.key());
    std::lock_guard lock(m_mutex);
    std::vector<MemoryRecord> out;
    std::ranges::copy_if(m_records, std::back_inserter(out), [&](const MemoryRecord& record) {
        return keys.contains(record.scope.key());
    });
    return out;
}

void InMemoryMemoryStore::save(const MemoryRecord& record) {
    std::lock_guard lock(m_mutex);
    m_records.push_back(record);
}

std::vector<MemoryRecord> InMemoryMemoryStore::records() const {
    std::lock_guard lock(m_mutex);
    return m_records;
}

} // namespace tarq::agent
