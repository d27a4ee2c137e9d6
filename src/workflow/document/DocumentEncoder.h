#pragma once

#include "workflow/document/ENode.h"
#include "workflow/document/WorkflowDocument.h"

namespace tarq::workflow {

// Turns the document model into the canonical tree: fixed key order, defaults
// and empty values left out (an absent key is never written as null), typed
// doubles through ENode::number, JSON values through ENode::json. Every
// overload returns a mapping. Pure; never fails.
struct DocumentEncoder {
    static ENode encode(const WorkflowDocument& document);
    static ENode encode(const WorkflowSpec& spec);
    static ENode encode(const WorkflowStep& step);
    static ENode encode(const WorkflowTrigger& trigger);
    static ENode encode(const WorkflowPermissions& permissions);
    static ENode encode(const WorkflowAssertion& assertion);
};

} // namespace tarq::workflow
