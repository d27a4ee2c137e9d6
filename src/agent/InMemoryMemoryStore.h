#pragma once

#include "agent/AgentServices.h"

#include <mutex>
#include <vector>

namespace tarq::agent {

// Memories kept in memory only, for runs without a persistent store and for
// tests. Records stay in insertion order; saving a record whose id is already
// there appends it again. Any thread.
class InMemoryMemoryStore final : public MemoryStoring {
public:
    explicit InMemoryMemoryStore(std::vector<MemoryRecord> records = {});

    // In stored order; nothing for an empty list of scopes.
    std::vector<MemoryRecord> memories(const std::vector<MemoryScope>& scopes) override;
    void save(const MemoryRecord& record) override;

    std::vector<MemoryRecord> records() const;

private:
    mutable std::mutex m_mutex; // guards m_records
    std::vector<MemoryRecord> m_records;
};

} // namespace tarq::agent
