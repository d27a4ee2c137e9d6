#include "core/RunRecord.h"

namespace tarq {

void RunUsage::addTurn(const TokenUsage& usage, std::optional<double> cost) {
    turns = saturatingAdd(turns, 1);
    tokens += usage;
    if (cost)
        costUSD += *cost;
    else if (usage.totalTokens() > 0)
        costIsComplete = false;
}

void RunUsage::absorb(const RunUsage& other) {
    turns = saturatingAdd(turns, other.turns);
    toolCalls = saturatingAdd(toolCalls, other.toolCalls);
    tokens += other.tokens;
    costUSD += other.costUSD;
    costIsComplete = costIsComplete && other.costIsComplete;
}

std::optional<double> RunRecord::durationSeconds(Date now) const {
    if (!startedAt)
        return std::nullopt;
    return endedAt.value_or(now).secondsSince(*startedAt);
}

} // namespace tarq
