#include "features/agents/ToolGrantTree.h"

#include "core/AgentTypes.h"

#include <algorithm>
#include <map>
#include <ranges>

namespace tarq::features::agents::ToolGrantTree {

namespace {

bool isWildcard(std::string_view pattern) { return pattern.ends_with(".*"); }

// The family as a view into `identifier`, so comparing families copies nothing.
std::string_view familyOf(std::string_view identifier) {
    std::size_t start = 0;
    while (start < identifier.size()) {
        const auto dot = identifier.find('.', start);
        const auto end = dot == std::string_view::npos ? identifier.size() : dot;
        if (end > start)
            return identifier.substr(start, end - start);
        start = end + 1;
    }
    return identifier;
}

std::string wildcardOf(std::string_view family) { return std::string(family) + ".*"; }

bool contains(const std::vector<std::string>& patterns, std::string_view pattern) {
    return std::ranges::find(patterns, pattern) != patterns.end();
}

// A profile carrying only the patterns, so the editor asks the run time's own rule.
AgentProfile holding(const std::vector<std::string>& patterns) {
    AgentProfile profile;
    profile.toolPatterns = patterns;
    return profile;
}

std::vector<std::string> familyWildcards(const std::vector<std::string>& all) {
    std::vector<std::string> wildcards;
    for (const auto& [name, tools] : families(all))
        wildcards.push_back(wildcardOf(name));
    return wildcards;
}

} // namespace

std::string family(std::string_view identifier) { return std::string(familyOf(identifier)); }

std::vector<Family> families(const std::vector<std::string>& all) {
    std::map<std::string, std::vector<std::string>> grouped;
    for (const auto& identifier : all)
        grouped[family(identifier)].push_back(identifier);
    std::vector<Family> result;
    result.reserve(grouped.size());
    for (auto& [name, tools] : grouped) {
        std::ranges::stable_sort(tools);
        result.emplace_back(name, std::move(tools));
    }
    return result;
}

bool allows(std::string_view identifier, const std::vector<std::string>& patterns) {
    return holding(patterns).allows(identifier);
}

TriState state(std::string_view, const std::vector<std::string>& tools,
               const std::vector<std::string>& patterns) {
    const AgentProfile profile = holding(patterns);
    const auto handed = std::ranges::count_if(
        tools, [&](const std::string& tool) { return profile.allows(tool); });
    if (handed == 0)
        return TriState::off;
    return handed == static_cast<std::ptrdiff_t>(tools.size()) ? TriState::on : TriState::mixed;
}

std::vector<std::string> normalized(const std::vector<std::string>& patterns) {
    if (contains(patterns, "*"))
        return {"*"};
    std::vector<std::string> kept;
    kept.reserve(patterns.size());
    for (const auto& pattern : patterns) {
        if (pattern.empty())
            continue;
        if (!isWildcard(pattern) && contains(patterns, wildcardOf(familyOf(pattern))))
            continue;
        kept.push_back(pattern);
    }
    // Lists written back by the editor come in sorted already.
    if (!std::ranges::is_sorted(kept))
        std::ranges::sort(kept);
    kept.erase(std::ranges::unique(kept).begin(), kept.end());
    return kept;
}

bool isNormalized(const std::vector<std::string>& patterns) {
    if (contains(patterns, "*"))
        return patterns.size() == 1;
    // Strictly ascending is sorted without repeats.
    for (std::size_t at = 0; at < patterns.size(); ++at)
        if (patterns[at].empty() || (at > 0 && !(patterns[at - 1] < patterns[at])))
            return false;
    return std::ranges::none_of(patterns, [&](const std::string& pattern) {
        return !isWildcard(pattern) && std::ranges::binary_search(patterns, wildcardOf(familyOf(pattern)));
    });
}

std::vector<std::string> expanded(const std::vector<std::string>& patterns,
                                  const std::vector<std::string>& all) {
    if (!contains(patterns, "*"))
        return patterns;
    auto result = familyWildcards(all);
    for (const auto& pattern : patterns)
        if (pattern != "*")
            result.push_back(pattern);
    return normalized(result);
}

std::vector<std::string> setFamily(const std::string& name, bool on,
                                   const std::vector<std::string>& patterns,
                                   const std::vector<std::string>& all) {
    auto result = expanded(patterns, all);
    std::erase_if(result, [&](const std::string& pattern) { return familyOf(pattern) == name; });
    if (on) {
        // In its sorted place, so a sorted list needs no sorting again.
        auto wildcard = wildcardOf(name);
        const auto at = std::ranges::is_sorted(result) ? std::ranges::lower_bound(result, wildcard)
                                                        : result.end();
        result.insert(at, std::move(wildcard));
    }
    if (isNormalized(result))
        return result;
    return normalized(result);
}

std::vector<std::string> setTool(const std::string& identifier, bool on,
                                 const std::vector<std::string>& patterns,
                                 const std::vector<std::string>& all) {
    const std::string name = family(identifier);
    auto result = expanded(patterns, all);
    if (on) {
        if (!allows(identifier, result))
            result.push_back(identifier);
        return normalized(result);
    }
    const std::string wildcard = wildcardOf(name);
    if (contains(result, wildcard)) {
        std::erase(result, wildcard);
        for (const auto& tool : all)
            if (tool != identifier && familyOf(tool) == name)
                result.push_back(tool);
    }
    std::erase(result, identifier);
    return normalized(result);
}

std::vector<std::string> setEverything(bool on, const std::vector<std::string>&,
                                       const std::vector<std::string>& all) {
    if (on)
        return {"*"};
    return normalized(familyWildcards(all));
}

} // namespace tarq::features::agents::ToolGrantTree
