#pragma once

#include "ui/AttentionFrame.h"

#include "core/AccessRequest.h"

#include <functional>

class QLineEdit;
class QPushButton;
class QToolButton;
class QWidget;

namespace tarq::ui {

// Whether "Always allow (until revoked in Permissions)" is offered: at the
// two lower tiers always; at `consequential` only when every missing
// capability is a file read (also when none is missing); never at `highRisk`.
bool offersPersistentApproval(const ApprovalRequest& request);

// The one place where the user answers a waiting tool call. Shows the
// request in plain words and hands exactly one response to `onResolve` per
// press of a choice; it stores nothing and calls no service. A high-risk
// request can only be allowed once, after typing exactly "APPROVE". Return
// presses "Allow once" (when enabled) and Escape "Deny", while the focus is in
// this card. Main thread only.
class ApprovalCard : public AttentionFrame {
    Q_OBJECT
public:
    explicit ApprovalCard(ApprovalRequest request,
                          std::function<void(const ApprovalResponse&)> onResolve = nullptr,
                          QWidget* parent = nullptr);

    const ApprovalRequest& request() const noexcept { return m_request; }
    bool showsArguments() const;

private:
    void updateAllowOnce();
    void resolve(const ApprovalResponse& response);

    ApprovalRequest m_request;
    std::function<void(const ApprovalResponse&)> m_onResolve;
    QPushButton* m_allowOnce = nullptr;
    QLineEdit* m_confirm = nullptr;
    QWidget* m_arguments = nullptr;
};

} // namespace tarq::ui
