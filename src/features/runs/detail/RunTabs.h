#pragma once

#ifndef Q_MOC_RUN
#include "core/AgentOutcome.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include <optional>
#include <vector>
#endif

#include <QWidget>

namespace tarq::features::runs {

// The receipt of one run, what the system checked kept apart from what the
// model claims: a summary, the verification results, the tool calls (the first
// 40 unless "Show all"), the approvals, permissions, limitations and errors,
// the produced files (existence checked when built; shown in the file
// manager, never opened with a default application) and the agent's closing
// statement in a dashed card marked as a claim. Main thread only.
class ReceiptTab : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kCallsShown = 40;
    ReceiptTab(const RunRecord& run, const std::optional<RunReceipt>& receipt,
               QWidget* parent = nullptr);
};

// The text shown in place of a receipt, by the run's status.
QString receiptEmptyText(RunStatus status);

// A run's usage: four tiles (turns, tool calls, tokens, cost), the token
// meters and the tools table per tool. Main thread only.
class UsageTab : public QWidget {
    Q_OBJECT
public:
    UsageTab(const RunRecord& run, const std::vector<ToolCallRecord>& calls,
             QWidget* parent = nullptr);
};

// The cost text and its note: "≥ " and "Incomplete" when a turn had no price.
QString usageCostText(const RunUsage& usage);

} // namespace tarq::features::runs
