#pragma once

#include "app/BackgroundAgent.h"
#include "app/BackgroundAgentRegistration.h"
#include "app/LaunchOptions.h"
#include "app/UsedDataFolders.h"

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace tarq::platform {
class NotificationCenter;
}
namespace tarq::ui {
class AppModel;
}

namespace tarq::app {

class AgentNotifier;
class DataFolderWatch;

// The warning after a start that found runs interrupted.
QString interruptedRunsText(std::size_t count);
// The warning after a start on a backup put in place, which holds `count`
// runs that were going when it was taken (`takenAt`, in local time).
QString restoredBackupRunsText(std::size_t count, const QDateTime& takenAt);

// Boots the windowed application: builds the services (on a worker), then
// the application state, applies the launch defaults, marks interrupted runs,
// starts the scheduler and the notifier, and only then is ready. starting →
// ready (final) or starting → failed; retry() goes from failed back to
// starting. Main thread only.
class AppBoot : public QObject {
    Q_OBJECT
public:
    enum class State { ready, failed, starting };

    AppBoot(LaunchOptions launch, ServicesBooter boot = bootServices,
            std::shared_ptr<platform::NotificationCenter> notifications = nullptr,
            QObject* parent = nullptr);
    // Waits for the service calls the screens handed to the pool, at most
    // kEndWait: every keyring and store call is bounded, so only a stuck one
    // runs longer, and the process then ends here (status 1, saying so on
    // standard error) rather than live on without a window.
    ~AppBoot() override;
    static constexpr std::chrono::seconds kEndWait{25};

    State state() const { return m_state; }
    // Set when ready.
    ui::AppModel* model() const { return m_model.get(); }
    ShellServices* services() const { return m_services.get(); }
    // Why a boot failed: a data folder that cannot be written (full, read-only,
    // not this account's) in our words with what to do, the error's own text
    // in `detail`; any other error by its own text alone.
    struct Failure {
        QString text;
        QString detail;
        bool worded = false;
    };
    // The text of a failed boot.
    const QString& failure() const { return m_failure.text; }
    const Failure& failureDetails() const { return m_failure; }
    const LaunchOptions& launch() const { return m_launch; }
    // The data folder this window boots on: TARQDataDir, else the default.
    std::filesystem::path dataFolder() const;
    const std::shared_ptr<BackgroundAgentRegistration>& backgroundAgent() const { return m_backgroundAgent; }

    // Called on the main thread as each boot begins, the first and every
    // retry(): a failure it returns ends that boot with it.
    void setBeforeBoot(std::function<std::optional<Failure>()> beforeBoot) {
        m_beforeBoot = std::move(beforeBoot);
    }

    // The record of used data folders this window keeps: its folder is
    // marked used once booted, and moved when the window sees it go (see
    // DataFolderWatch). `missingNote`, told as a warning once ready: the
    // words of missingFolderNote, read before the folder was made. Without a
    // record nothing is kept; the folder is watched all the same.
    void keepFolderRecord(UsedDataFolders used, std::optional<QString> missingNote) {
        m_usedFolders = std::move(used);
        m_missingNote = std::move(missingNote);
    }

    // Does nothing unless starting and not yet under way.
    void start();
    // After a failure, boots again from the start; nothing otherwise.
    void retry();

    // Whether the user looks at the main window now (the notifier stays
    // quiet then); written on the main thread, read anywhere.
    void setUserIsLooking(bool looking) { m_userIsLooking = looking; }

Q_SIGNALS:
    void stateChanged();
    // A notification asked to bring the window forward.
    void activationRequested();

private:
    void finish();
    void watchDataFolder();

    LaunchOptions m_launch;
    ServicesBooter m_boot;
    std::function<std::optional<Failure>()> m_beforeBoot;
    std::shared_ptr<platform::NotificationCenter> m_notifications;
    std::shared_ptr<BackgroundAgentRegistration> m_backgroundAgent;
    State m_state = State::starting;
    bool m_underWay = false;
    Failure m_failure;
    std::atomic<bool> m_userIsLooking{false};
    // Destroyed in reverse: the notifier, the model, then the services.
    std::shared_ptr<ShellServices> m_services;
    std::unique_ptr<ui::AppModel> m_model;
    std::unique_ptr<AgentNotifier> m_notifier;
    std::optional<UsedDataFolders> m_usedFolders;
    std::optional<QString> m_missingNote;
    std::unique_ptr<DataFolderWatch> m_folderWatch; // goes first, before the model
};

} // namespace tarq::app
