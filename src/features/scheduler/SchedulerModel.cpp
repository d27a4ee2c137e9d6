#include "features/scheduler/SchedulerModel.h"

#include "features/scheduler/ScheduleEditorModel.h"
#include "features/scheduler/ScheduleValues.h"
#include "features/scheduler/TriggerDescriber.h"

#include "ui/CapabilityDisplay.h"
#include "ui/Format.h"
#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include <QPointer>
#include <QTimer>

#include <fmt/format.h>

#include <algorithm>
#include <deque>
#include <mutex>
#include <set>
#include <utility>

namespace tarq::features::scheduler {

std::optional<SchedulerTab> schedulerTab(std::string_view raw) {
    if (raw == "schedules")
        return SchedulerTab::schedules;
    if (raw == "agenda")
        return SchedulerTab::agenda;
    if (raw == "queue")
        return SchedulerTab::queue;
    return std::nullopt;
}

namespace {

// The writes of each schedule run one after another in the order asked, for
// the whole process: one asked on a screen that closes before it begins still
// lands, and one asked on the next screen lands after it.
class ScheduleWrites {
public:
    static ScheduleWrites& shared() {
        static ScheduleWrites writes;
        return writes;
    }
    // `job` runs on a worker once every earlier job of `id` has ended.
    void run(const std::string& id, std::function<void()> job) {
        {
            std::lock_guard lock(m_mutex);
            if (m_running.contains(id)) {
                m_waiting[id].push_back(std::move(job));
                return;
            }
            m_running.insert(id);
        }
        start(id, std::move(job));
    }
    std::size_t waiting(const std::string& id) {
        std::lock_guard lock(m_mutex);
        const auto found = m_waiting.find(id);
        return found == m_waiting.end() ? 0 : found->second.size();
    }

private:
    void start(const std::string& id, std::function<void()> job) {
        ui::backgroundPool().start([this, id, job = std::move(job)] {
            job();
            std::function<void()> next;
            {
                std::lock_guard lock(m_mutex);
                auto found = m_waiting.find(id);
                if (found == m_waiting.end() || found->second.empty()) {
                    m_waiting.erase(id);
                    m_running.erase(id);
                    return;
                }
                next = std::move(found->second.front());
                found->second.pop_front();
            }
            start(id, std::move(next));
        });
    }

