#pragma once

#include <string>
#include <vector>

namespace tarq::tools {

// The catalogue of the general-purpose built-in tools (files, documents, shell,
// git, HTTP, Python, scripts, system information), which the services
// container registers as one batch at start. The tools themselves belong to
// their families; this holds their fixed order.
struct TARQToolRegistryTools {
    TARQToolRegistryTools() = delete;

    // The 44 identifiers in catalogue order: "filesystem." with its 15 actions,
    // the two shell tools, "git." with 7 actions, "http.request", "documents."
    // with 10 actions, the two Python and two script tools, "system." with 5
    // actions. Built once, on first use, from any thread.
    static const std::vector<std::string>& canonicalIdentifiers();
};

} // namespace tarq::tools
