#pragma once

#include "workflow/engine/WorkflowCheckpointStoring.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tarq::workflow {

// Checkpoints in memory, for tests and benchmarks. Applies a change in place,
// in time proportional to the change. Callable from any thread.
class InMemoryCheckpointStore final : public WorkflowCheckpointStoring {
public:
    // With `keepHistory` every saved checkpoint (and every checkpoint a change
    // produced) is also appended to history(), also one then ignored as older.
    explicit InMemoryCheckpointStore(bool keepHistory = false) : m_keepHistory(keepHistory) {}

    void save(const WorkflowCheckpoint& checkpoint) override;
    bool saveChange(const WorkflowCheckpointChange& change) override;
    std::optional<WorkflowCheckpoint> latest(const std::string& runID) override;
    void remove(const std::string& runID) override; // history() keeps everything

    // Oldest first; empty without keepHistory.
    std::vector<WorkflowCheckpoint> history() const;

private:
    const bool m_keepHistory;
    mutable std::mutex m_mutex; // guards the members below
    std::map<std::string, WorkflowCheckpoint> m_latestByRun;
    std::vector<WorkflowCheckpoint> m_history;
};

} // namespace tarq::workflow
