// Approval steps: one question to a person through the engine's approval
// function, asked on a thread of its own while the step waits; a halt, the
// step's time limit or any other stop of the attempt ends the wait as
// unanswered and withdraws the question.

#include "workflow/engine/WorkflowRun.h"

#include "core/Log.h"
#include "core/UUID.h"

#include <fmt/format.h>

#include <thread>

namespace tarq::workflow {

WorkflowRun::Exec WorkflowRun::runApproval(const ApprovalStep& approval, const WorkflowStep& step,
                                           const Scope& scope, std::stop_token stop)
{
    // First, so an expression error fails the step even in a dry run.
    auto text = interpolatedText(approval.message, scope);
    if (m_options.dryRun) {
        const std::string note = "simulated: approval was not requested";
        {
            std::lock_guard lock(m_mutex);
            addSimulationLocked(step.id, note);
        }
        return Exec{StepStatus::simulated, {}, {}, {}, note};
    }

    const WorkflowApprovalPrompt prompt{randomUUIDString(), m_runID, m_workflowID, step.id,
                                        std::move(text)};
    emitEvent(RunEvent::Kind::approvalRequested, step.id, prompt.message,
              JSONValue::object({{"promptID", prompt.id}}));

    std::optional<ApprovalResponse> answer;
    bool withdrawn = false;
    if (m_deps.approval) {
        auto waiter = std::make_shared<OneShot<ApprovalResponse>>();
        bool halted = false;
        {
            std::lock_guard lock(m_mutex);
            // A halt empties the waiters and answers them; one registered
            // after it would never hear, so it is not asked at all.
            halted = isHaltedLocked();
            if (!halted) {
                m_pendingApprovals.insert_or_assign(prompt.id, waiter);
                refreshStatusLocked();
            }
        }
        if (!halted) {
            // Leaving this block stops the asking thread (the question is
            // withdrawn from whoever shows it) and waits for it to return.
            std::jthread asker([handler = m_deps.approval, prompt, waiter](std::stop_token ask) {
                ApprovalResponse response = ApprovalResponse::Unanswered{};
                try {
                    response = handler(prompt, ask);
                } catch (const std::exception& error) {
                    Logger("workflow").error("the approval function failed for step '{}': {}",
                                             prompt.stepID, error.what());
                }
                // Dropped when a halt or the step's stop answered first.
                waiter->fulfil(std::move(response));
            });
            try {
                answer = waiter->wait(stop);
            } catch (const CancellationError&) {
                withdrawn = true;
            }
        }
        std::lock_guard lock(m_mutex);
        m_pendingApprovals.erase(prompt.id);
        refreshStatusLocked();
    } else {
        std::lock_guard lock(m_mutex);
        refreshStatusLocked();
    }

    if (!answer || answer->is<ApprovalResponse::Unanswered>()) {
        auto data = JSONValue::object({{"approved", false}, {"unanswered", true}});
        if (withdrawn)
            data.set("withdrawn", true);
        emitEvent(RunEvent::Kind::approvalResolved, step.id, "unanswered", std::move(data));
        return Exec::failure(StepStatus::notApproved, "nobody answered the approval request",
                             "not_approved");
    }
    if (const auto* denial = answer->as<ApprovalResponse::Deny>()) {
        emitEvent(RunEvent::Kind::approvalResolved, step.id, "denied: " + denial->reason,
                  JSONValue::object({{"approved", false}}));
        return Exec::failure(StepStatus::failed, "approval denied: " + denial->reason,
                             "approval_denied");
    }
    emitEvent(RunEvent::Kind::approvalResolved, step.id, "approved",
              JSONValue::object({{"approved", true}}));
    return Exec::success(JSONValue::object({{"approved", true}}));
}

} // namespace tarq::workflow
