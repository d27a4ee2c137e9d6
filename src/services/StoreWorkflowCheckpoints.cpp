#include "services/StoreWorkflowCheckpoints.h"

#include "core/Log.h"

#include <algorithm>
#include <exception>

namespace tarq::services {

using workflow::WorkflowCheckpoint;
using workflow::WorkflowCheckpointChange;

persistence::TARQStore::JournalAddress
StoreWorkflowCheckpoints::journalOf(const std::string& runID) {
    return {collection, changesCollection, runID, "sequence"};
}

void StoreWorkflowCheckpoints::save(const WorkflowCheckpoint& checkpoint) {
    try {
        m_store.putJournalBase(checkpoint, journalOf(checkpoint.runID));
    } catch (const std::exception& error) {
        Logger("services")
            .error("checkpoint {} of run {} was not stored: {}", checkpoint.sequence,
                   checkpoint.runID, error.what());
    }
}

bool StoreWorkflowCheckpoints::saveChange(const WorkflowCheckpointChange& change) {
    return appendChange(change, {});
}

bool StoreWorkflowCheckpoints::keepsEventsOf(const RunEventSink& sink) const {
    return &sink == static_cast<const RunEventSink*>(&m_store);
}

bool StoreWorkflowCheckpoints::saveChange(const WorkflowCheckpointChange& change,
                                          const std::vector<RunEvent>& events) {
    return appendChange(change, events);
}

bool StoreWorkflowCheckpoints::appendChange(const WorkflowCheckpointChange& change,
                                            const std::vector<RunEvent>& events) {
    std::optional<std::int64_t> firstChange;
    try {
        firstChange = m_store.appendJournalEntry(change, journalOf(change.runID),
                                                 change.baseSequence, change.sequence, events);
    } catch (const std::exception& error) {
        Logger("services")
            .error("checkpoint {} of run {} was not stored: {}", change.sequence, change.runID,
                   error.what());
        // Rolled back with the change: the events take the store's own way.
        for (const auto& event : events)
            m_store.emit(event);
        return false;
    }
    if (!firstChange)
        return false;
    // The whole checkpoint was written just before its first change, so its
    // sequence tells how much a fold writes; folding when the changes reach
    // as many keeps the folds' bytes within a small multiple of the run's.
    const std::int64_t changes = change.sequence - *firstChange + 1;
    if (changes >= std::max(kMinimumChangesBeforeFold, *firstChange - 1))
        fold(change.runID);
    return true;
}

std::optional<WorkflowCheckpoint> StoreWorkflowCheckpoints::latest(const std::string& runID) {
    try {
        auto journal =
            m_store.journal<WorkflowCheckpoint, WorkflowCheckpointChange>(journalOf(runID));
        if (!journal)
            return std::nullopt;
        for (const auto& change : journal->entries) {
            // A change that does not follow (one left out as unreadable broke
            // the chain) ends what can be trusted.
            if (!change.applyTo(journal->base))
                break;
        }
        return std::move(journal->base);
    } catch (const std::exception& error) {
        Logger("services")
            .error("the checkpoint of run {} could not be read: {}", runID, error.what());
        return std::nullopt;
    }
}

void StoreWorkflowCheckpoints::remove(const std::string& runID) {
    try {
        m_store.removeJournal(journalOf(runID));
    } catch (const std::exception& error) {
        Logger("services")
            .error("the checkpoint of run {} was not removed: {}", runID, error.what());
    }
}

void StoreWorkflowCheckpoints::fold(const std::string& runID) {
    // A fold that fails leaves the changes, which still give the checkpoint.
    if (const auto checkpoint = latest(runID))
        save(*checkpoint);
}

} // namespace tarq::services
