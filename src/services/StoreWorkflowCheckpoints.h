#pragma once

#include "workflow/engine/WorkflowCheckpoint.h"
#include "workflow/engine/WorkflowCheckpointStoring.h"

#include "persistence/TARQStore.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tarq::services {

// The engine's checkpoints, kept in the store so that a run outlives its
// process. A run's latest checkpoint is its document in "workflow-checkpoints"
// (under the run id) followed by the changes written since, in
// "workflow-checkpoint-changes": a step writes only what it moved, and once a
// checkpoint has gathered as many changes as its own sequence number they are
// folded into a new whole one, so the bytes written grow with the work done
// rather than with its square, and a read stays proportional to the run's
// size. Read a checkpoint through latest(): the document alone may be behind
// its changes.
//
// Holds no state of its own: any number of adapters, in any processes, may
// serve one file; the store's transactions keep every run's checkpoints in
// order. Callable from any thread. Never throws: a failure is logged
// (category "services") and costs only the resume point it would have kept.
class StoreWorkflowCheckpoints final : public workflow::WorkflowCheckpointStoring {
public:
    static constexpr const char* collection = "workflow-checkpoints";
    static constexpr const char* changesCollection = "workflow-checkpoint-changes";
    // Changes are folded no sooner than this many after the checkpoint.
    static constexpr std::int64_t kMinimumChangesBeforeFold = 32;

    // `store` outlives the adapter.
    explicit StoreWorkflowCheckpoints(persistence::TARQStore& store) : m_store(store) {}

    // Keeps the checkpoint, unless the run's stored checkpoint (its changes
    // included) is newer; an equal sequence replaces.
    void save(const workflow::WorkflowCheckpoint& checkpoint) override;
    // Appends the change when the stored checkpoint is its base; false,
    // writing nothing, otherwise (and on a failure).
    bool saveChange(const workflow::WorkflowCheckpointChange& change) override;
    // True for the store itself: its events and its journal share one file.
    bool keepsEventsOf(const RunEventSink& sink) const override;
    // The events and the change in one transaction. When that fails the
    // events are emitted one by one (as the store's emit would) and the
    // answer is false, so the run writes its checkpoint whole.
    bool saveChange(const workflow::WorkflowCheckpointChange& change,
                    const std::vector<RunEvent>& events) override;
    // The stored checkpoint with its changes applied, up to the first one that
    // does not follow; nothing when none is stored or it cannot be read.
    std::optional<workflow::WorkflowCheckpoint> latest(const std::string& runID) override;
    // Forgets the run's checkpoint and its changes.
    void remove(const std::string& runID) override;

private:
    static persistence::TARQStore::JournalAddress journalOf(const std::string& runID);
    bool appendChange(const workflow::WorkflowCheckpointChange& change,
                      const std::vector<RunEvent>& events);
    // Writes the latest checkpoint whole, so that its changes go.
    void fold(const std::string& runID);

    persistence::TARQStore& m_store;
};

} // namespace tarq::services
