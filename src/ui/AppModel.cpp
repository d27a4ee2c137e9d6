#include "ui/AppModel.h"

#include "ui/Background.h"

#include "core/Redactor.h"

#include <QCoreApplication>
#include <QPointer>
#include <QThreadPool>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <utility>

namespace tarq::ui {

namespace {

// How often a keyring that does not answer is asked again.
constexpr std::chrono::milliseconds kKeyringWatch{500};

// Runs `call` on a worker; nothing waits for it and its errors are dropped
// (the services these go to do not fail).
void fireAndForget(std::function<void()> call) {
    backgroundPool().start([call = std::move(call)] {
        try {
            call();
        } catch (...) {
        }
    });
}

// Posts `deliver(value)` to the main thread while `model` exists.
template <class T>
void post(const QPointer<QObject>& model, T value, std::function<void(T)> deliver) {
    postToMainThread(model, [value = std::move(value), deliver = std::move(deliver)]() mutable {
        deliver(std::move(value));
    });
}

template <class T, class Signal>
void assign(AppModel* model, T& member, T value, Signal signal) {
    if (member == value)
        return;
    member = std::move(value);
    Q_EMIT(model->*signal)();
}

} // namespace

AppModel::AppModel(std::shared_ptr<AppServices> services, std::unique_ptr<WaitTimer> refreshTimer,
                   QObject* parent)
    : QObject(parent), m_services(std::move(services)),
      m_coalescer(std::move(refreshTimer),
                  [this](std::function<void()> done) { refreshShared(std::move(done)); }) {}

AppModel::~AppModel() {
    for (auto& observer : m_observers)
        observer.request_stop();
}

void AppModel::setSection(AppSection section) {
    assign(this, m_section, section, &AppModel::sectionChanged);
    // A banner about another section's action has no place here.
    if (m_banner && m_banner->lasts == BannerMessage::Lasts::inSection &&
        m_banner->section != section)
        setBanner(std::nullopt);
}
void AppModel::setSelectedRunID(std::optional<std::string> id) {
    assign(this, m_selectedRunID, std::move(id), &AppModel::selectedRunIDChanged);
}
void AppModel::setSelectedWorkflowID(std::optional<std::string> id) {
    assign(this, m_selectedWorkflowID, std::move(id), &AppModel::selectedWorkflowIDChanged);
}
void AppModel::setShowCommandPalette(bool shown) {
    assign(this, m_showCommandPalette, shown, &AppModel::showCommandPaletteChanged);
}
void AppModel::setShowOnboarding(bool shown) {
    if (m_storeRecovery) {
        m_onboardingWaits = shown;
        shown = false;
    }
    assign(this, m_showOnboarding, shown, &AppModel::showOnboardingChanged);
}
void AppModel::acknowledgeStoreRecovery() {
    if (!m_storeRecovery)
        return;
    m_storeRecovery.reset();
    runInBackground<bool>(
        this, [services = m_services] { return services->storeRecoverySeen(), true; },
        [](std::expected<bool, std::string>) {});
    Q_EMIT storeRecoveryChanged();
    setShowOnboarding(std::exchange(m_onboardingWaits, false));
}
void AppModel::setSettings(services::AppSettings settings) {
    assign(this, m_settings, std::move(settings), &AppModel::settingsChanged);
}
void AppModel::editSettings(const std::function<void(services::AppSettings&)>& edit) {
    edit(m_settings);
    Q_EMIT settingsChanged();
}
void AppModel::setPendingApprovals(std::vector<ApprovalRequest> approvals) {
    assign(this, m_pendingApprovals, std::move(approvals), &AppModel::pendingApprovalsChanged);
}
void AppModel::setPendingInteractions(std::vector<InteractionItem> items) {
    assign(this, m_pendingInteractions, std::move(items), &AppModel::pendingInteractionsChanged);
}
void AppModel::setIsStopping(bool stopping) {
    assign(this, m_isStopping, stopping, &AppModel::isStoppingChanged);
}

void AppModel::setBanner(std::optional<BannerMessage> banner) {
    m_banner = std::move(banner); // every assignment notifies
    Q_EMIT bannerChanged();
}

void AppModel::setDataFolderMoved(std::optional<QString> text) {
    if (text == m_dataFolderMoved)
        return;
    m_dataFolderMoved = std::move(text);
    Q_EMIT dataFolderMovedChanged();
}

void AppModel::start() {
    runInBackground<services::AppSettings>(
        this, [services = m_services] { return services->settings(); },
        [this](std::expected<services::AppSettings, std::string> settings) {
            if (settings)
                setSettings(std::move(*settings));
            setShowOnboarding(!m_settings.onboardingCompleted);
            refreshShared([this] {
                runInBackground<std::optional<services::StoreRecovery>>(
                    this, [services = m_services] { return services->storeRecovery(); },
                    [this](std::expected<std::optional<services::StoreRecovery>, std::string> recovery) {
                        if (recovery && *recovery) {
                            // Told in a message of its own, which the wizard does not cover.
                            const bool onboarding = m_showOnboarding;
                            setShowOnboarding(false);
                            m_storeRecovery = std::move(**recovery);
                            m_onboardingWaits = onboarding;
                            Q_EMIT storeRecoveryChanged();
                        }
                        startObservers();
                        Q_EMIT started();
                    });
            });
        });
}

void AppModel::startObservers() {
    QPointer<QObject> self(this);
    // A feed that fails ends its observer; the others go on.
    const auto guarded = [](auto body) {
        return [body = std::move(body)](std::stop_token stop) mutable {
            try {
                body(stop);
            } catch (...) {
            }
        };
    };
    // A busy run writes thousands of notices a second, each a wake of the
    // main thread if handed over: a notice read while the coalescer's window
    // is open is covered by the refresh to come, and one read while a call
    // is still waiting on the main thread is covered by that call (its flag
    // is cleared before the coalescer hears).
    const auto notices =
        [self, guarded, windowOpen = m_coalescer.windowOpen()](std::unique_ptr<Feed<Notice>> feed) {
            return std::jthread(
                guarded([self, windowOpen, feed = std::move(feed)](std::stop_token stop) {
                    const auto waiting = std::make_shared<std::atomic<bool>>(false);
                    while (feed && feed->next(stop)) {
                        if (windowOpen->load() || waiting->exchange(true))
                            continue;
                        post<int>(self, 0, [self, waiting](int) {
                            waiting->store(false);
                            static_cast<AppModel*>(self.data())->m_coalescer.notice();
                        });
                    }
                }));
        };
    m_observers.push_back(notices(m_services->storeChanges()));
    m_observers.push_back(notices(m_services->crossProcessChanges()));
    // The centres' streams end when the model goes (a stop request throws
    // out of next()).
    m_observers.emplace_back(guarded([self, feed = m_services->approvalUpdates()](std::stop_token stop) mutable {
        while (auto list = feed.next(stop))
            post<std::vector<ApprovalRequest>>(self, std::move(*list), [self](auto approvals) {
                static_cast<AppModel*>(self.data())->setPendingApprovals(std::move(approvals));
            });
    }));
    m_observers.emplace_back(guarded([self, feed = m_services->interactionUpdates()](std::stop_token stop) mutable {
        while (auto list = feed.next(stop))
            post<std::vector<InteractionItem>>(self, std::move(*list), [self](auto items) {
                static_cast<AppModel*>(self.data())->setPendingInteractions(std::move(items));
            });
    }));
}

bool AppModel::isKeyRefused(const ProviderID& provider) const {
    return std::ranges::find(m_refusedProviders, provider) != m_refusedProviders.end();
}

services::KeyState AppModel::keyState(const ProviderID& provider) const {
    const auto found = std::ranges::find(m_keyStates, provider, &std::pair<ProviderID, services::KeyState>::first);
    return found == m_keyStates.end() ? services::KeyState{} : found->second;
}

void AppModel::watchKeyring() {
    const bool unreadable = std::ranges::any_of(m_keyStates, [](const auto& entry) {
        return entry.second.presence == services::KeyPresence::unreadable;
    });
    if (m_watchingKeyring || !unreadable)
        return;
    m_watchingKeyring = true;
    QTimer::singleShot(kKeyringWatch, this, [this] {
        runInBackground<bool>(
            this, [services = m_services] { return services->keyringAnswers(); },
            [this](std::expected<bool, std::string> answers) {
                m_watchingKeyring = false;
                if (answers.value_or(false))
                    refreshShared();
                else
                    watchKeyring();
            });
    });
}

void AppModel::refreshShared(std::function<void()> done) {
    struct Shared {
        std::vector<RunRecord> runs;
        GoingRuns going;
        std::vector<std::pair<ProviderID, services::KeyState>> keys;
        std::vector<ProviderID> providers;
        std::vector<ProviderID> refused;
        bool interruptedPassed = false; // none of the interrupted banner's runs waits any more
    };
    std::optional<BannerMessage> interrupted;
    if (m_banner && m_banner->lasts == BannerMessage::Lasts::whileRunsInterrupted)
        interrupted = m_banner;
    runInBackground<Shared>(
        this,
        [services = m_services, interrupted] {
            Shared shared;
            try {
                shared.runs = services->activeRuns();
                shared.going = ui::goingRuns(shared.runs, services->runIDsExecutedHere());
            } catch (...) {
                // An unreadable store shows no active runs; no banner.
                shared.runs.clear();
            }
            try {
                // One reading, which the lists of configured and refused keys are made of.
                shared.keys = services->keyStates();
                for (const auto& [id, key] : shared.keys) {
                    if (key.source == services::KeySource::none)
                        continue;
                    shared.providers.push_back(id);
                    if (key.refused)
                        shared.refused.push_back(id);
                }
            } catch (...) {
            }
            if (interrupted) {
                try {
                    shared.interruptedPassed =
                        std::ranges::none_of(interrupted->runIDs, [&](const auto& id) {
                            const auto run = services->run(id);
                            return run && run->status == RunStatus::recoveryRequired;
                        });
                } catch (...) {
                    // Unreadable: the banner stays until a later look.
                }
            }
            return shared;
        },
        [this, interrupted, done = std::move(done)](std::expected<Shared, std::string> shared) {
            if (shared) {
                // One change for both: whoever reads one reads the other with it.
                if (m_activeRuns != shared->runs || m_goingRuns != shared->going) {
                    m_activeRuns = std::move(shared->runs);
                    m_goingRuns = std::move(shared->going);
                    Q_EMIT activeRunsChanged();
                }
                if (m_configuredProviders != shared->providers ||
                    m_refusedProviders != shared->refused || m_keyStates != shared->keys) {
                    m_configuredProviders = std::move(shared->providers);
                    m_refusedProviders = std::move(shared->refused);
                    m_keyStates = std::move(shared->keys);
                    Q_EMIT configuredProvidersChanged();
                }
                watchKeyring();
                if (shared->interruptedPassed && m_banner == interrupted)
                    setBanner(std::nullopt);
            }
            ++m_revision;
            Q_EMIT revisionChanged();
            if (done)
                done();
        });
}

void AppModel::reloadSettings(std::function<void()> done) {
    runInBackground<services::AppSettings>(
        this, [services = m_services] { return services->settings(); },
        [this, done = std::move(done)](std::expected<services::AppSettings, std::string> settings) {
            if (settings)
                setSettings(std::move(*settings));
            if (done)
                done();
        });
}

void AppModel::open(const NavigationTarget& target) {
    std::visit(
        [this](const auto& place) {
            using T = std::decay_t<decltype(place)>;
            if constexpr (std::is_same_v<T, NavigationTarget::Run>) {
                setSelectedRunID(place.runID);
                setSection(AppSection::runs);
                Q_EMIT runOpened();
            } else if constexpr (std::is_same_v<T, NavigationTarget::Workflow>) {
                setSelectedWorkflowID(place.workflowID);
                setSection(AppSection::workflows);
            } else if constexpr (std::is_same_v<T, NavigationTarget::WorkflowCode>) {
                setSelectedWorkflowID(place.workflowID);
                setSection(AppSection::code);
            } else {
                setSection(place.section);
            }
        },
        target.value);
}

void AppModel::saveSettings() {
    m_saves.push_back(m_settings);
    if (!m_saving)
        saveNext();
}

void AppModel::afterSettingsSaved(std::function<void()> then) {
    if (!m_saving) {
        then();
        return;
    }
    m_afterSaves.push_back(std::move(then));
}

void AppModel::saveNext() {
    if (m_saves.empty()) {
        m_saving = false;
        for (auto& then : std::exchange(m_afterSaves, {}))
            then();
        return;
    }
    m_saving = true;
    services::AppSettings settings = std::move(m_saves.front());
    m_saves.pop_front();
    runInBackground<bool>(
        this,
        [services = m_services, settings = std::move(settings)] {
            services->saveSettings(settings);
            return true;
        },
        [this](std::expected<bool, std::string> saved) {
            if (!saved)
                report(saved.error());
            Q_EMIT settingsSaved();
            saveNext();
        });
}

void AppModel::report(const std::string& errorText) {
    const std::string redacted = Redactor::shared().redact(errorText);
    setBanner(BannerMessage{BannerKind::error, QString::fromStdString(redacted)});
}

void AppModel::report(const std::string& errorText, AppSection section) {
    const std::string redacted = Redactor::shared().redact(errorText);
    setBanner(BannerMessage{BannerKind::error,
                            QString::fromStdString(redacted),
                            BannerMessage::Lasts::inSection,
                            section,
                            {}});
}

void AppModel::notice(const QString& text, BannerKind kind) {
    setBanner(BannerMessage{kind, text});
}

void AppModel::notice(const QString& text, BannerKind kind, AppSection section) {
    setBanner(BannerMessage{kind, text, BannerMessage::Lasts::inSection, section, {}});
}

void AppModel::noticeInterrupted(const QString& text, std::vector<std::string> runIDs) {
    setBanner(BannerMessage{BannerKind::warning, text, BannerMessage::Lasts::whileRunsInterrupted,
                            AppSection::dashboard, std::move(runIDs)});
    // The runs may have been resumed or settled while the start looked.
    m_coalescer.notice();
}

void AppModel::resolve(const ApprovalRequest& request, const ApprovalResponse& response) {
    fireAndForget([services = m_services, id = request.id, response] { services->resolve(id, response); });
}

void AppModel::answer(const PendingQuestion& question, std::optional<std::string> answer) {
    fireAndForget([services = m_services, id = question.id, answer = std::move(answer)] {
        services->answer(id, answer);
    });
}

void AppModel::review(const PendingPlan& plan, const agent::PlanReview& review) {
    fireAndForget([services = m_services, id = plan.id, review] { services->review(id, review); });
}

void AppModel::startAgentRun(services::AgentRunRequest request,
                             std::function<void(std::optional<std::string>)> done) {
    startRun([request = std::move(request)](AppServices& services) {
        return services.startAgentRun(request);
    }, std::move(done));
}

void AppModel::startWorkflowRun(JSONValue request,
                                std::function<void(std::optional<std::string>)> done) {
    startRun([request = std::move(request)](AppServices& services) {
        return services.startWorkflowRun(request);
    }, std::move(done));
}

void AppModel::startRun(std::function<std::string(AppServices&)> start,
                        std::function<void(std::optional<std::string>)> done) {
    runInBackground<std::string>(
        this, [services = m_services, start = std::move(start)] { return start(*services); },
        [this, done = std::move(done)](std::expected<std::string, std::string> runID) {
            if (runID)
                runStarted();
            else
                report(runID.error());
            if (done)
                done(runID ? std::optional<std::string>(*runID) : std::nullopt);
        });
}

void AppModel::cancel(const std::string& runID) {
    fireAndForget([services = m_services, runID] { services->cancel(runID); });
}

void AppModel::emergencyStop() {
    if (m_isStopping)
        return;
    setIsStopping(true);
    runInBackground<bool>(
        this,
        [services = m_services] {
            services->emergencyStop();
            return true;
        },
        [this](std::expected<bool, std::string>) {
            setIsStopping(false);
            setBanner(BannerMessage{BannerKind::warning,
                                    kEmergencyStopText,
                                    BannerMessage::Lasts::untilWorkStarts,
                                    AppSection::dashboard,
                                    {}});
        });
}

void AppModel::runStarted() {
    if (m_banner && m_banner->lasts == BannerMessage::Lasts::untilWorkStarts)
        setBanner(std::nullopt);
}

std::string AppModel::defaultWorkspace() const {
    if (m_settings.defaultWorkspace && !m_settings.defaultWorkspace->empty())
        return *m_settings.defaultWorkspace;
    return m_services->paths().scratch().string();
}

} // namespace tarq::ui
