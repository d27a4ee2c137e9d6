#pragma once

#include "core/Budget.h"

#include <QWidget>

#include <array>

namespace tarq::ui {

class DoubleField;
class IntField;

// The bounds of every budget a person edits, the same in the editor and
// wherever a budget is saved: turns 1…200, wall clock 30…14,400 s, tokens
// 10,000…5,000,000, cost $0.01…$100, tool calls 1…1,000, subprocess time
// 5…3,600 s, concurrent tasks 1…16.
namespace BudgetBounds {
// Each field clamped into its bounds; a budget within them comes back unchanged.
Budget clamped(const Budget& budget);
} // namespace BudgetBounds

// The seven limits of a run's budget as number fields in a flow of cells,
// several to a row when there is room: "Model turns", "Wall clock",
// "Tokens", "Cost", "Tool calls", "Subprocess time", "Concurrent tasks".
// Fields are named `identifierPrefix` + ".turns", ".wall", ".tokens",
// ".cost", ".toolCalls", ".subprocess", ".concurrency". Every edit by the
// user emits budgetChanged at once; there is no save button. A budget shown
// with values outside the bounds is shown clamped, and stored so only once
// the user edits. Main thread only.
class BudgetEditor : public QWidget {
    Q_OBJECT
public:
    explicit BudgetEditor(const QString& identifierPrefix, QWidget* parent = nullptr);

    // Shows `budget` without emitting budgetChanged.
    void setBudget(const Budget& budget);
    // The stored budget with the user's edits so far.
    Budget budget() const noexcept { return m_budget; }

Q_SIGNALS:
    void budgetChanged(const tarq::Budget& budget);

private:
    Budget m_budget;
    std::array<IntField*, 4> m_ints{};       // turns, tokens, tool calls, tasks
    std::array<DoubleField*, 3> m_doubles{}; // wall clock, cost, subprocess time
};

} // namespace tarq::ui
