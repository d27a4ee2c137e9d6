#include "features/runs/ToolUsageRow.h"

#include "core/Coding.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace tarq::features::runs {

namespace {

const std::string* stringMember(const JSONValue& data, std::string_view key) {
    const JSONValue* member = data.find(key);
    return member ? member->asString() : nullptr;
}

// An integer, or a number with an integral value in the 64-bit range.
std::optional<std::int64_t> integralMember(const JSONValue& data, std::string_view key) {
    const JSONValue* member = data.find(key);
    if (!member)
        return std::nullopt;
    if (member->isInt())
        return member->intValue();
    if (!member->isNumber())
        return std::nullopt;
    const double value = *member->doubleValue();
    if (!std::isfinite(value) || std::trunc(value) != value || std::fabs(value) >= 9.2e18)
        return std::nullopt;
    return static_cast<std::int64_t>(value);
}

ToolStatus statusOf(const JSONValue& data) {
    const std::string* raw = stringMember(data, "status");
    if (!raw)
        return ToolStatus::failed;
    try {
        return decode<ToolStatus>(JSONValue(*raw));
    } catch (const DecodingError&) {
        return ToolStatus::failed;
    }
}

} // namespace

std::vector<ToolCallRecord> ToolUsageRow::callsFrom(const std::vector<RunEvent>& events) {
    std::vector<ToolCallRecord> calls;
    for (const auto& event : events) {
        if (event.kind != RunEvent::Kind::toolFinished)
            continue;
        const JSONValue& data = event.data;
        ToolCallRecord call;
        const std::string* callID = stringMember(data, "callID");
        call.id = callID ? *callID : event.id;
        const std::string* toolID = stringMember(data, "toolID");
        call.toolID = toolID ? *toolID : std::string("?");
        const JSONValue* arguments = data.find("arguments");
        call.arguments = arguments ? *arguments : JSONValue();
        call.status = statusOf(data);
        const std::string* summary = stringMember(data, "summary");
        call.summary = summary ? *summary : event.text;
        call.durationMs = integralMember(data, "durationMs").value_or(0);
        if (auto tier = integralMember(data, "tier"))
            call.tier = approvalTier(*tier);
        call.startedAt = event.timestamp;
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<ToolUsageRow> ToolUsageRow::aggregate(const std::vector<ToolCallRecord>& calls) {
    std::map<std::string, ToolUsageRow> byTool;
    for (const auto& call : calls) {
        ToolUsageRow& row = byTool[call.toolID];
        row.toolID = call.toolID;
        ++row.calls;
        row.totalMs += call.durationMs;
        if (call.status != ToolStatus::succeeded && call.status != ToolStatus::simulated)
            ++row.failed;
    }
    std::vector<ToolUsageRow> rows;
    rows.reserve(byTool.size());
    for (auto& [id, row] : byTool)
        rows.push_back(std::move(row));
    std::stable_sort(rows.begin(), rows.end(), [](const ToolUsageRow& a, const ToolUsageRow& b) {
        if (a.totalMs != b.totalMs)
            return a.totalMs > b.totalMs;
        if (a.calls != b.calls)
            return a.calls > b.calls;
        return a.toolID < b.toolID;
    });
    return rows;
}

} // namespace tarq::features::runs
