#pragma once

// The tools every agent run offers besides the registered ones, answered by the
// runtime itself: plan, completion, a question to the user, a memory proposal
// and delegation to another agent profile.

#include "core/LLMMessages.h"

#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::agent::InternalTool {

inline constexpr std::string_view plan = "task.plan";
inline constexpr std::string_view complete = "task.complete";
inline constexpr std::string_view askUser = "task.askUser";
inline constexpr std::string_view remember = "memory.remember";
inline constexpr std::string_view delegate = "agent.delegate";

inline constexpr std::array<std::string_view, 5> all = {plan, complete, askUser, remember,
                                                        delegate};

bool isInternal(std::string_view toolID);

// The tools as the model sees them, in the order plan, complete, askUser,
// remember, then delegate only when `canDelegate` holds and `agentNames` is
// not empty; its "agent" property enumerates those names in their order.
std::vector<LLMToolSpec> definitions(bool canDelegate, const std::vector<std::string>& agentNames);

} // namespace tarq::agent::InternalTool
