#include "ui/AttentionStack.h"

#include "ui/AppModel.h"
#include "ui/ApprovalCard.h"
#include "ui/InteractionCards.h"
#include "ui/TabOrder.h"

#include <QApplication>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace tarq::ui {

namespace {

const std::string& runOf(const InteractionItem& item) {
    return std::visit([](const auto& pending) -> const std::string& { return pending.runID; }, item);
}

// The card's first stop Tab reaches, in the order its stops were made.
QWidget* firstStop(QWidget& card) {
    for (QWidget* widget : card.findChildren<QWidget*>()) {
        if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && widget->isEnabled() &&
            widget->isVisibleTo(&card))
            return widget;
    }
    return nullptr;
}

constexpr auto kClaimsName = "ui.attentionClaims";

// The run ids a stack leaves out: the claimed ones for the stack of every run.
bool leftOut(AppModel& model, const std::optional<std::string>& stackRun, const std::string& runID) {
    return !stackRun && AttentionClaims::of(model).isClaimed(runID);
}

} // namespace

AttentionClaims::AttentionClaims(AppModel& model) : QObject(&model) { setObjectName(kClaimsName); }

AttentionClaims& AttentionClaims::of(AppModel& model) {
    if (auto* existing = model.findChild<AttentionClaims*>(kClaimsName, Qt::FindDirectChildrenOnly))
        return *existing;
    return *new AttentionClaims(model);
}

void AttentionClaims::claim(const std::string& runID) {
    if (++m_claims[runID] == 1)
        Q_EMIT changed();
}

void AttentionClaims::release(const std::string& runID) {
    const auto found = m_claims.find(runID);
    if (found == m_claims.end() || --found->second > 0)
        return;
    m_claims.erase(found);
    Q_EMIT changed();
}

std::vector<ApprovalRequest> attentionApprovals(const std::vector<ApprovalRequest>& approvals,
                                                const std::optional<std::string>& runID) {
    std::vector<ApprovalRequest> kept;
    for (const ApprovalRequest& request : approvals) {
        if (!runID || request.access.runID == *runID)
            kept.push_back(request);
    }
    return kept;
}

std::vector<InteractionItem> attentionInteractions(const std::vector<InteractionItem>& items,
                                                   const std::optional<std::string>& runID) {
    std::vector<InteractionItem> kept;
    for (const InteractionItem& item : items) {
        if (!runID || runOf(item) == *runID)
            kept.push_back(item);
    }
    return kept;
}

AttentionStack::AttentionStack(AppModel& model, std::optional<std::string> runID, QWidget* parent)
    : QWidget(parent), m_model(model), m_runID(std::move(runID)) {
    setObjectName("attention.stack");
    m_column = new QVBoxLayout(this);
    m_column->setContentsMargins(0, 0, 0, 0);
    m_column->setSpacing(12);
    connect(&model, &AppModel::pendingApprovalsChanged, this, &AttentionStack::rebuild);
    connect(&model, &AppModel::pendingInteractionsChanged, this, &AttentionStack::rebuild);
    if (!m_runID)
        connect(&AttentionClaims::of(model), &AttentionClaims::changed, this, &AttentionStack::rebuild);
    rebuild();
}

std::size_t AttentionStack::unclaimedCount(AppModel& model) {
    std::size_t count = 0;
    for (const ApprovalRequest& request : model.pendingApprovals())
        count += leftOut(model, std::nullopt, request.access.runID) ? 0 : 1;
    for (const InteractionItem& item : model.pendingInteractions())
        count += leftOut(model, std::nullopt, runOf(item)) ? 0 : 1;
    return count;
}

