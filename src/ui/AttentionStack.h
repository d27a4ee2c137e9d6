#pragma once

#include "ui/AppServices.h"

#include <QWidget>

#include <map>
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

// The runs whose waiting approvals, plans and questions a screen on show
// answers in its own place: a stack of every run leaves them out, so each
// waits on one card only. Claims are counted: two screens may claim one run
// (a new view made before the old one is gone), and the run stays claimed
// until each has released it; a release without a claim does nothing. Held
// by the model. Main thread only.
class AttentionClaims : public QObject {
    Q_OBJECT
public:
    static AttentionClaims& of(AppModel& model);
    void claim(const std::string& runID);
    void release(const std::string& runID);
    bool isClaimed(const std::string& runID) const { return m_claims.contains(runID); }

Q_SIGNALS:
    void changed();

private:
    explicit AttentionClaims(AppModel& model);
    std::map<std::string, int> m_claims; // run id, then claims held (at least 1)
};

// Every waiting approval, then every waiting plan and question, as cards in
// one column, each answer going back through the model; the stack of every
// run (no `runID`) leaves out the claimed runs. An approval card is kept by
// request id (its typed text never passes to another request); an
// interaction card by its position and kind. A card that goes while it holds
// the focus hands it to the card now in its place. Empty and without height
// when nothing waits. Main thread only.
class AttentionStack : public QWidget {
    Q_OBJECT
public:
    AttentionStack(AppModel& model, std::optional<std::string> runID = std::nullopt,
                   QWidget* parent = nullptr);

    // How many cards the stack of every run shows now.
    static std::size_t unclaimedCount(AppModel& model);

Q_SIGNALS:
    // The last card went while it held the focus, just before the stack
    // hides: the holder may give the focus its place; where it does not, the
    // stack moves it on to the stop laid out after it.
    void emptiedWithFocus();

private:
    void rebuild();

    AppModel& m_model; // outlives the stack
    std::optional<std::string> m_runID;
    QVBoxLayout* m_column;
    std::vector<QWidget*> m_approvalCards;
    std::vector<QWidget*> m_interactionCards;
};

} // namespace tarq::ui
