#pragma once

#include "workflow/document/ENode.h"

#include <string>

namespace tarq::workflow {

// Renders a canonical tree as indented JSON: every non-empty collection spans
// several lines with two spaces per level, "{}" and "[]" when empty, keys in
// the tree's order (so JSON and YAML list them identically), strings quoted as
// ScalarText::quoted, a non-finite double as null. The flow flag plays no part.
struct JSONWriter {
    // Appends the text of `node` at nesting level `indent` (0 for the root),
    // without a final line feed.
    static void write(const ENode& node, int indent, std::string& out);
};

} // namespace tarq::workflow
