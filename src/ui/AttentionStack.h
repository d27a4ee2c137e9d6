#pragma once

#include "ui/AppServices.h"

#include <QWidget>

#include <optional>
#include <string>
#include <vector>

class QVBoxLayout;

namespace tarq::ui {

class AppModel;

// The approvals a stack shows: the waiting ones in arrival order, only those
// of `runID` when given (exact comparison).
std::vector<ApprovalRequest> attentionApprovals(const std::vector<ApprovalRequest>& approvals,
                                                const std::optional<std::string>& runID);
// Likewise for plans and questions.
std::vector<InteractionItem> attentionInteractions(const std::vector<InteractionItem>& items,
                                                   const std::optional<std::string>& runID);

// Every waiting approval, then every waiting plan and question, as cards in
// one column, each answer going back through the model. An approval card is
// kept by request id (its typed text never passes to another request); an
// interaction card by its position and kind. Empty and without height when
// nothing waits. Main thread only.
class AttentionStack : public QWidget {
    Q_OBJECT
public:
    AttentionStack(AppModel& model, std::optional<std::string> runID = std::nullopt,
                   QWidget* parent = nullptr);

private:
    void rebuild();

    AppModel& m_model; // outlives the stack
    std::optional<std::string> m_runID;
    QVBoxLayout* m_column;
    std::vector<QWidget*> m_approvalCards;
    std::vector<QWidget*> m_interactionCards;
};

} // namespace tarq::ui
