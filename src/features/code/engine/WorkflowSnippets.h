#pragma once

#include "features/code/engine/Snippet.h"

#include <string>
#include <vector>

namespace tarq::features::code {

// The built-in texts of the workflow source editor: the document a new
// workflow starts from (ending with a line feed), one step per step kind and
// five multi-step patterns (neither ending with a line feed; the editor
// re-indents them for the line they land on). Constant data; any thread.
struct WorkflowSnippets {
    WorkflowSnippets() = delete;

    static const std::string& starter();
    // The metadata name starter() gives the workflow.
    static std::string starterName() { return "New workflow"; }
    // In the order of the step kinds; each id is the kind.
    static const std::vector<Snippet>& stepKinds();
    static const std::vector<Snippet>& patterns();
};

} // namespace tarq::features::code
