#pragma once

#include "features/chat/ChatRecords.h"

#include "ui/Card.h"

#include <QAbstractButton>
#include <QWidget>

#include <string>

class QLabel;
class QVBoxLayout;

namespace tarq::ui {
class AppModel;
class ThemedLabel;
}

namespace tarq::features::chat {

class ChatModel;

// How a plan step's status is drawn.
struct PlanStepLook {
    std::string symbol;
    const ui::ThemeColor* symbolColor;
    const ui::ThemeColor* titleColor;
    bool struckThrough = false;
};
PlanStepLook planStepLook(PlanStep::Status status);

// The steps of a plan with their states, under a "Plan" header. Main thread.
class PlanCard : public ui::Card {
    Q_OBJECT
public:
    explicit PlanCard(const AgentPlan& plan, QWidget* parent = nullptr);
};

// One tool call: a one-line header (chevron, tool, status, summary, time)
// that a click opens to the tier, the arguments and the live output. A
// running call with output shows it without being opened. Keeps its open
// state while its activity is replaced. Main thread only.
class ToolRow : public QWidget {
    Q_OBJECT
public:
    static constexpr int kShownOutputLines = 12;

    explicit ToolRow(ToolActivity tool, QWidget* parent = nullptr);
    void setActivity(ToolActivity tool);
    const ToolActivity& activity() const noexcept { return m_tool; }
    bool isExpanded() const noexcept { return m_expanded; }
    void setExpanded(bool expanded);
    // Whether the details block is shown.
    bool showsDetails() const;

private:
    void rebuild();

    ToolActivity m_tool;
    bool m_expanded = false;
    QAbstractButton* m_header;
    QWidget* m_details;
};

// The result card of a finished run: status, duration, tool calls, tokens,
// cost, produced files (each with Reveal), errors and up to four
// limitations, with Retry (unless it succeeded) and Receipt. Main thread.
class OutcomeCard : public ui::Card {
    Q_OBJECT
public:
    static constexpr std::size_t kShownLimitations = 4;

    OutcomeCard(const RunOutcomeSummary& outcome, ChatModel& chat, QWidget* parent = nullptr);

protected:
    void showEvent(QShowEvent* event) override;

private:
    void updateReveals();

    std::vector<std::pair<QAbstractButton*, std::string>> m_reveals; // button, path
};

// The followed run's usage and plan, kept after the run ends; a hint before
// there is either. Main thread only.
class ExecutionPanel : public QWidget {
    Q_OBJECT
public:
    explicit ExecutionPanel(ChatModel& chat, QWidget* parent = nullptr);

private:
    void rebuild();

    ChatModel& m_chat;
    QVBoxLayout* m_column;
};

// The token figure shown everywhere: all four counts together.
std::int64_t tokenSum(const RunUsage& usage);

} // namespace tarq::features::chat