    std::mutex m_mutex; // guards the two below
    std::set<std::string> m_running;
    std::map<std::string, std::deque<std::function<void()>>> m_waiting;
};

} // namespace

struct SchedulerModel::Snapshot : Reading {
    std::optional<AgendaBuilder::Agenda> agenda; // absent: the one built already stands
    Date agendaDay;
};

SchedulerModel::SchedulerModel(services::TARQServices& services,
                               std::function<void(const std::string&)> report, QObject* parent)
    : QObject(parent), m_services(services), m_report(std::move(report)) {}

SchedulerModel::Reading SchedulerModel::read(services::TARQServices& services) {
    Reading reading;
    auto& scheduling = services.scheduling();
    reading.schedules = scheduling.schedules();
    for (const auto& [schedule, date] : scheduling.upcoming(200))
        reading.next.emplace(schedule.id, date); // the first of an id wins
    reading.queue = scheduling.queue();
    reading.workflows = services.workflows().list();
    reading.firing = scheduling.firing();
    reading.schedulerActive = reading.firing == Firing::here;
    if (reading.firing == Firing::endedHolder)
        reading.takeOverAt = scheduling.leaseRunsOut();
    const bool canTellLogin = scheduling.canTellLogin();
    // Each workflow's parameters read once; an unreadable one shows what the schedule stores.
    std::map<std::string, std::optional<std::vector<tarq::workflow::WorkflowParameter>>> declared;
    const auto values = [&](const Schedule& schedule) {
        auto found = declared.find(schedule.workflowID);
        if (found == declared.end()) {
            std::optional<std::vector<tarq::workflow::WorkflowParameter>> parameters;
            try {
                parameters = services.workflows().document(schedule.workflowID).spec.parameters;
            } catch (const std::exception&) {
                // A missing workflow is said on the card by its name.
            }
            found = declared.emplace(schedule.workflowID, std::move(parameters)).first;
        }
        if (auto text = ScheduleValues::summary(found->second, schedule.parameters); !text.empty())
            reading.values.emplace(schedule.id, std::move(text));
    };
    // Each workflow and set of values reviewed once.
    std::map<std::pair<std::string, std::string>, std::optional<std::string>> reviewed;
    const auto unanswered = [&](const Schedule& schedule) {
        if (!schedule.enabled)
            return;
        const auto given = schedule.parameters.value_or(JSONValue::Object{});
        const auto key = std::pair(schedule.workflowID, JSONValue(given).serialized());
        auto found = reviewed.find(key);
        if (found == reviewed.end()) {
            std::optional<std::string> text;
            try {
                text = unansweredText(services.workflows().permissionReview(schedule.workflowID, given));
            } catch (const std::exception&) {
                // A workflow that cannot be reviewed is said on the card by its name and values.
            }
            found = reviewed.emplace(key, std::move(text)).first;
        }
        if (found->second)
            reading.unanswered.emplace(schedule.id, *found->second);
    };
    for (const auto& schedule : reading.schedules) {
        values(schedule);
        unanswered(schedule);
        if (std::holds_alternative<TriggerCases::Login>(schedule.trigger) && !canTellLogin)
            reading.unseen.emplace(schedule.id, ScheduleEditorModel::kLoginWarning);
        const auto* launch = std::get_if<TriggerCases::AppLaunch>(&schedule.trigger);
        if (!launch)
            continue;
        if (auto warning = ScheduleEditorModel::appLaunchWarning(launch->bundleID))
            reading.unseen.emplace(schedule.id, std::move(*warning));
        else
            reading.limits.emplace(schedule.id, kAppLaunchLimit);
    }
    return reading;
}

std::optional<std::string> SchedulerModel::unansweredText(const services::PermissionReview& review) {
    if (!review.needsAcceptance())
        return std::nullopt;
    if (review.brokenBy && review.brokenBy->capability)
        return fmt::format("Its runs wait for you: a grant its values were accepted with was revoked "
                           "({}). Review the permissions to run it again.",
                           ui::humanDescription(*review.brokenBy->capability).toStdString());
    if (review.brokenBy)
        return std::string("Its runs wait for you: a grant its values were accepted with is no "
                           "longer stored. Review the permissions to run it again.");
    return std::string("Its runs wait for you: the permissions its values need have not been "
                       "accepted. Review them to let it run.");
}

void SchedulerModel::setReader(std::function<Reading(services::TARQServices&)> reader) {
    m_read = std::move(reader);
}

void SchedulerModel::load(std::function<void()> done) {
    const std::uint64_t generation = m_generation.next();
    if (done)
        m_loadsWaiting.push_back(std::move(done));
    services::TARQServices* services = &m_services;
    const bool built = m_loaded;
    std::vector<Schedule> builtFrom = m_agendaSchedules;
    const Date builtDay = m_agendaDay;
    ui::runInBackground<Snapshot>(
        this,
        [services, read = m_read, built, builtFrom = std::move(builtFrom), builtDay] {
            Snapshot snapshot{read(*services), std::nullopt, {}};
            const Date now = Date::now();
            const TimeZone local = TimeZone::current();
            snapshot.agendaDay = AgendaBuilder::startOfDay(now, local).value_or(now);
            if (!built || snapshot.agendaDay != builtDay || snapshot.schedules != builtFrom)
                snapshot.agenda = AgendaBuilder::build(snapshot.schedules, now, 7, local);
            return snapshot;
        },
        [this, generation](std::expected<Snapshot, std::string> snapshot) {
            // A load overtaken by a newer one never replaces the newer
            // snapshot; its caller hears of the newer one instead.
            if (!m_generation.isCurrent(generation) || !snapshot)
                return;
            apply(std::move(*snapshot));
            for (auto& waiting : std::exchange(m_loadsWaiting, {}))
                waiting();
        });
}

void SchedulerModel::apply(Snapshot snapshot) {
    bool changedAny = !m_loaded;
    const auto assign = [&changedAny](auto& field, auto&& value) {
        if (field == value)
            return;
        field = std::move(value);
        changedAny = true;
    };
    if (snapshot.agenda) {
        m_agendaSchedules = snapshot.schedules;
        m_agendaDay = snapshot.agendaDay;
        assign(m_agenda, std::move(snapshot.agenda->days));
        assign(m_agendaTruncated, std::move(snapshot.agenda->truncated));
    }
    assign(m_schedules, std::move(snapshot.schedules));
    assign(m_next, std::move(snapshot.next));
    assign(m_queue, std::move(snapshot.queue));
    assign(m_workflows, std::move(snapshot.workflows));
    assign(m_schedulerActive, snapshot.schedulerActive);
    assign(m_firing, snapshot.firing);
    assign(m_takeOverAt, snapshot.takeOverAt);
    // The lease of an ended holder runs out within half a minute: look again
    // until this app has taken over, so that the header says so.
    if (m_firing == Firing::endedHolder && !m_schedulerActive)
        QTimer::singleShot(kTakeOverLook, this, [this] { load(); });
    assign(m_unseen, std::move(snapshot.unseen));
    assign(m_limits, std::move(snapshot.limits));
    assign(m_values, std::move(snapshot.values));
    assign(m_unanswered, std::move(snapshot.unanswered));
    m_loaded = true;
    if (changedAny)
        Q_EMIT changed();
}

std::string SchedulerModel::workflowName(const std::string& id) const {
    const auto row = std::ranges::find(m_workflows, id, &persistence::WorkflowRow::id);
    return row == m_workflows.end() ? id : row->name;
}

std::string SchedulerModel::scheduleName(const std::string& id) const {
    const auto schedule = std::ranges::find(m_schedules, id, &Schedule::id);
    return schedule == m_schedules.end() ? id : schedule->name;
}

std::string SchedulerModel::distinct(const std::string& id,
                                     const std::function<std::string(const Schedule&)>& shownName) const {
    const auto schedule = std::ranges::find(m_schedules, id, &Schedule::id);
    if (schedule == m_schedules.end())
        return id;
    const std::string name = shownName(*schedule);
    const bool shared = std::ranges::any_of(m_schedules, [&](const Schedule& other) {
        return other.id != id && shownName(other) == name;
    });
    if (!shared)
        return name;
    return name + " — " + TriggerDescriber::describe(schedule->trigger, TriggerDescriber::appLocale());
}

std::string SchedulerModel::distinctName(const std::string& id) const {
    return distinct(id, [this](const Schedule& schedule) {
        return schedule.name.empty() ? workflowName(schedule.workflowID) : schedule.name;
    });
}

std::string SchedulerModel::cardName(const std::string& id) const {
    // The schedule's own name is a copy of its workflow's from when it was
    // made; the card shows the workflow's name as it is now.
    return distinct(id, [this](const Schedule& schedule) { return workflowName(schedule.workflowID); });
}

void SchedulerModel::write(const std::string& id, std::function<void(services::TARQServices&)> work,
                           std::function<void(std::expected<bool, std::string>)> done) {
    if (m_outstanding[id]++ == 0) {
        m_busy.insert(id);
        Q_EMIT changed();
    }
    services::TARQServices* services = &m_services;
    ScheduleWrites::shared().run(id, [this, guard = QPointer<QObject>(this), services, id,
                                      hook = m_beforeWrite, work = std::move(work),
                                      done = std::move(done)]() mutable {
        std::expected<bool, std::string> result = true;
        try {
            if (hook)
                hook(id);
            work(*services);
        } catch (...) {
            result = std::unexpected(ui::describeCurrentException());
        }
        ui::postToMainThread(guard, [this, id, done = std::move(done), result = std::move(result)] {
            finishWrite(id, result, done);
        });
    });
}

std::size_t SchedulerModel::waitingWrites(const std::string& id) const {
    return ScheduleWrites::shared().waiting(id);
}

void SchedulerModel::finishWrite(
    const std::string& id, const std::expected<bool, std::string>& result,
    const std::function<void(std::expected<bool, std::string>)>& done) {
    if (done)
        done(result);
    else if (!result && m_report)
        m_report(result.error());
    if (--m_outstanding[id] > 0)
        return;
    m_outstanding.erase(id);
    m_busy.erase(id);
    Q_EMIT changed();
    load();
}

void SchedulerModel::setEnabled(const Schedule& schedule, bool enabled, bool force) {
    const std::string id = schedule.id;
    const std::string workflowID = schedule.workflowID;
    // Reviewed for the values its runs are given.
    const auto values = schedule.parameters.value_or(JSONValue::Object{});
    const bool asks = enabled && !force;
    // Set on the worker when the review keeps the schedule off: empty, or why
    // the review failed. The review is part of the write, so a switch made
    // meanwhile lands after it.
    auto stopped = std::make_shared<std::optional<std::string>>();
    write(
        id,
        [id, enabled, asks, workflowID, values, stopped](services::TARQServices& services) {
            if (asks) {
                try {
                    if (services.workflows().permissionReview(workflowID, values).needsAcceptance()) {
                        *stopped = std::string();
                        return;
                    }
                } catch (...) {
                    *stopped = ui::describeCurrentException();
                    return;
                }
            }
            services.scheduling().setSchedule(id, enabled);
        },
        [this, schedule, stopped](std::expected<bool, std::string> result) {
            if (*stopped) {
                Q_EMIT enableWarning(schedule, (*stopped)->empty()
                                                   ? QString()
                                                   : ui::ManageText::describe(**stopped));
                return;
            }
            if (!result && m_report)
                m_report(result.error());
        });
}

void SchedulerModel::setPaused(const Schedule& schedule, bool paused) {
    const std::string id = schedule.id;
    write(id, [id, paused](services::TARQServices& services) {
        services.scheduling().setPaused(id, paused);
    });
}

std::string SchedulerModel::dateAndRelative(std::optional<Date> date, Date now) {
    if (!date)
        return "Never";
    return fmt::format("{} ({})", ui::Format::dateTime(*date),
                       ui::Format::relative(*date, now, icu::Locale::getDefault()));
}

std::string SchedulerModel::nextText(const Schedule& schedule, const std::map<std::string, Date>& next, Date now) {
    if (!schedule.enabled)
        return "Off";
    if (schedule.paused)
        return "Paused";
    std::optional<Date> date;
    if (const auto found = next.find(schedule.id); found != next.end())
        date = found->second;
    else
        date = ::tarq::scheduler::nextFireDate(schedule.trigger, now, schedule.createdAt);
    if (date)
        return dateAndRelative(date, now);
    if (std::holds_alternative<TriggerCases::Once>(schedule.trigger))
        return "Already passed";
    if (std::holds_alternative<TriggerCases::Cron>(schedule.trigger) ||
        std::holds_alternative<TriggerCases::Interval>(schedule.trigger))
        return "Never fires";
    return "When the event happens";
}

} // namespace tarq::features::scheduler
