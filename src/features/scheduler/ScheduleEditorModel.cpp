#include "features/scheduler/ScheduleEditorModel.h"

#include "features/scheduler/EditorControls.h"
#include "features/scheduler/ScheduleValues.h"

#include "ui/manage/ManageText.h"

#include "services/TARQServices.h"

#include "platform/ApplicationIndex.h"

#include "core/PathResolver.h"

#include <QPointer>

#include <filesystem>
#include <mutex>

namespace tarq::features::scheduler {

ScheduleEditorModel::ScheduleEditorModel(services::TARQServices& services,
                                         std::optional<Schedule> existing,
                                         std::vector<persistence::WorkflowRow> workflows,
                                         std::function<void()> onChange, QObject* parent)
    : QObject(parent), m_services(services), m_existing(std::move(existing)),
      m_workflows(std::move(workflows)), m_onChange(std::move(onChange)) {
    if (m_existing)
        m_draft = ScheduleDraft::of(*m_existing);
    else if (m_workflows.size() == 1)
        m_draft.workflowID = m_workflows.front().id;
    m_clock.setInterval(1000);
    connect(&m_clock, &QTimer::timeout, this, &ScheduleEditorModel::lookAgain);
    followClock();
    loadParameters();
    checkPermissions();
    checkTrigger();
}

void ScheduleEditorModel::edit(const std::function<void(ScheduleDraft&)>& change) {
    const std::string workflowBefore = m_draft.workflowID;
    const auto kindBefore = m_draft.kind;
    const std::string pathBefore = m_draft.path;
    const std::string appBefore = m_draft.bundleID;
    ScheduleDraft next = m_draft;
    change(next);
    if (next == m_draft)
        return;
    m_draft = std::move(next);
    followClock();
    Q_EMIT changed();
    if (m_draft.workflowID != workflowBefore) {
        loadParameters();
        checkPermissions();
    }
    if (m_draft.kind != kindBefore || m_draft.path != pathBefore || m_draft.bundleID != appBefore)
        checkTrigger();
}

void ScheduleEditorModel::editIntervalAmount(const QString& typed) {
    const auto value = EditorControls::parseNumber(typed.trimmed());
    const std::optional<QString> entry = value ? std::nullopt : std::optional<QString>(typed);
    const bool entryChanged = entry != m_intervalEntry;
    m_intervalEntry = entry;
    if (value && *value != m_draft.intervalValue) {
        edit([value](ScheduleDraft& draft) { draft.intervalValue = *value; });
        return;
    }
    if (entryChanged)
        Q_EMIT changed();
}

std::optional<QString> ScheduleEditorModel::intervalProblem() const {
    if (m_draft.kind != ScheduleDraft::Kind::interval)
        return std::nullopt;
    if (m_intervalEntry) {
        if (m_intervalEntry->trimmed().isEmpty())
            return QStringLiteral("Enter how often it runs, as a number.");
        return QStringLiteral("“%1” is not a number.").arg(m_intervalEntry->trimmed());
    }
    if (auto problem = m_draft.intervalProblem())
        return QString::fromStdString(*problem);
    return std::nullopt;
}

std::optional<std::string> ScheduleEditorModel::appLaunchWarning(const std::string& bundleID) {
    // One index for every look: it reads the entries again only when a folder changed.
    static std::mutex mutex;
    static platform::ApplicationIndex index;
    std::unique_lock lock(mutex);
    const auto sight = index.sight(bundleID);
    lock.unlock();
    switch (sight) {
    case platform::ApplicationIndex::Sight::seen:
        return std::nullopt;
    case platform::ApplicationIndex::Sight::notInstalled:
        return "No application with the id “" + bundleID +
               "” is installed here, so TARQ cannot tell when it opens: this schedule starts only when a "
               "launcher opens an application by that id.";
    case platform::ApplicationIndex::Sight::noProgram:
        return "The entry of “" + bundleID +
               "” names no program this computer has, so TARQ cannot tell when it opens: this schedule "
               "starts only when a launcher opens it.";
    }
    return std::nullopt;
}

void ScheduleEditorModel::checkTrigger() {
    const std::uint64_t generation = m_triggerGeneration.next();
    if (m_triggerWarning) {
        m_triggerWarning.reset();
        Q_EMIT changed();
    }
    const auto kind = m_draft.kind;
    std::string path = std::string(TriggerDescriber::trimBlanks(m_draft.path));
    const std::string app = std::string(TriggerDescriber::trimBlanks(m_draft.bundleID));
    if (kind != ScheduleDraft::Kind::login && (kind != ScheduleDraft::Kind::fileChange || path.empty()) &&
        (kind != ScheduleDraft::Kind::appLaunch || app.empty()))
        return;
    services::TARQServices* services = &m_services;
    ui::runInBackground<std::optional<std::string>>(
        this,
        [services, kind, path, app]() -> std::optional<std::string> {
            if (kind == ScheduleDraft::Kind::login) {
                if (services->scheduling().canTellLogin())
                    return std::nullopt;
                return std::string(kLoginWarning);
            }
            if (kind == ScheduleDraft::Kind::appLaunch)
                return appLaunchWarning(app);
            const PathResolver& resolver = PathResolver::shared();
            std::string folder = path;
            try {
                folder = resolver.canonical(path, resolver.home());
            } catch (const std::exception&) {
                // Refused paths are saved as typed; they name no folder either.
            }
            std::error_code error;
            if (std::filesystem::is_directory(folder, error))
                return std::nullopt;
            return "The folder “" + folder +
                   "” does not exist, so nothing in it can change: this schedule will not start "
                   "until the folder is there.";
        },
        [this, generation](std::expected<std::optional<std::string>, std::string> warning) {
            if (!m_triggerGeneration.isCurrent(generation) || !warning || !*warning)
                return;
            m_triggerWarning = QString::fromStdString(**warning);
            Q_EMIT changed();
        });
}

void ScheduleEditorModel::switchMode(bool useRawCron) {
    if (useRawCron == m_draft.useRawCron)
        return;
    edit([useRawCron](ScheduleDraft& draft) {
        if (useRawCron) {
            draft.rawCron = draft.preset().expression();
            draft.useRawCron = true;
            return;
        }
        // A text no preset stands for leaves the builder as it was.
        if (const auto preset = CronPreset::match(draft.rawCron))
            draft.apply(*preset);
        else
            draft.useRawCron = false;
    });
}

bool ScheduleEditorModel::isDerived() const {
    return m_existing && m_existing->id.starts_with(m_existing->workflowID + "#");
}

std::vector<std::string> ScheduleEditorModel::problems() const {
    std::vector<std::string> found = m_draft.problems(Date::now());
    // Text that is no number stands where the draft still holds the last one.
    if (m_intervalEntry && m_draft.kind == ScheduleDraft::Kind::interval)
        found.insert(found.begin() + (m_draft.workflowID.empty() ? 1 : 0), intervalProblem()->toStdString());
    if (auto problem = parameterProblem())
        found.push_back(std::move(*problem));
    return found;
}

void ScheduleEditorModel::editParameter(const std::string& name, const std::string& text) {
    const auto before = m_draft.parameterTexts;
    edit([&](ScheduleDraft& draft) { draft.parameterTexts.insert_or_assign(name, text); });
    if (m_draft.parameterTexts != before)
        checkPermissions();
}

std::optional<std::string> ScheduleEditorModel::parameterProblem() const {
    if (!m_parameters)
        return std::nullopt;
    if (auto values = ScheduleValues::values(*m_parameters, m_draft.parameterTexts); !values)
        return values.error();
    return std::nullopt;
}

std::optional<JSONValue::Object> ScheduleEditorModel::runValues() const {
    if (m_parameters)
        if (auto typed = ScheduleValues::values(*m_parameters, m_draft.parameterTexts))
            return std::move(*typed);
    if (m_existing && m_existing->workflowID == m_draft.workflowID)
        return m_existing->parameters;
    return std::nullopt;
}

void ScheduleEditorModel::loadParameters() {
    const std::uint64_t generation = m_parameterGeneration.next();
    if (m_parameters) {
        m_parameters.reset();
        Q_EMIT changed();
    }
    if (m_draft.workflowID.empty())
        return;
    services::TARQServices* services = &m_services;
    using Declared = std::vector<tarq::workflow::WorkflowParameter>;
    ui::runInBackground<Declared>(
        this,
        [services, workflowID = m_draft.workflowID] {
            return services->workflows().document(workflowID).spec.parameters;
        },
        [this, generation](std::expected<Declared, std::string> declared) {
            // Overtaken by another choice of workflow, or unreadable: the
            // stored values stay as they are.
            if (!m_parameterGeneration.isCurrent(generation) || !declared)
                return;
            m_parameters = std::move(*declared);
            Q_EMIT changed();
        });
}

bool ScheduleEditorModel::canSave() const {
    return !isBusy() && problems().empty();
}

ScheduleEditorModel::ClockView ScheduleEditorModel::clockView() const {
    const Date now = Date::now();
    ClockView view{m_draft.problems(now), std::nullopt};
    if (m_draft.kind == ScheduleDraft::Kind::cron)
        if (const auto next = m_draft.cronPreview(now, 1); next && !next->empty())
            view.nextFiring = next->front();
    return view;
}

void ScheduleEditorModel::lookAgain() {
    ClockView now = clockView();
    if (now == m_seen)
        return;
    m_seen = std::move(now);
    Q_EMIT changed();
}

void ScheduleEditorModel::followClock() {
    m_seen = clockView();
    const bool timed = m_draft.kind == ScheduleDraft::Kind::once || m_draft.kind == ScheduleDraft::Kind::cron;
    if (timed && !m_clock.isActive())
        m_clock.start();
    else if (!timed)
        m_clock.stop();
}

bool ScheduleEditorModel::save() {
    if (isBusy())
        return false;
    // The draft was valid when last shown; time may have made it invalid since.
    if (!problems().empty()) {
        m_seen = clockView();
        Q_EMIT changed();
        return false;
    }
    m_saving = true;
    m_failure.reset();
    if (m_draft.name.empty() || !m_existing) {
        const auto row = std::ranges::find(m_workflows, m_draft.workflowID, &persistence::WorkflowRow::id);
        m_draft.name = row != m_workflows.end() ? row->name : m_draft.workflowID;
    }
    Schedule schedule = m_draft.makeSchedule(m_existing);
    // Another workflow's stored values would only fail its runs.
    schedule.parameters = runValues();
    const bool update = m_existing.has_value();
    Q_EMIT changed();
    startWrite(schedule.id, [schedule, update](services::TARQServices& services) {
        if (update)
            services.scheduling().updateSchedule(schedule);
        else
            services.scheduling().saveSchedule(schedule);
    });
    return true;
}

bool ScheduleEditorModel::remove() {
    if (!m_existing || isBusy() || isDerived())
        return false;
    m_deleting = true;
    Q_EMIT changed();
    const std::string id = m_existing->id;
    startWrite(
        id, [id](services::TARQServices& services) { services.scheduling().removeSchedule(id); });
    return true;
}

void ScheduleEditorModel::startWrite(const std::string& id,
                                     std::function<void(services::TARQServices&)> work) {
    // The sheet may be gone when an ordered write ends.
    auto done = [guard =
                     QPointer<ScheduleEditorModel>(this)](std::expected<bool, std::string> result) {
        if (guard)
            guard->finishWrite(std::move(result));
    };
    if (m_writer) {
        m_writer(id, std::move(work), std::move(done));
        return;
    }
    services::TARQServices* services = &m_services;
    ui::runInBackground<bool>(
        this,
        [services, work = std::move(work)] {
            work(*services);
            return true;
        },
        std::move(done));
}

void ScheduleEditorModel::finishWrite(std::expected<bool, std::string> result) {
    if (!result) {
        m_failure = ui::ManageText::describe(result.error());
        m_saving = false;
        m_deleting = false;
        Q_EMIT changed();
        return;
    }
    if (m_onChange)
        m_onChange();
    m_saving = false;
    m_deleting = false;
    Q_EMIT changed();
    Q_EMIT finished();
}

void ScheduleEditorModel::checkPermissions() {
    const std::uint64_t generation = m_permissionGeneration.next();
    if (m_permissionWarning) {
        m_permissionWarning.reset();
        Q_EMIT changed();
    }
    if (m_draft.workflowID.empty())
        return;
    services::TARQServices* services = &m_services;
    const std::string workflowID = m_draft.workflowID;
    // Texts that do not fit are said on the problem line; checked again once they fit.
    if (parameterProblem())
        return;
    const auto values = runValues();
    ui::runInBackground<bool>(
        this,
        [services, workflowID, values = values.value_or(JSONValue::Object{})] {
            return !services->workflows().permissionReview(workflowID, values).needsAcceptance();
        },
        [this, generation](std::expected<bool, std::string> accepted) {
            // A check overtaken by another choice of workflow is dropped.
            if (!m_permissionGeneration.isCurrent(generation))
                return;
            if (accepted && *accepted)
                return;
            QString warning = QString::fromUtf8(kPermissionWarning);
            if (!accepted)
                warning += " " + ui::ManageText::describe(accepted.error());
            m_permissionWarning = warning;
            Q_EMIT changed();
        });
}

} // namespace tarq::features::scheduler
