#pragma once

#include "ui/AppServices.h"
#include "ui/AttentionFrame.h"

#include <QPlainTextEdit>

#include <functional>
#include <optional>
#include <string>

class QPushButton;

namespace tarq::ui {

// A multi-line text field that grows from `minLines` to `maxLines` as the
// user types, then scrolls. Return is left to the card's default action;
// Shift+Return starts a new line.
class GrowingTextField : public QPlainTextEdit {
    Q_OBJECT
public:
    GrowingTextField(const QString& placeholder, int minLines, int maxLines,
                     QWidget* parent = nullptr);
    int visibleLines() const noexcept { return m_lines; }

protected:
    bool event(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    void fit();
    int m_minLines, m_maxLines, m_lines = 0;
};

// Whether "Send back" may be pressed: the feedback holds something other than
// spaces and tabs at its ends (a line break counts as something).
bool canSendBack(const QString& feedback);

// Review of an agent's plan: its numbered steps, optional feedback, and the
// choices reject, send back (with the feedback as typed) and approve. Return
// approves while the focus is in this card. Main thread only.
class PlanReviewCard : public AttentionFrame {
    Q_OBJECT
public:
    PlanReviewCard(PendingPlan pending, std::function<void(const agent::PlanReview&)> onDecision,
                   QWidget* parent = nullptr);
    const PendingPlan& pending() const noexcept { return m_pending; }

private:
    PendingPlan m_pending;
    std::function<void(const agent::PlanReview&)> m_onDecision;
    GrowingTextField* m_feedback;
    QPushButton* m_sendBack;
};

// A question of an agent with a field for the answer. "Skip" sends no answer
// at all; "Answer" (and Return) sends the text exactly as typed, when it is
// not empty. Main thread only.
class QuestionCard : public AttentionFrame {
    Q_OBJECT
public:
    QuestionCard(PendingQuestion pending,
                 std::function<void(std::optional<std::string>)> onAnswer,
                 QWidget* parent = nullptr);
    const PendingQuestion& pending() const noexcept { return m_pending; }

private:
    void submit();

    PendingQuestion m_pending;
    std::function<void(std::optional<std::string>)> m_onAnswer;
    GrowingTextField* m_answer;
    QPushButton* m_send;
};

} // namespace tarq::ui
