#pragma once

#include "core/ToolManifest.h"

#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::features::code {

// What a workflow text and the application know for completion: the tools that
// can be named, the document's step ids and their tools, and its parameter and
// variable names, gathered by a light scan of the text.
struct CompletionCatalog {
    // Shared with the caller's loaded list, so a scrape per keystroke copies
    // no manifests. Null reads as no tools.
    std::shared_ptr<const std::vector<ToolManifest>> tools;
    std::vector<std::u16string> stepIDs;              // document order, no repeats
    std::map<std::u16string, std::u16string> stepTools; // step id -> tool id
    std::vector<std::u16string> parameters;           // document order, repeats kept
    std::vector<std::u16string> variables;            // document order, repeats kept
    std::vector<std::u16string> agents;               // agent profile names, as passed in

    std::span<const ToolManifest> toolList() const noexcept;
    // The first tool with this identifier, or null.
    const ToolManifest* tool(std::u16string_view identifier) const;

    // Steps are list items whose dash line holds "id" (or, in a JSON text
    // without any, every quoted "id" member); parameters are the "name" keys
    // under a "parameters:" line, variables the keys two columns under a
    // "variables:" line. Never fails.
    static CompletionCatalog scrape(std::u16string_view text,
                                    std::shared_ptr<const std::vector<ToolManifest>> tools,
                                    std::vector<std::u16string> agents = {});
};

} // namespace tarq::features::code
