#include "persistence/LogCheckpointer.h"

#include "persistence/Database.h"
#include "persistence/TARQStore.h"

#include "core/Log.h"

namespace tarq::persistence {

LogCheckpointer::LogCheckpointer(const std::string& path, std::mutex& writers)
    : m_db(std::make_unique<Database>(path, TARQStore::kBusyTimeoutMs)), m_writers(writers) {
    m_db->setCheckpointOnClose(false);
    m_thread = std::jthread([this](std::stop_token stop) { loop(stop); });
}

LogCheckpointer::~LogCheckpointer() {
    m_thread.request_stop();
    if (m_thread.joinable())
        m_thread.join();
}

void LogCheckpointer::request(int pages) {
    {
        std::lock_guard lock(m_mutex);
        if (pages < m_checkpointedLog) // started again from its beginning
            m_checkpointedLog = 0;
        if (m_requested || pages - m_checkpointedLog < kThresholdPages)
            return;
        m_requested = true;
    }
    m_wake.notify_one();
}

std::unique_lock<std::mutex> LogCheckpointer::pause() {
    return std::unique_lock(m_running);
}

int LogCheckpointer::checkpointCount() const {
    std::lock_guard lock(m_mutex);
    return m_checkpoints;
}

std::int64_t LogCheckpointer::checkpoint() {
    // Columns: busy, pages in the log, pages copied back.
    return m_db
        ->queryFirst("PRAGMA wal_checkpoint(PASSIVE)", {},
                     [](const Row& row) { return row.integer(1); })
        .value_or(0);
}

void LogCheckpointer::loop(std::stop_token stop) {
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            if (!m_wake.wait(lock, stop, [this] { return m_requested; }))
                return;
        }
        std::int64_t log = 0;
        try {
            std::lock_guard running(m_running);
            log = checkpoint();
            if (log >= kRestartPages) {
                std::lock_guard writers(m_writers);
                log = checkpoint();
            }
        } catch (const SQLiteError& error) {
            Logger{"persistence"}.error("the write-ahead log of {} was not checkpointed: {}",
                                        m_db->path(), error.what());
        }
        // Cleared after the checkpoint, so commits meanwhile ask for no second one.
        std::lock_guard lock(m_mutex);
        m_requested = false;
        m_checkpointedLog = log;
        ++m_checkpoints;
    }
}

} // namespace tarq::persistence
