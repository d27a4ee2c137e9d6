#include "agent/Delegation.h"

#include "core/TokenUsage.h"

#include <algorithm>

namespace tarq::agent {

std::vector<std::string> narrowedPatterns(const AgentProfile& delegating,
                                          const std::vector<std::string>& specialist) {
    std::vector<std::string> out;
    for (const auto& pattern : specialist) {
        if (pattern == "*") {
            out.insert(out.end(), delegating.toolPatterns.begin(), delegating.toolPatterns.end());
            continue;
        }
        // A family stays only under "*" or the same family: probing one member
        // ("git.x") would let an exact grant of that id open the whole family.
        const bool kept = pattern.ends_with(".*")
                              ? std::ranges::any_of(delegating.toolPatterns,
                                                    [&](const std::string& granted) {
                                                        return granted == "*" || granted == pattern;
                                                    })
                              : delegating.allows(pattern);
        if (kept)
            out.push_back(pattern);
    }
    return out;
}

Budget specialistBudget(const Budget& delegating, const RunUsage& used, double elapsedSeconds,
                        const Budget& own) {
    const auto half = [](std::int64_t limit, std::int64_t spent, std::int64_t cap,
                         std::int64_t floor) {
        // Usage never goes below 0, so the negation is safe.
        return std::max(std::min(saturatingAdd(limit, -spent) / 2, cap), floor);
    };
    Budget out;
    out.maxTurns = half(delegating.maxTurns, used.turns, own.maxTurns, 1);
    out.maxToolCalls = half(delegating.maxToolCalls, used.toolCalls, own.maxToolCalls, 1);
    out.maxTotalTokens =
        half(delegating.maxTotalTokens, used.tokens.totalTokens(), own.maxTotalTokens, 1'000);
    out.maxWallSeconds =
        std::max(std::min((delegating.maxWallSeconds - elapsedSeconds) * 0.5, own.maxWallSeconds),
                 5.0);
    out.maxCostUSD =
        std::max(std::min((delegating.maxCostUSD - used.costUSD) * 0.5, own.maxCostUSD), 0.01);
    out.maxSubprocessSeconds = own.maxSubprocessSeconds;
    out.maxConcurrentTasks = own.maxConcurrentTasks;
    return out;
}

} // namespace tarq::agent
