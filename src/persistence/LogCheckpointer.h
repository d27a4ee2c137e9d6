#pragma once

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>

namespace tarq::persistence {

class Database;

// Folds a database file's write-ahead log back into the file on a thread of
// its own, over a connection of its own, in place of SQLite's automatic
// checkpoint, which runs inside the commit that crosses the threshold: there
// it syncs the log and the file to storage while the committing connection,
// and so the store's lock, is held, and every writer of the process waits
// for the disk. The owner calls request() after each commit with the log's
// size (Database::onCommitToLog); a passive checkpoint takes no lock that
// writers need, so commits go on while it works. A failed checkpoint is
// logged (category "persistence") and tried again after a later commit.
//
// The log starts again from its beginning only when a writer finds it all
// copied back, which writers that keep committing while the checkpoint works
// never do: once it has grown past kRestartPages, the checkpointer copies
// what the passive checkpoint left while it holds `writers` (the owner's lock
// around its connection), which is little, so that the next commit restarts it.
//
// request() is callable from any thread and never blocks on the checkpoint;
// the destructor stops the thread, waiting for a checkpoint under way.
class LogCheckpointer {
public:
    // The log's size in pages that starts a checkpoint: SQLite's own default.
    static constexpr int kThresholdPages = 1000;
    // The log's size in pages past which a checkpoint also restarts it.
    // A larger log costs only disk space; every restart holds the writers
    // for two syncs.
    static constexpr int kRestartPages = 4 * kThresholdPages;

    // Opens a second connection to `path` (never checkpointing on close: the
    // store's own connection does that) and starts the thread. `writers` is
    // the lock the owner holds around every use of its connection; it must
    // outlive the checkpointer and must not be held while destroying it.
    // Throws SQLiteError when the file cannot be opened.
    LogCheckpointer(const std::string& path, std::mutex& writers);
    ~LogCheckpointer();
    LogCheckpointer(const LogCheckpointer&) = delete;
    LogCheckpointer& operator=(const LogCheckpointer&) = delete;

    // Starts a checkpoint when the log has grown by kThresholdPages since the
    // last one (or since it started again) and none is under way; does
    // nothing otherwise. So a log that keeps growing is checkpointed once
    // per kThresholdPages, as SQLite would, rather than after every commit.
    void request(int pages);
    // Checkpoints run, successful or not.
    int checkpointCount() const;
    // Waits for a checkpoint under way and starts none while the lock is held:
    // a truncating checkpoint of the owner's is refused while this thread's
    // runs. Taken before `writers`, never while holding it, as the thread does.
    [[nodiscard]] std::unique_lock<std::mutex> pause();

private:
    void loop(std::stop_token stop);
    // One passive checkpoint; the log's size in pages.
    std::int64_t checkpoint();

    std::unique_ptr<Database> m_db; // used by the thread only
    std::mutex& m_writers;
    std::mutex m_running; // held by the thread for each checkpoint, and by pause()

    mutable std::mutex m_mutex; // guards the two below
    std::condition_variable_any m_wake;
    bool m_requested = false;
    int m_checkpoints = 0;
    std::int64_t m_checkpointedLog = 0; // the log's pages when the last checkpoint ended

    std::jthread m_thread; // last: stopped and joined before the members above go
};

} // namespace tarq::persistence
