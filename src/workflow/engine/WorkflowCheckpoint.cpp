#include "workflow/engine/WorkflowCheckpoint.h"

#include "workflow/engine/WorkflowCheckpointStoring.h"

#include <algorithm>
#include <cassert>

namespace tarq::workflow {

namespace {

// Keeps `markers` ascending by key.
void setMarker(std::vector<InFlightStep>& markers, const InFlightStep& marker)
{
    const auto place = std::lower_bound(
        markers.begin(), markers.end(), marker.key,
        [](const InFlightStep& held, const std::string& key) { return held.key < key; });
    if (place != markers.end() && place->key == marker.key) {
        *place = marker;
        return;
    }
    markers.insert(place, marker);
}

void clearMarker(std::vector<InFlightStep>& markers, const std::string& key)
{
    const auto place = std::lower_bound(
        markers.begin(), markers.end(), key,
        [](const InFlightStep& held, const std::string& wanted) { return held.key < wanted; });
    if (place != markers.end() && place->key == key)
        markers.erase(place);
}

} // namespace

bool WorkflowCheckpointChange::applyTo(WorkflowCheckpoint& checkpoint) const
{
    if (checkpoint.runID != runID || checkpoint.sequence != baseSequence)
        return false;
    checkpoint.sequence = sequence;
    checkpoint.savedAt = savedAt;
    if (parameters)
        checkpoint.parameters = *parameters;
    for (const auto& [frame, values] : variables)
        checkpoint.variables[frame] = values;
    for (const auto& result : results)
        checkpoint.results.insert_or_assign(result.key, result);
    for (const auto& [key, value] : containerState)
        checkpoint.containerState.insert_or_assign(key, value);
    for (const auto& key : containerStateRemoved)
        checkpoint.containerState.erase(key);
    for (const auto& key : inFlightCleared)
        clearMarker(checkpoint.inFlight, key);
    for (const auto& marker : inFlightSet)
        setMarker(checkpoint.inFlight, marker);
    checkpoint.usage = usage;
    checkpoint.artifacts.insert(checkpoint.artifacts.end(), artifactsAdded.begin(),
                                artifactsAdded.end());
    checkpoint.verifications.insert(checkpoint.verifications.end(), verificationsAdded.begin(),
                                    verificationsAdded.end());
    for (const auto& [frame, values] : outputs)
        checkpoint.outputs[frame] = values;
    return true;
}

bool WorkflowCheckpointStoring::saveChange(const WorkflowCheckpointChange& change)
{
    auto checkpoint = latest(change.runID);
    if (!checkpoint || !change.applyTo(*checkpoint))
        return false;
    save(*checkpoint);
    return true;
}

bool WorkflowCheckpointStoring::keepsEventsOf(const RunEventSink&) const
{
    return false;
}

bool WorkflowCheckpointStoring::saveChange(const WorkflowCheckpointChange& change,
                                           [[maybe_unused]] const std::vector<RunEvent>& events)
{
    assert(events.empty() && "only a store that keeps events is handed them");
    return saveChange(change);
}

} // namespace tarq::workflow
