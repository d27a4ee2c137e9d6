#include "features/agents/AgentValidation.h"

#include "core/Unicode.h"

#include <algorithm>
#include <map>

namespace tarq::features::agents::AgentValidation {

namespace {

std::string titleIn(const std::map<std::string, std::string>& table, const std::string& value) {
    const auto found = table.find(value);
    return found == table.end() ? value : found->second;
}

bool isLower(char c) { return c >= 'a' && c <= 'z'; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

} // namespace

const std::vector<std::string>& roles() {
    static const std::vector<std::string> list{"worker", "specialist", "planner", "verifier",
                                               "reviewer"};
    return list;
}

const std::vector<std::string>& memoryScopes() {
    static const std::vector<std::string> list{"session", "workflow", "agent", "user"};
    return list;
}

const std::vector<std::string>& expectationKinds() {
    static const std::vector<std::string> list{"file_exists", "file_nonempty", "file_contains",
                                               "dir_nonempty"};
    return list;
}

std::string roleTitle(const std::string& role) {
    static const std::map<std::string, std::string> table{{"worker", "Worker"},
                                                          {"specialist", "Specialist"},
                                                          {"planner", "Planner"},
                                                          {"verifier", "Verifier"},
                                                          {"reviewer", "Reviewer"}};
    return titleIn(table, role);
}

std::string memoryScopeTitle(const std::string& scope) {
    static const std::map<std::string, std::string> table{
        {"session", "This conversation"},
        {"workflow", "The workflow it runs in"},
        {"agent", "Its own notes"},
        {"user", "Your approved preferences"}};
    return titleIn(table, scope);
}

std::string expectationTitle(const std::string& kind) {
    static const std::map<std::string, std::string> table{
        {"file_exists", "File exists"},
        {"file_nonempty", "File is not empty"},
        {"file_contains", "File contains text"},
        {"dir_nonempty", "Folder is not empty"}};
    return titleIn(table, kind);
}

std::string trimmedName(const std::string& name) {
    const auto first = name.find_first_not_of(" \t");
    if (first == std::string::npos)
        return {};
    const auto last = name.find_last_not_of(" \t");
    return name.substr(first, last - first + 1);
}

bool isValidName(const std::string& name) {
    if (name.size() < 2 || name.size() > 40 || !isLower(name.front()))
        return false;
    return std::ranges::all_of(name, [](char c) { return isLower(c) || isDigit(c) || c == '-'; });
}

std::vector<std::string> problems(const AgentProfile& profile,
                                  const std::vector<AgentProfile>& existing) {
    std::vector<std::string> found;
    const std::string name = trimmedName(profile.name);
    if (name.empty()) {
        found.emplace_back("Give the agent a name.");
    } else if (!isValidName(name)) {
        found.emplace_back("The name must be 2 to 40 lowercase letters, digits or dashes, starting "
                           "with a letter (workflows refer to agents by this name).");
    } else if (std::ranges::any_of(existing, [&](const AgentProfile& other) {
                   return other.name == name && other.id != profile.id;
               })) {
        found.push_back("Another agent is already named \u201C" + name + "\u201D.");
    }
    if (unicode::trimmedWhitespaceAndNewlines(profile.instructions).empty())
        found.emplace_back("Write instructions: they are what makes this agent different.");
    if (std::ranges::find(roles(), profile.role) == roles().end())
        found.emplace_back("Choose a role.");
    return found;
}

} // namespace tarq::features::agents::AgentValidation
