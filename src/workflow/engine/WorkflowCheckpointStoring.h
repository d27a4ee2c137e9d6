#pragma once

#include "workflow/engine/WorkflowCheckpoint.h"

#include "core/RunEvent.h"

#include <optional>
#include <string>
#include <vector>

namespace tarq::workflow {

// Keeps the latest checkpoint of each run. The application's store keeps them
// in the document collection "workflow-checkpoints"; tests use
// InMemoryCheckpointStore. Called from any thread, by all runs of an engine at
// once. Never throws: a checkpoint that cannot be kept costs only the ability
// to resume from it, so an implementation logs its failures.
class WorkflowCheckpointStoring {
public:
    virtual ~WorkflowCheckpointStoring() = default;

    // Makes `checkpoint` the latest of its run, unless the one held has a
    // higher sequence (an equal sequence replaces).
    virtual void save(const WorkflowCheckpoint& checkpoint) = 0;

    // Applies `change` to the latest checkpoint of its run when that one is
    // the change's base, making the result the latest; false, changing
    // nothing, when it is not (none held, another sequence), and the run then
    // saves a whole checkpoint. This default reads the latest, applies and
    // saves; a store that keeps a journal writes only the change.
    virtual bool saveChange(const WorkflowCheckpointChange& change);

    // True when this store keeps a run's events in the same place as `sink`
    // does, so that saveChange with events can write a step's events and its
    // checkpoint change together. None does unless it says so.
    virtual bool keepsEventsOf(const RunEventSink& sink) const;
    // Stores `events` (whole, in order, as `sink` would) and then the change
    // as saveChange does, in one write, so that a crash keeps both or
    // neither. The events are stored whether or not the change is; a store
    // that cannot write them together stores them one by one through the
    // sink's own path. Called only when keepsEventsOf answered true.
    virtual bool saveChange(const WorkflowCheckpointChange& change,
                            const std::vector<RunEvent>& events);

    virtual std::optional<WorkflowCheckpoint> latest(const std::string& runID) = 0;

    // Forgets the latest checkpoint of the run; an unknown id does nothing.
    virtual void remove(const std::string& runID) = 0;
};

} // namespace tarq::workflow
