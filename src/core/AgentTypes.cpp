#include "core/AgentTypes.h"

#include <algorithm>

namespace tarq {

static bool patternMatches(std::string_view pattern, std::string_view toolID) {
    if (pattern == "*" || pattern == toolID)
        return true;
    return pattern.ends_with(".*") && toolID.starts_with(pattern.substr(0, pattern.size() - 1));
}

bool AgentProfile::allows(std::string_view toolID) const {
    return std::ranges::any_of(toolPatterns, [toolID](const std::string& pattern) {
        return patternMatches(pattern, toolID);
    });
}

} // namespace tarq
