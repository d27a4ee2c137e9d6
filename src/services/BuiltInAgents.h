#pragma once

#include "core/AgentTypes.h"

#include <vector>

namespace tarq::services {

// The agent profiles that ship with the system.
struct BuiltInAgents {
    // The model of a built-in profile: none of its own (an empty model id),
    // so a run takes the request's model or the settings' default.
    static ModelRef unset();
    // general, file-organizer, research-analyst, code-reviewer, verifier.
    static const std::vector<AgentProfile>& all();
};

} // namespace tarq::services