void AttentionStack::rebuild() {
    // Where the focus is now, by the card that holds it, to keep it at that place.
    QWidget* focused = QApplication::focusWidget();
    std::optional<std::size_t> focusedAt;
    {
        std::size_t at = 0;
        for (const auto* cards : {&m_approvalCards, &m_interactionCards}) {
            for (QWidget* card : *cards) {
                if (focused && (card == focused || card->isAncestorOf(focused)))
                    focusedAt = at;
                ++at;
            }
        }
    }
    // Approval cards by request id: a card of a request still waiting stays as it is.
    std::vector<QWidget*> approvals;
    for (const ApprovalRequest& request : attentionApprovals(m_model.pendingApprovals(), m_runID)) {
        if (leftOut(m_model, m_runID, request.access.runID))
            continue;
        auto existing = std::ranges::find_if(m_approvalCards, [&](QWidget* card) {
            return static_cast<ApprovalCard*>(card)->request().id == request.id;
        });
        if (existing != m_approvalCards.end()) {
            approvals.push_back(*existing);
            m_approvalCards.erase(existing);
            continue;
        }
        approvals.push_back(new ApprovalCard(request, [this, request](const ApprovalResponse& response) {
            m_model.resolve(request, response);
        }, this));
    }
    for (QWidget* gone : m_approvalCards)
        gone->deleteLater();
    m_approvalCards = std::move(approvals);

    // Interaction cards by position: kept while the kind there stays the same.
    std::vector<InteractionItem> items = attentionInteractions(m_model.pendingInteractions(), m_runID);
    std::erase_if(items, [this](const InteractionItem& item) { return leftOut(m_model, m_runID, runOf(item)); });
    std::vector<QWidget*> interactions;
    for (std::size_t i = 0; i < items.size(); ++i) {
        QWidget* old = i < m_interactionCards.size() ? m_interactionCards[i] : nullptr;
        if (const auto* plan = std::get_if<PendingPlan>(&items[i])) {
            if (auto* card = qobject_cast<PlanReviewCard*>(old); card && card->pending() == *plan) {
                interactions.push_back(card);
                m_interactionCards[i] = nullptr;
                continue;
            }
            interactions.push_back(new PlanReviewCard(*plan, [this, pending = *plan](const agent::PlanReview& decision) {
                m_model.review(pending, decision);
            }, this));
        } else {
            const auto& question = std::get<PendingQuestion>(items[i]);
            if (auto* card = qobject_cast<QuestionCard*>(old); card && card->pending() == question) {
                interactions.push_back(card);
                m_interactionCards[i] = nullptr;
                continue;
            }
            interactions.push_back(new QuestionCard(question, [this, question](std::optional<std::string> answer) {
                m_model.answer(question, std::move(answer));
            }, this));
        }
    }
    for (QWidget* gone : m_interactionCards) {
        if (gone)
            gone->deleteLater();
    }
    m_interactionCards = std::move(interactions);

    while (m_column->count() > 0)
        delete m_column->takeAt(0);
    std::vector<QWidget*> shown = m_approvalCards;
    shown.insert(shown.end(), m_interactionCards.begin(), m_interactionCards.end());
    for (QWidget* card : shown)
        m_column->addWidget(card);
    // New cards are made after the window: Tab reaches them where they are
    // drawn. Once more when the events in hand are handled, for a stack its
    // maker places in a layout only after making it.
    chainIntoPlace(this);
    QTimer::singleShot(0, this, [this] { chainIntoPlace(this); });
    // The answered card goes: the focus stays here, on the card now at its place.
    const bool focusGone = focusedAt && std::ranges::none_of(shown, [focused](QWidget* card) {
        return card == focused || card->isAncestorOf(focused);
    });
    if (focusGone && !shown.empty()) {
        if (QWidget* stop = firstStop(*shown[std::min(*focusedAt, shown.size() - 1)]))
            stop->setFocus(Qt::OtherFocusReason);
    } else if (focusGone) {
        Q_EMIT emptiedWithFocus();
        // Unless the holder placed it: on to what follows the stack where it
        // is read, not to wherever the window's chain goes next (a stack made
        // with a run is last in it).
        QWidget* now = QApplication::focusWidget();
        if (now && isAncestorOf(now))
            if (QWidget* next = nextTabStopAsLaidOut(this))
                next->setFocus(Qt::TabFocusReason);
    }
    setVisible(!shown.empty());
}

} // namespace tarq::ui
