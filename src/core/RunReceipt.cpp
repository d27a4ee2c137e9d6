#include "core/RunReceipt.h"

#include "core/Unicode.h"

#include <fmt/format.h>

#include <iterator>
#include <stdexcept>

namespace tarq {

// ISO 8601 in UTC to whole seconds. A date that form cannot show (outside the
// years 1 to 9999) is written as its seconds since 2001, so rendering never fails.
static std::string dateTime(Date date) {
    try {
        return date.iso8601();
    } catch (const std::out_of_range&) {
        return fmt::format("{} s after 2001-01-01T00:00:00Z", date.referenceSeconds());
    }
}

static std::string costText(const RunUsage& usage) {
    if (usage.costIsComplete)
        return fmt::format("${:.4f}", usage.costUSD);
    return fmt::format("\u2265 ${:.4f} (some turns had no price information)", usage.costUSD);
}

// "\n## <heading>\n\n", the entries as a list, "\n"; nothing for no entries.
static void appendListSection(std::string& out, std::string_view heading,
                              const std::vector<std::string>& entries) {
    if (entries.empty())
        return;
    fmt::format_to(std::back_inserter(out), "\n## {}\n\n- {}\n", heading,
                   fmt::join(entries, "\n- "));
}

std::string RunReceipt::markdown() const {
    std::string out;
    auto to = std::back_inserter(out);
    fmt::format_to(to, "# Execution receipt \u2014 {}\n\n", title);
    fmt::format_to(to, "- Run: `{}`\n", runID);
    fmt::format_to(to, "- Status: **{}**\n", enumName(status));
    fmt::format_to(to, "- Started: {}\n", dateTime(startedAt));
    fmt::format_to(to, "- Ended: {}\n", dateTime(endedAt));
    if (model)
        fmt::format_to(to, "- Model: {}\n", model->displayString());
    fmt::format_to(to, "- Turns: {} \u00B7 Tool calls: {} \u00B7 Tokens: {}\n", usage.turns,
                   usage.toolCalls, usage.tokens.totalTokens());
    fmt::format_to(to, "- Cost: {}\n\n", costText(usage));
    fmt::format_to(to, "## Objective\n\n{}\n\n", objective);

    out += "## Verification (performed by the runtime)\n\n";
    if (verifications.empty())
        out += "No postcondition was declared or checkable for this run.\n\n";
    for (const auto& check : verifications)
        fmt::format_to(to, "- {} \u2014 {} \u2014 {}\n", check.passed ? "PASS" : "FAIL",
                       check.assertion, check.evidence);
    if (!verifications.empty())
        out += "\n";

    out += "## Tool calls\n\n";
    if (toolCalls.empty())
        out += "None.\n";
    for (const auto& call : toolCalls)
        fmt::format_to(to, "- `{}` \u2014 {} \u2014 {} ms \u2014 {}\n", call.toolID,
                       enumName(call.status), call.durationMs, call.summary);

    out += "\n## Artifacts\n\n";
    if (artifacts.empty())
        out += "None.\n";
    for (const auto& artifact : artifacts) {
        fmt::format_to(to, "- {} ({} bytes", artifact.path, artifact.bytes);
        if (artifact.sha256)
            fmt::format_to(to, ", sha256 {}\u2026",
                           unicode::truncatedToGraphemes(*artifact.sha256, 16));
        out += ")\n";
    }

    appendListSection(out, "Approvals", approvals);
    appendListSection(out, "Permissions used", permissionsUsed);
    appendListSection(out, "Errors", errors);
    appendListSection(out, "Limitations", limitations);
    if (!agentSummary.empty())
        fmt::format_to(to, "\n## Agent's closing statement (a claim, not evidence)\n\n{}\n",
                       agentSummary);
    return out;
}

} // namespace tarq
