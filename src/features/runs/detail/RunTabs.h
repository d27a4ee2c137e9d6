#pragma once

#ifndef Q_MOC_RUN
#include "core/AgentOutcome.h"
#include "core/RunReceipt.h"
#include "core/RunRecord.h"
#include "ui/Theme.h"
#include <array>
#include <optional>
#include <string>
#include <vector>
#endif

#include <QWidget>

class QVBoxLayout;

namespace tarq::features::runs {

// ---- Receipt rules, any thread.

// The text shown in place of a receipt, by the run's status: before the run
// ends, that it is written then; after, that the run ended without one.
QString receiptEmptyText(RunStatus status);
// How many tool calls the receipt lists: all of them when asked or when at
// most 40, else the first 40.
std::size_t visibleCallCount(std::size_t total, bool showAll);
// The toggle under the calls: none for 40 calls or fewer, else "Show fewer"
// while all are shown and "Show all N calls" otherwise.
std::optional<QString> callsToggleTitle(std::size_t total, bool showAll);
// "Tier N", or "—" without a tier.
QString tierText(std::optional<ApprovalTier> tier);

// The receipt of one run, what the system checked kept apart from what the
// model claims: the summary, the verification results, the tool calls (the
// first 40 until "Show all"), approvals, permissions used, the produced
// files, limitations, errors, and the agent's closing statement in a dashed
// card marked as a claim. Main thread only.
class ReceiptTab : public QWidget {
    Q_OBJECT
public:
    static constexpr std::size_t kCallsShown = 40;
    ReceiptTab(const RunRecord& run, const std::optional<RunReceipt>& receipt,
               QWidget* parent = nullptr);

    bool showsAllCalls() const noexcept { return m_showAllCalls; }
    void setShowAllCalls(bool showAll);

private:
    void fillCalls();

    std::optional<RunReceipt> m_receipt;
    bool m_showAllCalls = false;
    QVBoxLayout* m_callsBox = nullptr;
    QWidget* m_calls = nullptr;
};

// ---- Usage rules, any thread.

// A token kind's share of the total: 0 when the total is below 1.
double tokenFraction(std::int64_t count, std::int64_t total);
// The bar of a meter `width` wide: max(width × fraction, 3) when the fraction
// is above 0, else 0 (also when it is not a number). Not clamped above.
double meterBarWidth(double width, double fraction);
// The fraction as a whole percentage in the user's locale ("80%").
QString percentText(double fraction);

// One of the usage tab's four tiles.
struct UsageTile {
    QString name; // objectName
    QString title;
    QString value;
    QString detail;
    std::string symbol;
    const ui::ThemeColor* tint;
};
// Turns, tool calls (with the number of distinct tools used), tokens and cost.
std::array<UsageTile, 4> usageTiles(const RunUsage& usage, std::size_t toolsUsed);
// The cost text: "≥ " in front when a turn had no price.
QString usageCostText(const RunUsage& usage);
// The sentence under the cost: how it was computed, or why it is a lower bound.
QString usageCostNote(const RunUsage& usage);

// A title, a 6 px meter of a share, the value and the share as a percentage,
// in columns of 130, the rest, 80 and 40. One element for assistive
// technologies: the title, valued by the value text. Main thread only.
class LabeledMeterRow : public QWidget {
    Q_OBJECT
public:
    LabeledMeterRow(const QString& title, const QString& value, double fraction,
                    QWidget* parent = nullptr);
    double fraction() const noexcept { return m_fraction; }

private:
    double m_fraction;
};

// A run's usage: four tiles, the token meters, the cost and the tools table.
// Main thread only.
class UsageTab : public QWidget {
    Q_OBJECT
public:
    UsageTab(const RunRecord& run, const std::vector<ToolCallRecord>& calls,
             QWidget* parent = nullptr);
};

} // namespace tarq::features::runs
