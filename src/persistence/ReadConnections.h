#pragma once

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tarq::persistence {

class Database;

// Connections of their own for a file store's plain reads, so that a read
// (the grants a tool call is checked against, a run's events, a setting)
// never queues behind the group commits that hold the writing connection: in
// write-ahead-log mode a reader sees every commit that ended before it began
// and takes no lock a writer needs. Connections are opened as reads need
// them (only while the file is there: none makes one), set to refuse writes,
// and kept for the next read up to kKept idle.
// Callable from any thread.
class ReadConnections {
public:
    static constexpr std::size_t kKept = 4;

    ReadConnections(std::string path, int busyTimeoutMs);
    ~ReadConnections();
    ReadConnections(const ReadConnections&) = delete;
    ReadConnections& operator=(const ReadConnections&) = delete;

    // Runs `body` on an idle connection, or a new one. A connection whose
    // body throws is closed rather than kept, whatever state the error left.
    template <class Body> auto with(Body&& body) {
        Lease lease(*this);
        return body(lease.database());
    }

private:
    class Lease {
    public:
        explicit Lease(ReadConnections& owner);
        ~Lease();
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Database& database() { return *m_database; }

    private:
        ReadConnections& m_owner;
        std::unique_ptr<Database> m_database;
        int m_exceptions;
    };

    std::unique_ptr<Database> take();
    void give(std::unique_ptr<Database> database);

    const std::string m_path;
    const int m_busyTimeoutMs;
    std::mutex m_mutex; // guards m_idle
    std::vector<std::unique_ptr<Database>> m_idle;
};

} // namespace tarq::persistence
