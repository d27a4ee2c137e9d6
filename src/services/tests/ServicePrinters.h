#pragma once

// Lets GoogleTest show the records of these tests by their stored form and
// statuses by name in failure messages.

#include "workflow/engine/StepResult.h"
#include "workflow/engine/WorkflowCheckpoint.h"

#include "core/Coding.h"
#include "core/RunStatus.h"

#include <ostream>

namespace tarq {
inline void PrintTo(RunStatus status, std::ostream* out) {
    *out << enumName(status);
}
} // namespace tarq

namespace tarq::workflow {
inline void PrintTo(StepStatus status, std::ostream* out) {
    *out << rawValue(status);
}
inline void PrintTo(const WorkflowCheckpoint& checkpoint, std::ostream* out) {
    *out << encode(checkpoint).serialized();
}
} // namespace tarq::workflow
