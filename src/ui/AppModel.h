#pragma once

#include "ui/AppSection.h"
#include "ui/AppServices.h"
#include "ui/Banner.h"
#include "ui/GoingRuns.h"
#include "ui/RefreshCoalescer.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace tarq::ui {

// The message strip over the main window. Dismiss always takes it away; what
// it is about may take it away before: the section whose action it reports,
// the stop that work started again has put behind, the interrupted runs once
// none of them waits for recovery any more.
struct BannerMessage {
    enum class Lasts { untilDismissed, inSection, untilWorkStarts, whileRunsInterrupted };

    BannerKind kind = BannerKind::info;
    QString text;
    Lasts lasts = Lasts::untilDismissed;
    AppSection section = AppSection::dashboard; // inSection: the section it is about
    std::vector<std::string> runIDs;            // whileRunsInterrupted: the runs it counts
    bool operator==(const BannerMessage&) const = default;
};

// The one shared state of the desktop application: navigation, the loaded
// settings, the lists several screens show (waiting approvals and
// interactions, active runs, configured providers), a revision counter that
// screens watch to reload stored data, the banner and the emergency-stop flag.
// Lives on the main thread; every service call runs on a worker and its result
// comes back queued. No operation throws: failures become the error banner.
//
// Each property has a change signal that fires only when the value really
// changed, except `banner` (every assignment) and `revision` (every raise).
// Observers started by start() run on worker threads that post to the main
// thread; destroying the model stops and joins them.
class AppModel : public QObject {
    Q_OBJECT
public:
    explicit AppModel(std::shared_ptr<AppServices> services,
                      std::unique_ptr<WaitTimer> refreshTimer = makeQtWaitTimer(),
                      QObject* parent = nullptr);
    ~AppModel() override;

    AppServices& services() const noexcept { return *m_services; }
    const std::shared_ptr<AppServices>& sharedServices() const noexcept { return m_services; }

    AppSection section() const noexcept { return m_section; }
    const std::optional<std::string>& selectedRunID() const noexcept { return m_selectedRunID; }
    const std::optional<std::string>& selectedWorkflowID() const noexcept {
        return m_selectedWorkflowID;
    }
    bool showCommandPalette() const noexcept { return m_showCommandPalette; }
    bool showOnboarding() const noexcept { return m_showOnboarding; }
    // A damaged database set aside at this start, until the person has read
    // the message; while it is set the first-run wizard waits (a request to
    // show it is kept for when the message is acknowledged).
    const std::optional<services::StoreRecovery>& storeRecovery() const noexcept { return m_storeRecovery; }
    void acknowledgeStoreRecovery();
    const services::AppSettings& settings() const noexcept { return m_settings; }
    std::int64_t revision() const noexcept { return m_revision; }
    const std::vector<ApprovalRequest>& pendingApprovals() const noexcept { return m_pendingApprovals; }
    const std::vector<InteractionItem>& pendingInteractions() const noexcept {
        return m_pendingInteractions;
    }
    const std::vector<RunRecord>& activeRuns() const noexcept { return m_activeRuns; }
    // The same runs by who carries them out; changes with activeRuns().
    const GoingRuns& goingRuns() const noexcept { return m_goingRuns; }
    const std::vector<ProviderID>& configuredProviders() const noexcept {
        return m_configuredProviders;
    }
    // Those of configuredProviders() whose key the vendor refused.
    const std::vector<ProviderID>& refusedProviders() const noexcept { return m_refusedProviders; }
    bool isKeyRefused(const ProviderID& provider) const;
    // The last reading of the provider's key, the one every place that shows
    // a key's state shows: stored, none, or cannot be read now (then read
    // again as soon as the keyring answers). None before the first reading.
    services::KeyState keyState(const ProviderID& provider) const;
    const std::optional<BannerMessage>& banner() const noexcept { return m_banner; }
    bool isStopping() const noexcept { return m_isStopping; }
    // While the data folder is not where this window opened it: what became
    // of it and what to do, in a sentence the screens that name the folder show.
    const std::optional<QString>& dataFolderMoved() const noexcept { return m_dataFolderMoved; }

    void setSection(AppSection section);
    void setShowCommandPalette(bool shown);
    void setShowOnboarding(bool shown);
    // Replaces the settings in memory (screens edit, then call saveSettings());
    // notifies only when they differ.
    void setSettings(services::AppSettings settings);
    // Changes the settings in place; always notifies.
    void editSettings(const std::function<void(services::AppSettings&)>& edit);
    void setBanner(std::optional<BannerMessage> banner);
    void setDataFolderMoved(std::optional<QString> text);
    // The workflow shown, without leaving the current section (the studio
    // opening or deleting a workflow).
    void setSelectedWorkflowID(std::optional<std::string> id);
    // The run shown in the Runs section, without leaving the current section
    // (the run list's own selection, or none after its run was deleted).
    void setSelectedRunID(std::optional<std::string> id);
    void setPendingApprovals(std::vector<ApprovalRequest> approvals);
    void setPendingInteractions(std::vector<InteractionItem> items);

