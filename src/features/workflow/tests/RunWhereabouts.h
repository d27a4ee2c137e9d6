#pragma once

// Where a run the studio follows got to, for a wait on it that timed out.

#include "features/workflow/WorkflowStudioModel.h"

#include "core/Coding.h"

#include <string>

namespace tarq::features::workflow::test {

// Where the run `model` follows is, for a wait on it that timed out.
inline std::string whereabouts(const WorkflowStudioModel& model) {
    std::string told = "run " + model.activeRunID().value_or("none");
    if (const auto& state = model.runState()) {
        told += ", state " + std::string(enumName(state->status));
        for (const auto& [key, status] : state->steps)
            told += " " + key + "=" + std::string(enumName(status));
        for (const auto& key : state->running)
            told += " running:" + key;
    }
    if (const auto& record = model.runRecord())
        told += ", record " + std::string(enumName(record->status));
    told += model.runOutcome() ? ", outcome in" : ", no outcome";
    told += model.runHandle() ? ", handle held" : ", no handle";
    return told;
}

} // namespace tarq::features::workflow::test
