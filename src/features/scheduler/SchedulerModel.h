#pragma once

#include "features/scheduler/AgendaBuilder.h"

#include "ui/Background.h"

#include "persistence/WorkflowRow.h"
#include "services/WorkflowScheduling.h"

#include <QObject>

#include <chrono>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tarq::services {
class TARQServices;
struct PermissionReview;
}

namespace tarq::features::scheduler {

// The tabs of the scheduler screen.
enum class SchedulerTab { schedules, agenda, queue };
std::optional<SchedulerTab> schedulerTab(std::string_view raw);

// The scheduler screen's snapshot and its two actions on a schedule. One
// load reads, on a worker, the schedules, their next firings (the first of
// an id wins), the queue, the workflows, the parameter values of each
// schedule and whether this process runs the scheduler, and builds the seven-day agenda there too, unless the schedules
// and the day are those of the agenda already built. A load overtaken by a
// newer one is dropped. The actions mark the schedule busy while they write
// and reload after; enabling asks for a permission review first unless
// forced. Main thread only.
class SchedulerModel : public QObject {
    Q_OBJECT
public:
    // `report` shows a failed write to the user (an error banner).
    SchedulerModel(services::TARQServices& services, std::function<void(const std::string&)> report,
                   QObject* parent = nullptr);

    bool loaded() const noexcept { return m_loaded; }
    const std::vector<Schedule>& schedules() const noexcept { return m_schedules; }
    const std::map<std::string, Date>& next() const noexcept { return m_next; }
    const std::vector<QueueItem>& queue() const noexcept { return m_queue; }
    const std::vector<persistence::WorkflowRow>& workflows() const noexcept { return m_workflows; }
    bool schedulerActive() const noexcept { return m_schedulerActive; }
    using Firing = services::WorkflowScheduling::Firing;
    // Who fires the schedules now, this app when its scheduler is active.
    Firing firing() const noexcept { return m_schedulerActive ? Firing::here : m_firing; }
    // When this app takes over from an ended holder (its lease runs out);
    // nothing unless the holder has ended and the store tells the lease's end.
    std::optional<Date> takeOverAt() const noexcept {
        return firing() == Firing::endedHolder ? m_takeOverAt : std::nullopt;
    }
    // Why an application or login schedule's start cannot be seen here, by schedule id.
    const std::map<std::string, std::string>& unseen() const noexcept { return m_unseen; }
    // What a schedule's trigger cannot see even where it works, by schedule id.
    const std::map<std::string, std::string>& limits() const noexcept { return m_limits; }
    // The parameter values each schedule's runs are given, in one line, by
    // schedule id (ScheduleValues::summary); none for a workflow without parameters.
    const std::map<std::string, std::string>& values() const noexcept { return m_values; }
    // Why the runs of an enabled schedule wait for the person (no standing
    // acceptance of the permissions its values need), by schedule id.
    const std::map<std::string, std::string>& unanswered() const noexcept { return m_unanswered; }
    // The card's words for a review that keeps a schedule's runs waiting;
    // nothing when they need no answer.
    static std::optional<std::string> unansweredText(const services::PermissionReview& review);
    const std::vector<AgendaDay>& agenda() const noexcept { return m_agenda; }
    const std::vector<std::string>& agendaTruncated() const noexcept { return m_agendaTruncated; }
    const std::set<std::string>& busy() const noexcept { return m_busy; }

    // What one read of the services gives; the agenda is built from it.
    struct Reading {
        std::vector<Schedule> schedules;
        std::map<std::string, Date> next;
        std::vector<QueueItem> queue;
        std::vector<persistence::WorkflowRow> workflows;
        bool schedulerActive = false;
        Firing firing = Firing::nobody;
        std::optional<Date> takeOverAt; // with an ended holder
        std::map<std::string, std::string> unseen;
        std::map<std::string, std::string> limits;
        std::map<std::string, std::string> values;
        std::map<std::string, std::string> unanswered;
    };
    // Application starts are seen by a look at the running programs every two
    // seconds; these are the starts such a look misses.
    // How often the screen looks again while an ended holder's lease runs out.
    static constexpr std::chrono::milliseconds kTakeOverLook{3000};
    static constexpr const char* kAppLaunchLimit =
        "TARQ looks at the running programs every 2 seconds, so a start that hands over to a window already "
        "open and ends sooner, or a new window of an application already running, does not start this schedule.";
    // Reads the services as loads do by default. Blocks; any thread.
    static Reading read(services::TARQServices& services);
    // Replaces what loads read on their worker, from the next load on (a test
    // holds the first load with it to see the screen before it lands).
    void setReader(std::function<Reading(services::TARQServices&)> reader);

