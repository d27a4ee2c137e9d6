#pragma once

// The limits a specialist gets when an agent delegates a sub-task to it.

#include "core/AgentTypes.h"
#include "core/Budget.h"
#include "core/RunRecord.h"

#include <string>
#include <vector>

namespace tarq::agent {

// Delegations one loop may start.
inline constexpr std::int64_t kMaxDelegationsPerLoop = 8;

// The specialist's tool patterns, in its order, kept only where the delegating
// profile allows them: "*" becomes all of the delegating patterns, a family
// "x.*" stays when the delegating profile has "*" or "x.*" itself, an exact id
// when the delegating profile allows that id. Nothing is de-duplicated.
std::vector<std::string> narrowedPatterns(const AgentProfile& delegating,
                                          const std::vector<std::string>& specialist);

// Half of what is left of the delegating budget, capped by the specialist
// profile's own budget, with floors: 1 turn, 1 tool call, 1,000 tokens, 5 s,
// $0.01. Subprocess time and concurrency are the specialist's own.
Budget specialistBudget(const Budget& delegating, const RunUsage& used, double elapsedSeconds,
                        const Budget& own);

} // namespace tarq::agent
