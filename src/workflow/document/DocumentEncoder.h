#pragma once

#include "workflow/document/ENode.h"
#include "workflow/document/WorkflowDocument.h"

#include <string>

namespace tarq::workflow {

// Turns the document model into the canonical tree: fixed key order, defaults
// and empty values left out (an absent key is never written as null), typed
// doubles through ENode::number, JSON values through ENode::json. Every
// part becomes a mapping. The same walk writes the YAML text directly.
// Pure; never fails.
struct DocumentEncoder {
    // `Part` is one of WorkflowDocument, WorkflowSpec, WorkflowStep,
    // WorkflowTrigger, WorkflowPermissions and WorkflowAssertion.
    template <class Part> static ENode encode(const Part& part);

    // YAMLWriter::write of encode(document), written as the document is
    // walked, without the tree.
    static std::string yaml(const WorkflowDocument& document);
};

} // namespace tarq::workflow
