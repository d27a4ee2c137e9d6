#pragma once

#include "features/workflow/ParameterForm.h"
#include "features/workflow/WorkflowStudioModel.h"

#include "services/WorkflowRecords.h"
#include "ui/Background.h"

#include <QDialog>

#include <atomic>
#include <memory>

#include <optional>
#include <string>
#include <vector>

class QHBoxLayout;
class QLabel;
class QVBoxLayout;

namespace tarq::ui {
class BusySpinner;
class PrimaryButton;
class SecondaryButton;
} // namespace tarq::ui

namespace tarq::features::workflow {

// The review before a run, a dry run or a debug run of the open workflow, as
// last saved: a banner for the kind, the run parameters, and the permissions
// the workflow declares as the grants accepting would store. Starts the run
// with or without accepting them. Every change of a parameter text, and
// every revision of the stored data, reviews again on a worker; only the
// newest review is shown. "Accept and run" accepts exactly the permissions
// shown and starts the version reviewed; when they have changed meanwhile
// the service refuses and the sheet reviews again. Window-modal; Return
// presses the start button, Escape cancels. Closing it clears the model's
// run request (the studio owns the sheet).
//
// Made with ReviewOnly it reviews what a scheduled run of the workflow asks
// for (its saved version, the schedule's parameter values) and "Accept"
// stores those grants and starts nothing. Main thread only.
class PermissionReviewSheet : public QDialog {
    Q_OBJECT
public:
    static constexpr int kMinimumWidth = 520;
    static constexpr int kMinimumHeight = 420;
    struct ReviewOnly {
        JSONValue::Object values; // the schedule's; a parameter without one has its default
    };

    PermissionReviewSheet(WorkflowStudioModel& model, RunKind kind, QWidget* parent = nullptr);
    PermissionReviewSheet(WorkflowStudioModel& model, ReviewOnly, QWidget* parent = nullptr);

    bool isReviewOnly() const noexcept { return m_reviewOnly; }

    RunKind kind() const noexcept { return m_kind; }
    const ParameterTexts& texts() const noexcept { return m_texts; }
    const std::optional<services::PermissionReview>& review() const noexcept { return m_review; }
    const std::optional<std::string>& problem() const noexcept { return m_problem; }
    bool isStarting() const noexcept { return m_starting; }
    // A review is queued or running; what is shown may still change.
    bool isReviewing() const noexcept { return m_reviewQueued || m_reviewing; }

    // A parameter's text as typed (the fields call it on every edit).
    void setText(const std::string& name, const std::string& text);
    void refresh();
    void start(bool accept);

    static QString title(RunKind kind);
    static QString startTitle(RunKind kind);

Q_SIGNALS:
    // A review or a problem is shown: the grant section is settled.
    void settled();

private:
    PermissionReviewSheet(WorkflowStudioModel& model, RunKind kind, bool reviewOnly,
                          QWidget* parent);
    // Stores the grants shown, for scheduled runs.
    void acceptShown();
    std::optional<JSONValue::Object> values();
    std::vector<tarq::workflow::WorkflowParameter> parameters() const;
    void buildParameters(QVBoxLayout* column);
    void showGrants();
    void startReview();
    bool rewordShownGrants();
    void syncButtons();
    // The failure of the last press of a start button above the buttons, or none.
    void showStartFailure(const std::optional<std::string>& failure);
    void showFailure(const QString& lead, const std::optional<std::string>& failure);

    WorkflowStudioModel& m_model;
    RunKind m_kind;
    bool m_reviewOnly;
    JSONValue::Object m_scheduleValues; // what a review-only sheet reviews
    ParameterTexts m_texts;
    std::optional<services::PermissionReview> m_review;
    std::optional<std::string> m_problem;
    bool m_starting = false;
    ui::Generation m_generation;
    // The newest generation, for the workers to skip a superseded review.
    std::shared_ptr<std::atomic<std::uint64_t>> m_latest = std::make_shared<std::atomic<std::uint64_t>>(0);
    // One review at a time: edits made while one is queued or running are
    // reviewed together once it is done, instead of competing for threads.
    bool m_reviewQueued = false;
    bool m_reviewing = false;
    QWidget* m_grants;
    QVBoxLayout* m_grantsColumn;
    // The grant rows on show, with what each shows, so that a review that
    // only rewords them (a parameter typed into their paths) updates them in
    // place; and whether they show an accepted review.
    struct GrantRow {
        QWidget* row;
        QLabel* description;
        std::string symbol;
        ApprovalTier tier;
    };
    std::vector<GrantRow> m_grantRows;
    bool m_shownAccepted = false;
    QWidget* m_startFailure;
    ui::BusySpinner* m_spinner;
    ui::SecondaryButton* m_cancel;
    ui::SecondaryButton* m_askEachTime;
    ui::PrimaryButton* m_accept;
    ui::PrimaryButton* m_run;
};

} // namespace tarq::features::workflow