    // `done` runs on the main thread once this load's results, or those of a
    // newer load that overtook it, are in.
    void load(std::function<void()> done = nullptr);
    std::string workflowName(const std::string& id) const;
    std::string scheduleName(const std::string& id) const;
    // The name a person tells the schedule by: its name (its workflow's when it
    // has none), then " — " and its trigger's summary when another loaded
    // schedule goes by the same name. The id itself for a schedule not loaded.
    std::string distinctName(const std::string& id) const;
    // The same over the workflows' names as they are now, which the cards
    // show and their controls are named by.
    std::string cardName(const std::string& id) const;

    // Disabling and forced enabling write at once; enabling otherwise asks
    // for the workflow's permission review and, when it is not accepted or
    // fails, emits enableWarning instead of writing.
    void setEnabled(const Schedule& schedule, bool enabled, bool force);
    // Pauses or resumes the stored schedule through the service (never the
    // list's copy, so the engine's bookkeeping stays).
    void setPaused(const Schedule& schedule, bool paused);

    // Runs `work` on a worker once every write of schedule `id` asked before
    // it (here or on an earlier screen) has ended, so that they land in the
    // order asked, even when this screen closes first; the schedule is busy
    // until the last asked here has ended, and the screen reloads then.
    // `done` runs on the main thread; without one a failure is reported.
    void write(const std::string& id, std::function<void(services::TARQServices&)> work,
               std::function<void(std::expected<bool, std::string>)> done = nullptr);
    // The writes of the schedule asked for and not begun yet.
    std::size_t waitingWrites(const std::string& id) const;
    // Runs on the worker before each write's work (a test holds a write with it).
    void setBeforeWrite(std::function<void(const std::string& id)> hook) {
        m_beforeWrite = std::move(hook);
    }

    // "Off", "Paused", the next firing as a date and a relative time,
    // "Already passed", "Never fires" or "When the event happens".
    static std::string nextText(const Schedule& schedule, const std::map<std::string, Date>& next, Date now);
    // "Never", or the date and the relative time.
    static std::string dateAndRelative(std::optional<Date> date, Date now);

Q_SIGNALS:
    // The snapshot or the busy set changed.
    void changed();
    // Enabling waits for the user: the detail ends the dialog's message
    // (empty, or the review's redacted failure).
    void enableWarning(const Schedule& schedule, const QString& detail);

private:
    struct Snapshot;
    void apply(Snapshot snapshot);
    std::string distinct(const std::string& id,
                         const std::function<std::string(const Schedule&)>& shownName) const;
    void finishWrite(const std::string& id, const std::expected<bool, std::string>& result,
                     const std::function<void(std::expected<bool, std::string>)>& done);

    services::TARQServices& m_services;
    std::function<Reading(services::TARQServices&)> m_read = &SchedulerModel::read;
    std::function<void(const std::string&)> m_report;
    ui::Generation m_generation;
    std::vector<std::function<void()>> m_loadsWaiting; // their `done`, until a current load lands

    bool m_loaded = false;
    std::vector<Schedule> m_schedules;
    std::map<std::string, Date> m_next;
    std::vector<QueueItem> m_queue;
    std::vector<persistence::WorkflowRow> m_workflows;
    bool m_schedulerActive = false;
    Firing m_firing = Firing::nobody;
    std::optional<Date> m_takeOverAt;
    std::map<std::string, std::string> m_unseen;
    std::map<std::string, std::string> m_limits;
    std::map<std::string, std::string> m_values;
    std::map<std::string, std::string> m_unanswered;
    std::vector<AgendaDay> m_agenda;
    std::vector<std::string> m_agendaTruncated;
    std::set<std::string> m_busy;
    // By schedule: the writes asked here that have not ended yet.
    std::map<std::string, int> m_outstanding;
    std::function<void(const std::string& id)> m_beforeWrite;
    // What the agenda was built from: the schedules and the day's start.
    std::vector<Schedule> m_agendaSchedules;
    Date m_agendaDay;
};

} // namespace tarq::features::scheduler
