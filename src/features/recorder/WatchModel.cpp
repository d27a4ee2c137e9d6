#include "features/recorder/WatchModel.h"

#include "services/TARQServices.h"

#include "workflow/document/WorkflowCodec.h"
#include "workflow/validation/WorkflowValidator.h"

#include "desktop/AppResolver.h"
#include "desktop/DesktopPermissions.h"
#include "platform/AtspiAccessibility.h"
#include "platform/AtspiRecorderEventSource.h"

#include "ui/manage/ManageText.h"

#include <QString>

#include <unistd.h>

#include <algorithm>
#include <exception>
#include <set>
#include <utility>

namespace tarq::features::recorder {
namespace {

using desktop::RecordedAction;
using Kind = RecordedAction::Kind;

std::string describe(const std::exception& error) { return ui::ManageText::describe(error).toStdString(); }

// Names compare as a person typed them: canonically equivalent texts are one name.
QString canonicalName(const std::string& name) {
    return QString::fromStdString(name).normalized(QString::NormalizationForm_C);
}

// The proposal as a new workflow: the first id of slug, slug-2, … that no
// stored workflow has, and the name with the same suffix when it is taken.
workflow::WorkflowDocument unclaimed(workflow::WorkflowDocument document,
                                     const std::vector<persistence::WorkflowRow>& stored) {
    std::set<std::string> ids;
    std::set<QString> names;
    for (const auto& row : stored) {
        ids.insert(row.id);
        names.insert(canonicalName(row.name));
    }
    const std::string id = document.metadata.id;
    const std::string name = document.metadata.name;
    for (int suffix = 1;; ++suffix) {
        const std::string candidateID = suffix == 1 ? id : id + "-" + std::to_string(suffix);
        const std::string candidateName = suffix == 1 ? name : name + " " + std::to_string(suffix);
        if (ids.contains(candidateID) || names.contains(canonicalName(candidateName)))
            continue;
        document.metadata.id = candidateID;
        document.metadata.name = candidateName;
        return document;
    }
}

} // namespace

struct WatchModel::Recording {
    std::shared_ptr<const desktop::AppResolver> applications;
    std::shared_ptr<platform::RecorderEventSource> source;
    std::unique_ptr<desktop::InputRecorder> recorder; // over the two above; goes first
};

RecorderFactory RecorderFactory::system() {
    RecorderFactory factory;
    factory.events = [] { return std::make_shared<platform::AtspiRecorderEventSource>(); };
    // The desktop's resolver lives as long as the process.
    factory.applications = std::shared_ptr<const desktop::AppResolver>(
        &desktop::AppResolver::system(), [](const desktop::AppResolver*) {});
    factory.runningApps = [] { return RunningAppInfo::current(); };
    factory.windowsWithoutEntry = [] {
        std::set<pid_t> described;
        for (const auto& running : desktop::AppResolver::system().runningApplications()) {
            if (running.bundleID)
                described.insert(running.pid);
        }
        std::set<std::string> names;
        for (const auto& owner : desktop::x11WindowOwners()) {
            const std::string& name = owner.className.empty() ? owner.instanceName : owner.className;
            if (owner.pid != ::getpid() && !described.contains(owner.pid) && !name.empty())
                names.insert(name);
        }
        return std::vector<std::string>(names.begin(), names.end());
    };
    factory.withoutInterface = [](const std::vector<RunningAppInfo>& apps) {
        platform::AtspiAccessibility backend;
        std::set<std::string> silent;
        for (const auto& app : apps) {
            const auto instances = desktop::AppResolver::system().running(app.bundleID);
            if (!instances.empty() && std::ranges::none_of(instances, [&](const auto& instance) {
                    return backend.application(instance.pid, {}).has_value();
                }))
                silent.insert(app.bundleID);
        }
        return silent;
    };
    factory.accessibilityGranted = [] {
        return desktop::DesktopPermissions().status(DesktopPermission::accessibility) ==
               desktop::PermissionStatus::granted;
    };
    return factory;
}

bool WatchModel::isReviewable(Kind kind) {
    switch (kind) {
    case Kind::recordingStarted:
    case Kind::recordingPaused:
    case Kind::recordingResumed:
    case Kind::recordingStopped:
    case Kind::limitation:
        return false;
    case Kind::appActivated:
    case Kind::appLaunched:
    case Kind::appTerminated:
    case Kind::focusChanged:
    case Kind::valueChanged:
    case Kind::selectionChanged:
    case Kind::menuItemSelected:
    case Kind::windowCreated:
    case Kind::windowFocused:
        return true;
    }
    std::unreachable();
}

WatchModel::WatchModel(services::TARQServices& services, RecorderFactory factory, QObject* parent)
    : QObject(parent), m_services(services), m_factory(std::move(factory)) {}

WatchModel::~WatchModel() { dropRecorder(); }

bool WatchModel::hasErrors() const {
    return std::any_of(m_diagnostics.begin(), m_diagnostics.end(), [](const auto& diagnostic) {
        return diagnostic.severity == workflow::WorkflowDiagnostic::Severity::error;
    });
}

bool WatchModel::canSave() const {
    return m_proposal && !m_saving && !hasErrors() && !m_proposal->document.spec.steps.empty();
}

void WatchModel::setPhase(Phase phase) {
    if (phase == m_phase)
        return;
    m_phase = phase;
    Q_EMIT phaseChanged();
}

void WatchModel::setError(std::optional<std::string> error) {
    if (error == m_error)
        return;
    m_error = std::move(error);
    Q_EMIT errorChanged();
}

void WatchModel::setLimitations(std::vector<std::string> limitations) {
    if (limitations == m_limitations)
        return;
    m_limitations = std::move(limitations);
    Q_EMIT limitationsChanged();
}

void WatchModel::setSelected(const std::string& bundleID, bool chosen) {
    const bool changed = chosen ? m_selected.insert(bundleID).second : m_selected.erase(bundleID) > 0;
    if (changed)
        Q_EMIT selectedChanged();
}

ReviewedAction* WatchModel::item(const std::string& actionID) {
    const auto found = std::find_if(m_items.begin(), m_items.end(),
                                    [&](const ReviewedAction& row) { return row.action.id == actionID; });
    return found == m_items.end() ? nullptr : &*found;
}

void WatchModel::setRedacted(const std::string& actionID, bool redacted) {
    ReviewedAction* row = item(actionID);
    if (!row || row->redacted == redacted)
        return;
    row->redacted = redacted;
    m_reviewEdited = true;
    Q_EMIT itemChanged(actionID);
}

void WatchModel::setVariable(const std::string& actionID, std::optional<std::string> variable) {
    ReviewedAction* row = item(actionID);
    if (variable && variable->empty())
        variable.reset();
    if (!row || row->variable == variable)
        return;
    row->variable = std::move(variable);
    m_reviewEdited = true;
    Q_EMIT itemChanged(actionID);
}

void WatchModel::setWorkflowName(std::string name) {
    if (name == m_workflowName)
        return;
    m_workflowName = std::move(name);
    m_reviewEdited = true;
    Q_EMIT workflowNameChanged();
}

void WatchModel::refreshApps() {
    const auto generation = m_appsGeneration.next();
    const RecorderFactory factory = m_factory;
    struct Found {
        std::vector<RunningAppInfo> apps;
        std::vector<std::string> unlisted;
        std::set<std::string> silent;
        bool accessibility = false;
    };
    ui::runInBackground<Found>(
        this,
        [factory] {
            Found found;
            found.apps = factory.runningApps();
            if (factory.windowsWithoutEntry)
                found.unlisted = factory.windowsWithoutEntry();
            found.accessibility = factory.accessibilityGranted && factory.accessibilityGranted();
            if (found.accessibility && factory.withoutInterface)
                found.silent = factory.withoutInterface(found.apps);
            return found;
        },
        [this, generation](std::expected<Found, std::string> found) {
            if (!m_appsGeneration.isCurrent(generation))
                return;
            if (!found) {
                setError(ui::ManageText::describe(found.error()).toStdString());
                return;
            }
            const bool firstLoad = !m_appsLoaded;
            m_appsLoaded = true;
            if (found->apps != m_apps || found->unlisted != m_unlistedWindows ||
                found->silent != m_silentApps || firstLoad) {
                m_apps = std::move(found->apps);
                m_unlistedWindows = std::move(found->unlisted);
                m_silentApps = std::move(found->silent);
                Q_EMIT appsChanged();
            }
            std::set<std::string> running;
            for (const auto& app : m_apps) {
                if (m_selected.contains(app.bundleID))
                    running.insert(app.bundleID);
            }
            if (running != m_selected) {
                m_selected = std::move(running);
                Q_EMIT selectedChanged();
            }
            if (found->accessibility != m_accessibilityGranted) {
                m_accessibilityGranted = found->accessibility;
                Q_EMIT accessibilityChanged();
            }
        });
}

void WatchModel::start() {
    setError(std::nullopt);
    auto recording = std::make_unique<Recording>();
    recording->applications = m_factory.applications;
    recording->source = m_factory.events();
    desktop::InputRecorder::Options options;
    options.maxActions = kMaxActions;
    recording->recorder = std::make_unique<desktop::InputRecorder>(
        std::move(options), *recording->source, *recording->applications);
    const auto generation = m_generation.next();
    QPointer<QObject> guard(this);
    recording->recorder->setOnAction([guard, generation, this](const RecordedAction& action) {
        ui::postToMainThread(guard, [this, generation, action] { received(generation, action); });
    });

    std::vector<RecordedAction> before = std::move(m_actions);
    m_actions.clear();
    std::vector<std::string> limitations;
    try {
        const std::vector<std::string> targets(m_selected.begin(), m_selected.end());
        limitations = recording->recorder->start(targets);
    } catch (const std::exception& error) {
        setError(describe(error));
        if (!before.empty())
            Q_EMIT actionsChanged();
        return;
    }
    setLimitations(std::move(limitations));
    m_actions = recording->recorder->actions();
    Q_EMIT actionsChanged();
    dropRecorder();
    m_recording = std::move(recording);
    m_isSample = false;
    setPhase(Phase::recording);
}

void WatchModel::received(std::uint64_t recording, const RecordedAction& action) {
    if (!m_recording || !m_generation.isCurrent(recording))
        return;
    const auto found = std::find_if(m_actions.rbegin(), m_actions.rend(),
                                    [&](const RecordedAction& known) { return known.id == action.id; });
    if (found != m_actions.rend())
        *found = action;
    else
        m_actions.push_back(action);
    Q_EMIT actionsChanged();
    setLimitations(m_recording->recorder->limitations());
}

void WatchModel::pause() {
    if (m_recording)
        m_recording->recorder->pause();
    setPhase(Phase::paused);
}

void WatchModel::resume() {
    if (m_recording)
        m_recording->recorder->resume();
    setPhase(Phase::recording);
}

void WatchModel::stop() {
    std::vector<RecordedAction> recorded = m_actions;
    if (m_recording) {
        recorded = m_recording->recorder->stop();
        setLimitations(m_recording->recorder->limitations());
    }
    dropRecorder();
    beginReview(std::move(recorded), false);
}

void WatchModel::dropRecorder() {
    if (!m_recording)
        return;
    // Stopping first: the source calls nothing once stop() returned.
    m_recording->recorder->stop();
    m_recording.reset();
}

void WatchModel::beginReview(std::vector<RecordedAction> actions, bool sample) {
    m_generation.next();
    m_actions = std::move(actions);
    m_items.clear();
    for (const auto& action : m_actions) {
        if (isReviewable(action.kind))
            m_items.push_back(ReviewedAction{action, false, std::nullopt});
    }
    m_isSample = sample;
    m_reviewEdited = false;
    m_proposal.reset();
    m_diagnostics.clear();
    m_savedWorkflowID.reset();
    m_proposing = false;
    Q_EMIT actionsChanged();
    Q_EMIT itemsChanged();
    Q_EMIT proposalChanged();
    Q_EMIT savedChanged();
    Q_EMIT busyChanged();
    setPhase(Phase::review);
}

void WatchModel::resumeReview(std::vector<RecordedAction> actions, std::vector<ReviewedAction> items,
                              std::string workflowName, bool sample) {
    beginReview(std::move(actions), sample);
    m_items = std::move(items);
    Q_EMIT itemsChanged();
    setWorkflowName(std::move(workflowName));
    m_reviewEdited = true;
}

bool WatchModel::isUnderReview() const {
    return (m_phase == Phase::review || m_phase == Phase::proposal) && (!m_isSample || m_reviewEdited) &&
           !m_savedWorkflowID;
}

void WatchModel::remove(const std::string& actionID) {
    const auto removed = std::erase_if(
        m_items, [&](const ReviewedAction& row) { return row.action.id == actionID; });
    if (removed > 0) {
        m_reviewEdited = true;
        Q_EMIT itemsChanged();
    }
}

std::vector<workflow::WorkflowDiagnostic> WatchModel::diagnose(services::TARQServices& services,
                                                               const WorkflowProposal& proposal) {
    // Sub-workflow steps may name a stored workflow by id or by name.
    std::vector<std::string> workflows;
    for (const auto& row : services.workflows().list()) {
        workflows.push_back(row.id);
        workflows.push_back(row.name);
    }
    const auto tools = services.registry().manifestSnapshot();
    const auto agents = services.runs().agents().profileReferences();
    return workflow::WorkflowCodec::locate(
        workflow::WorkflowValidator::validate(proposal.document, *tools, agents, workflows),
        proposal.yaml);
}

void WatchModel::propose() {
    const auto generation = m_generation.next();
    // Shared with the worker, which is done with it when the reply runs.
    auto proposal = std::make_shared<WorkflowProposal>(RecordingToWorkflow::convert(m_items, m_workflowName, ""));
    // A new attempt starts clear, so that its own failure is told even in the same words.
    setError(std::nullopt);
    m_proposing = true;
    Q_EMIT busyChanged();
    services::TARQServices* services = &m_services;
    ui::runInBackground<std::vector<workflow::WorkflowDiagnostic>>(
        this, [services, proposal] { return diagnose(*services, *proposal); },
        [this, generation, proposal](std::expected<std::vector<workflow::WorkflowDiagnostic>, std::string> diagnostics) {
            if (!m_generation.isCurrent(generation))
                return;
            m_proposing = false;
            Q_EMIT busyChanged();
            if (!diagnostics) {
                setError(ui::ManageText::describe(diagnostics.error()).toStdString());
                return;
            }
            m_proposal = std::move(*proposal);
            m_diagnostics = std::move(*diagnostics);
            Q_EMIT proposalChanged();
            setPhase(Phase::proposal);
        });
}

void WatchModel::save() {
    if (!canSave())
        return;
    setError(std::nullopt);
    m_saving = true;
    Q_EMIT busyChanged();
    const auto generation = m_generation.next();
    services::TARQServices* services = &m_services;
    const workflow::WorkflowDocument proposed = m_proposal->document;
    struct Saved {
        std::string id;
        workflow::WorkflowDocument document;
        std::string yaml;
    };
    ui::runInBackground<Saved>(
        this,
        [services, proposed] {
            // Another process may create a workflow between the list and the
            // insert; the create-only save then refuses and the next free id is tried.
            for (int attempt = 0;; ++attempt) {
                Saved saved;
                saved.document = unclaimed(proposed, services->workflows().list());
                saved.yaml = workflow::WorkflowCodec::emit(saved.document, workflow::WorkflowFormat::yaml);
                try {
                    saved.id = services->workflows()
                                   .saveNew(saved.yaml, workflow::WorkflowFormat::yaml, kSaveNote)
                                   .id;
                    return saved;
                } catch (const services::RunError& error) {
                    if (error.errorCase() != services::RunError::Case::alreadyExists || attempt >= 4)
                        throw;
                }
            }
        },
        [this, generation](std::expected<Saved, std::string> saved) {
            m_saving = false;
            Q_EMIT busyChanged();
            if (!saved) {
                setError(ui::ManageText::describe(saved.error()).toStdString());
                return;
            }
            if (!m_generation.isCurrent(generation) || !m_proposal)
                return;
            m_proposal->document = std::move(saved->document);
            m_proposal->yaml = std::move(saved->yaml);
            m_savedWorkflowID = saved->id;
            setError(std::nullopt);
            Q_EMIT proposalChanged();
            Q_EMIT savedChanged();
        });
}

void WatchModel::discard() {
    m_generation.next();
    dropRecorder();
    m_actions.clear();
    m_items.clear();
    m_proposal.reset();
    m_diagnostics.clear();
    m_savedWorkflowID.reset();
    m_workflowName.clear();
    m_isSample = false;
    m_proposing = false;
    setLimitations({});
    setError(std::nullopt);
    Q_EMIT actionsChanged();
    Q_EMIT itemsChanged();
    Q_EMIT proposalChanged();
    Q_EMIT savedChanged();
    Q_EMIT workflowNameChanged();
    Q_EMIT busyChanged();
    setPhase(Phase::idle);
}

} // namespace tarq::features::recorder
