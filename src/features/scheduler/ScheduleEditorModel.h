#pragma once

#include "features/scheduler/ScheduleDraft.h"

#include "ui/Background.h"

#include "persistence/WorkflowRow.h"
#include "workflow/document/WorkflowDocument.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
}

namespace tarq::features::scheduler {

// Runs `work` on a worker and `done` on the main thread with its outcome;
// the Scheduler screen's one orders it after the earlier writes of schedule
// `id`.
using ScheduleWriter =
    std::function<void(const std::string& id, std::function<void(services::TARQServices&)> work,
                       std::function<void(std::expected<bool, std::string>)> done)>;

// The schedule editor's rules and service calls, without widgets: the draft,
// the derived-schedule test, the name given on save, the parameter values its
// runs are given, saving (a new schedule
// whole; an existing one through updateSchedule, so the engine's bookkeeping
// written meanwhile is kept), deleting, and the permission check of the
// chosen workflow. Service calls run on workers; results come back on the
// main thread. A save and a delete never overlap: delete is refused while a
// save is in flight and save while a delete is. Main thread only.
class ScheduleEditorModel : public QObject {
    Q_OBJECT
public:
    // `onChange` runs after a successful save or delete, before `finished`.
    ScheduleEditorModel(services::TARQServices& services, std::optional<Schedule> existing,
                        std::vector<persistence::WorkflowRow> workflows,
                        std::function<void()> onChange, QObject* parent = nullptr);

    // Saves and deletes go through `writer` from now on; a plain worker when none is set.
    void setWriter(ScheduleWriter writer) { m_writer = std::move(writer); }

    const ScheduleDraft& draft() const noexcept { return m_draft; }
    // Applies an edit; a changed workflow starts a new permission check.
    void edit(const std::function<void(ScheduleDraft&)>& change);
    // Replaces rawCron or the builder when the mode switch is turned by the user.
    void switchMode(bool useRawCron);
    // The interval amount as typed: a number in the locale's format goes into
    // the draft; other text (empty included) is kept here, so the reason shows
    // beside the field and the draft's last number is never saved in its place.
    void editIntervalAmount(const QString& typed);
    // The text typed in the amount field that is not a number, if any.
    const std::optional<QString>& intervalEntry() const noexcept { return m_intervalEntry; }
    // Why the interval amount cannot be saved, shown beside the field; none
    // for another trigger kind or a savable amount.
    std::optional<QString> intervalProblem() const;
    // Why the chosen trigger would never start the workflow on this computer
    // (a watched folder that does not exist, a login this session cannot
    // tell), shown beside the trigger; none while unknown or fine.
    const std::optional<QString>& triggerWarning() const noexcept { return m_triggerWarning; }
    void checkTrigger();

    const std::optional<Schedule>& existing() const noexcept { return m_existing; }
    const std::vector<persistence::WorkflowRow>& workflows() const noexcept { return m_workflows; }
    // An existing schedule whose id is its workflow id, "#" and more.
    bool isDerived() const;
    std::vector<std::string> problems() const;
    bool canSave() const;
    bool isSaving() const noexcept { return m_saving; }
    bool isDeleting() const noexcept { return m_deleting; }
    bool isBusy() const noexcept { return m_saving || m_deleting; }
    const std::optional<QString>& failure() const noexcept { return m_failure; }
    const std::optional<QString>& permissionWarning() const noexcept { return m_permissionWarning; }
    // The chosen workflow's parameters, read on a worker when the choice
    // changes; none while being read, without a workflow, or unreadable (the
    // stored values are then saved as they were).
    const std::optional<std::vector<tarq::workflow::WorkflowParameter>>& parameters() const noexcept {
        return m_parameters;
    }
    // A parameter field edited: the text goes into the draft, and the
    // permission check looks at the values now typed.
    void editParameter(const std::string& name, const std::string& text);
    // Why the parameter texts cannot be saved (the form's words); none when
    // they can or the parameters are not known.
    std::optional<std::string> parameterProblem() const;
    // The values the schedule's runs would be given: those typed once the
    // parameters are known and the texts fit, else those stored.
    std::optional<JSONValue::Object> runValues() const;

    // False (nothing started) while a delete is in flight or the draft has
    // problems; problems found only now are announced through `changed`.
    bool save();
    // False (nothing started) without an existing schedule or while a save is in flight.
    bool remove();
    void checkPermissions();
    void loadParameters();

    static constexpr const char* kLoginWarning =
        "This session does not say when you logged in, so “When I log in” cannot start this "
        "workflow on this computer.";
    // Why starts of the application cannot be seen here; nothing when they can.
    // Reads the application folders when they changed: not on the main thread.
    static std::optional<std::string> appLaunchWarning(const std::string& bundleID);
    static constexpr const char* kPermissionWarning =
        "This workflow's permissions are not accepted yet. Scheduled runs will stop at "
        "“Waiting for approval” until you accept them.";

Q_SIGNALS:
    // Any of the state above changed.
    void changed();
    // Saved or deleted; the sheet closes.
    void finished();

private:
    void finishWrite(std::expected<bool, std::string> result);
    void startWrite(const std::string& id, std::function<void(services::TARQServices&)> work);
    // What the clock changes: the problems and, for a cron trigger, the next firing.
    struct ClockView {
        std::vector<std::string> problems;
        std::optional<Date> nextFiring;
        bool operator==(const ClockView&) const = default;
    };
    ClockView clockView() const;
    // Announces a change the clock made since the last look.
    void lookAgain();
    void followClock();

    services::TARQServices& m_services;
    std::optional<Schedule> m_existing;
    std::vector<persistence::WorkflowRow> m_workflows;
    std::function<void()> m_onChange;
    ScheduleWriter m_writer;
    ScheduleDraft m_draft;
    bool m_saving = false;
    bool m_deleting = false;
    std::optional<QString> m_failure;
    std::optional<QString> m_permissionWarning;
    ui::Generation m_permissionGeneration;
    std::optional<std::vector<tarq::workflow::WorkflowParameter>> m_parameters;
    ui::Generation m_parameterGeneration;
    std::optional<QString> m_intervalEntry;
    std::optional<QString> m_triggerWarning;
    ui::Generation m_triggerGeneration;
    QTimer m_clock;
    ClockView m_seen;
};

} // namespace tarq::features::scheduler
