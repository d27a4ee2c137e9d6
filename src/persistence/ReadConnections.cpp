#include "persistence/ReadConnections.h"

#include "persistence/Database.h"

#include <exception>

namespace tarq::persistence {

ReadConnections::ReadConnections(std::string path, int busyTimeoutMs)
    : m_path(std::move(path)), m_busyTimeoutMs(busyTimeoutMs) {}

ReadConnections::~ReadConnections() = default;

ReadConnections::Lease::Lease(ReadConnections& owner)
    : m_owner(owner), m_database(owner.take()), m_exceptions(std::uncaught_exceptions()) {}

ReadConnections::Lease::~Lease() {
    if (std::uncaught_exceptions() == m_exceptions)
        m_owner.give(std::move(m_database));
}

std::unique_ptr<Database> ReadConnections::take() {
    {
        std::lock_guard lock(m_mutex);
        if (!m_idle.empty()) {
            auto database = std::move(m_idle.back());
            m_idle.pop_back();
            return database;
        }
    }
    // The writer made the file; a reader opening after it was moved away
    // would make an empty one in its place and read that from then on.
    auto database = std::make_unique<Database>(m_path, m_busyTimeoutMs, Database::Opening::existing);
    // The writing connection folds the log back when it closes; a reader
    // closing last must not do it in its place, over the writer's head.
    database->setCheckpointOnClose(false);
    database->exec("PRAGMA query_only = ON");
    return database;
}

void ReadConnections::give(std::unique_ptr<Database> database) {
    std::lock_guard lock(m_mutex);
    if (m_idle.size() < kKept)
        m_idle.push_back(std::move(database));
}

} // namespace tarq::persistence
