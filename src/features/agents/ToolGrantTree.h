#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tarq::features::agents {

// The state of a three-state check box.
enum class TriState { off, mixed, on };

// An agent's tool patterns seen as a tree of families and tools. Stateless:
// pure functions over a pattern list and the identifiers of every registered
// tool ("all"). A pattern is "*" (every tool, also those registered later),
// "family.*" (every tool of the family) or a single identifier; a "*"
// anywhere else is an ordinary character. Callable from any thread.
namespace ToolGrantTree {

// One family and its tool identifiers, ascending.
using Family = std::pair<std::string, std::vector<std::string>>;

// The text before the first "."; empty pieces are skipped, so ".x" is "x".
std::string family(std::string_view identifier);
// Families ascending by name, each with its identifiers ascending (an
// identifier listed twice stays twice).
std::vector<Family> families(const std::vector<std::string>& all);
// Whether some pattern hands the tool; the same rule as AgentProfile::allows,
// which the run time applies. An empty list hands nothing.
bool allows(std::string_view identifier, const std::vector<std::string>& patterns);
// off when none of `tools` is handed (also for no tools), on when all are.
TriState state(std::string_view family, const std::vector<std::string>& tools,
               const std::vector<std::string>& patterns);
// Either ["*"], or a sorted list without repeats or empty patterns and
// without single identifiers whose own family wildcard is present.
std::vector<std::string> normalized(const std::vector<std::string>& patterns);
// Whether normalized(patterns) is `patterns` itself, found without a copy.
bool isNormalized(const std::vector<std::string>& patterns);
// "*" spelled out as the wildcards of the present families; a list without
// "*" comes back unchanged.
std::vector<std::string> expanded(const std::vector<std::string>& patterns,
                                  const std::vector<std::string>& all);
// The three changes below return normalised lists.
std::vector<std::string> setFamily(const std::string& family, bool on,
                                   const std::vector<std::string>& patterns,
                                   const std::vector<std::string>& all);
// Turning a tool off inside a handed family narrows the family to its other tools.
std::vector<std::string> setTool(const std::string& identifier, bool on,
                                 const std::vector<std::string>& patterns,
                                 const std::vector<std::string>& all);
// On: ["*"]. Off: one wildcard per present family, whatever the patterns were.
std::vector<std::string> setEverything(bool on, const std::vector<std::string>& patterns,
                                       const std::vector<std::string>& all);

} // namespace ToolGrantTree

} // namespace tarq::features::agents