    // Loads the settings, refreshes the shared lists, shows the store's
    // recovery note and starts the four observers; emits started(). Once.
    void start();
    // Reloads the active runs and providers, then raises revision; `done`
    // (optional) runs after that.
    void refreshShared(std::function<void()> done = nullptr);
    // Reads the stored settings again (another writer replaced them, as an
    // import does) and takes them in; `done` (optional) runs after that. A
    // failed read keeps the settings in memory.
    void reloadSettings(std::function<void()> done = nullptr);
    void open(const NavigationTarget& target);
    // Stores a copy of the settings as they are now. Saves run one after
    // another in call order, so an older save never lands after a newer one.
    void saveSettings();
    // Runs `then` once every save asked for so far is stored, at once when
    // none waits: an export reads the stored settings and an import replaces
    // them, so neither may race a save still on its way.
    void afterSettingsSaved(std::function<void()> then);
    // The error banner with the text redacted.
    void report(const std::string& errorText);
    // The same, about an action of `section`: it goes when the person leaves it.
    void report(const std::string& errorText, AppSection section);
    // A banner with the text as given.
    void notice(const QString& text, BannerKind kind);
    void notice(const QString& text, BannerKind kind, AppSection section);
    // The warning that `runIDs` were interrupted: it goes once none of them
    // waits for recovery (resumed, settled or deleted).
    void noticeInterrupted(const QString& text, std::vector<std::string> runIDs);
    void resolve(const ApprovalRequest& request, const ApprovalResponse& response);
    void answer(const PendingQuestion& question, std::optional<std::string> answer);
    void review(const PendingPlan& plan, const agent::PlanReview& review);
    // `done` receives the new run's id, or nothing after a failure (reported).
    void startAgentRun(services::AgentRunRequest request,
                       std::function<void(std::optional<std::string>)> done);
    void startWorkflowRun(JSONValue request, std::function<void(std::optional<std::string>)> done);
    void cancel(const std::string& runID);
    // Stops everything unless a stop is under way; a warning banner follows.
    void emergencyStop();
    // The person started something new (a run, a resume): the emergency
    // stop's banner, if it is the one shown, has said what it had to. Any
    // other banner stays.
    void runStarted();
    // The stored default workspace when set and not empty, else the data
    // folder's "workspace".
    std::string defaultWorkspace() const;

    static constexpr const char* kEmergencyStopText =
        "Emergency stop: all runs and their processes were stopped.";

Q_SIGNALS:
    void sectionChanged();
    void selectedRunIDChanged();
    // A run was asked for by open(), even the one already selected: a screen
    // that shows its list alone brings the run forward.
    void runOpened();
    void selectedWorkflowIDChanged();
    void showCommandPaletteChanged();
    void showOnboardingChanged();
    void storeRecoveryChanged();
    void settingsChanged();
    void revisionChanged();
    void pendingApprovalsChanged();
    void pendingInteractionsChanged();
    void activeRunsChanged();
    // The providers with a key, the vendors' verdict on their keys, or a key's reading changed.
    void configuredProvidersChanged();
    void bannerChanged();
    void isStoppingChanged();
    void dataFolderMovedChanged();
    void started();
    // A settings save finished (successfully or not).
    void settingsSaved();

private:
    // While a key cannot be read, asks the keyring now and then whether it
    // answers, and reads the keys again once it does.
    void watchKeyring();
    void startObservers();
    void startRun(std::function<std::string(AppServices&)> start,
                  std::function<void(std::optional<std::string>)> done);
    void saveNext();
    void setIsStopping(bool stopping);

    const std::shared_ptr<AppServices> m_services;
    AppSection m_section = AppSection::dashboard;
    std::optional<std::string> m_selectedRunID;
    std::optional<std::string> m_selectedWorkflowID;
    bool m_showCommandPalette = false;
    bool m_showOnboarding = false;
    std::optional<services::StoreRecovery> m_storeRecovery;
    bool m_onboardingWaits = false;
    services::AppSettings m_settings;
    std::int64_t m_revision = 0;
    std::vector<ApprovalRequest> m_pendingApprovals;
    std::vector<InteractionItem> m_pendingInteractions;
    std::vector<RunRecord> m_activeRuns;
    GoingRuns m_goingRuns;
    std::vector<ProviderID> m_configuredProviders;
    std::vector<ProviderID> m_refusedProviders;
    std::vector<std::pair<ProviderID, services::KeyState>> m_keyStates; // from one reading, with the two above
    bool m_watchingKeyring = false;
    std::optional<BannerMessage> m_banner;
    bool m_isStopping = false;
    std::optional<QString> m_dataFolderMoved;

    RefreshCoalescer m_coalescer;
    std::deque<services::AppSettings> m_saves; // copies waiting to be stored, oldest first
    bool m_saving = false;
    std::vector<std::function<void()>> m_afterSaves; // run when the saves above are all stored
    std::vector<std::jthread> m_observers; // last: stopped and joined first
};

} // namespace tarq::ui
