#pragma once

#include "core/AgentTypes.h"

#include <string>
#include <vector>

namespace tarq::features::agents {

// The rules a profile must meet before it is stored, and the vocabulary the
// agent screens show: roles, memory scopes and evaluation check kinds with
// their titles. Stateless; callable from any thread.
namespace AgentValidation {

const std::vector<std::string>& roles();            // "worker" … "reviewer"
const std::vector<std::string>& memoryScopes();     // "session", "workflow", "agent", "user"
const std::vector<std::string>& expectationKinds(); // "file_exists" … "dir_nonempty"

// The title of a table value; a value outside the table is its own title.
std::string roleTitle(const std::string& role);
std::string memoryScopeTitle(const std::string& scope);
std::string expectationTitle(const std::string& kind);

// The name without leading and trailing spaces and tabs (line breaks stay,
// so the name check refuses them).
std::string trimmedName(const std::string& name);
// Whether the whole text is 2 to 40 of a-z, 0-9 and "-", starting with a
// letter. A line break anywhere, a final one included, fails.
bool isValidName(const std::string& name);

// The problem sentences in check order (name, instructions, role), empty when
// the profile is acceptable. At most one comes from the name; a profile of
// `existing` with the same id never counts as a duplicate.
std::vector<std::string> problems(const AgentProfile& profile,
                                  const std::vector<AgentProfile>& existing);

} // namespace AgentValidation

} // namespace tarq::features::agents
