#pragma once

#include "workflow/document/WorkflowDocument.h"

#include <string>

namespace tarq::features::workflow {

// Large layered sample workflows for exercising the canvas. Pure, any thread.
struct WorkflowStudioSamples {
    WorkflowStudioSamples() = delete;

    // `count` steps "s0" … in layers of `width`: layer 0 needs nothing, every
    // later step needs one step of the layer above (steps at multiples of 3 a
    // second one, when it differs), picked by a 64-bit LCG that starts afresh
    // in every call, so equal arguments give equal documents. Kinds cycle
    // through tool, set, transform, tool and verify. `width` is looked at only
    // when `count` > 0 and must then be at least 1.
    static tarq::workflow::WorkflowDocument layered(int count, const std::string& id, int width);
};

} // namespace tarq::features::workflow
