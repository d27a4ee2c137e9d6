#include "app/AppBoot.h"

#include "app/AgentNotifier.h"
#include "app/DataFolderWatch.h"
#include "app/QtPasteboard.h"

#include "ui/AppModel.h"
#include "ui/Background.h"
#include "ui/Counted.h"

#include "services/TARQServices.h"
#include "services/WorkflowScheduling.h"

#include "platform/Notifications.h"

#include "persistence/StorageFailure.h"

#include <fmt/format.h>

#include <QLocale>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <system_error>

#include <unistd.h>

namespace tarq::app {

QString interruptedRunsText(std::size_t count) {
    if (count == 1)
        return QString("1 run was interrupted when TARQ last closed. Open Runs to review it.");
    return QString("%1 runs were interrupted when TARQ last closed. Open Runs to review them.")
        .arg(ui::number(count));
}

QString restoredBackupRunsText(std::size_t count, const QDateTime& takenAt) {
    const QString taken = QLocale().toString(takenAt, QLocale::ShortFormat);
    if (count == 1)
        return QString("This database is a backup taken %1, put back in place: 1 run that was "
                       "going then is marked interrupted. Open Runs to review it.")
            .arg(taken);
    return QString("This database is a backup taken %1, put back in place: %2 runs that were "
                   "going then are marked interrupted. Open Runs to review them.")
        .arg(taken, ui::number(count));
}

namespace {

// What a failed boot threw, worded: a data folder that cannot be written is
// named as such, also when the error that met it was another (the database
// refusing to open), since that is what the person can mend.
std::optional<std::string> wordedBootFailure(const std::exception& error, const std::filesystem::path& root) {
    using persistence::StorageFailure;
    if (auto worded = persistence::describeStorageFailure(error, persistence::WriteAttempt::start, root))
        return worded;
    std::error_code ignored;
    if (!std::filesystem::is_directory(root, ignored) || ::access(root.c_str(), W_OK | X_OK) == 0)
        return std::nullopt;
    const int refusal = errno;
    if (refusal != EROFS && refusal != EACCES && refusal != EPERM)
        return std::nullopt;
    const StorageFailure failure{refusal == EROFS ? StorageFailure::Cause::readOnly : StorageFailure::Cause::notPermitted,
                                 root};
    return persistence::storageFailureText(failure, persistence::WriteAttempt::start, root);
}

services::TARQPaths dataPaths(const LaunchOptions& launch) {
    return services::TARQPaths{chosenDataFolder(launch)};
}

} // namespace

AppBoot::AppBoot(LaunchOptions launch, ServicesBooter boot,
                 std::shared_ptr<platform::NotificationCenter> notifications, QObject* parent)
    : QObject(parent), m_launch(std::move(launch)), m_boot(std::move(boot)),
      m_notifications(std::move(notifications)),
      m_backgroundAgent(BackgroundAgentRegistration::make(dataPaths(m_launch).root)) {}

std::filesystem::path AppBoot::dataFolder() const {
    return dataPaths(m_launch).root;
}

AppBoot::~AppBoot() {
    // Screens hand service calls to the pool; none may outlive the services.
    if (!ui::backgroundPool().waitForDone(static_cast<int>(std::chrono::milliseconds(kEndWait).count()))) {
        fmt::print(stderr,
                   "TARQ OS Automation ended without waiting longer than {} s for work still under "
                   "way; what it was writing then may not be kept.\n",
                   kEndWait.count());
        std::fflush(stderr);
        std::_Exit(1);
    }
    m_folderWatch.reset();
    m_notifier.reset();
    m_model.reset();
    m_services.reset();
}

void AppBoot::start() {
    if (m_state != State::starting || m_underWay)
        return;
    m_underWay = true;
    if (m_beforeBoot) {
        if (auto refused = m_beforeBoot()) {
            m_failure = std::move(*refused);
            m_state = State::failed;
            Q_EMIT stateChanged();
            return;
        }
    }
    const BootOptions options{
        .interactive = true,
        .allowDevelopmentCredentials = false,
        .keychainService = m_launch.boolean("TARQUITest") ? kUITestKeyringService : kKeyringService,
        // Made here, on the GUI thread, before the services boot on a worker.
        .pasteboard = std::make_shared<QtPasteboard>()};
    const services::TARQPaths paths = dataPaths(m_launch);
    ServicesBooter boot = m_boot;
    struct Booted {
        std::shared_ptr<ShellServices> services;
        Failure failure;
    };
    ui::runInBackground<Booted>(
        this,
        [boot, paths, options] {
            try {
                return Booted{std::shared_ptr<ShellServices>(boot(paths, options)), {}};
            } catch (const std::exception& error) {
                auto worded = wordedBootFailure(error, paths.root);
                if (!worded)
                    throw;
                return Booted{nullptr, {QString::fromStdString(*worded), QString::fromUtf8(error.what()), true}};
            }
        },
        [this](std::expected<Booted, std::string> booted) {
            if (!booted || !booted->services) {
                if (!booted)
                    m_failure = {QString::fromStdString(booted.error()), {}, false};
                else if (booted->failure.text.isEmpty())
                    m_failure = {QStringLiteral("no services"), {}, false};
                else
                    m_failure = std::move(booted->failure);
                m_state = State::failed;
                Q_EMIT stateChanged();
                return;
            }
            std::shared_ptr<ShellServices> services = std::move(booted->services);
            m_services = std::move(services);
            m_model = m_services->makeModel();
            connect(m_model.get(), &ui::AppModel::started, this, &AppBoot::finish, Qt::SingleShotConnection);
            m_model->start();
        });
}

void AppBoot::retry() {
    if (m_state != State::failed)
        return;
    m_state = State::starting;
    m_underWay = false;
    m_failure = {};
    Q_EMIT stateChanged();
    start();
}

void AppBoot::finish() {
    if (m_launch.boolean("TARQSkipOnboarding"))
        m_model->setShowOnboarding(false);
    if (const auto section = m_launch.string("TARQSection"))
        if (const auto chosen = ui::appSection(*section))
            m_model->setSection(*chosen);
    std::shared_ptr<ShellServices> services = m_services;
    struct Interrupted {
        std::vector<std::string> ids; // marked at this start
        std::optional<persistence::TARQStore::RestoredBackup> restored;
    };
    ui::runInBackground<Interrupted>(
        this,
        [services] {
            Interrupted interrupted;
            for (const auto& run : services->recoverInterrupted(services->processStart()))
                interrupted.ids.push_back(run.id);
            if (auto* container = services->container())
                interrupted.restored = container->store().restoredBackup();
            services->startScheduler(services::WorkflowScheduling::ownerName(false));
            return interrupted;
        },
        [this](std::expected<Interrupted, std::string> marked) {
            if (marked && marked->restored && !marked->restored->interruptedRunIDs.empty()) {
                // Those runs went on, or ended, in the store the backup was
                // taken from: nothing closed on them here.
                auto& restored = *marked->restored;
                QString text = restoredBackupRunsText(
                    restored.interruptedRunIDs.size(),
                    QDateTime::fromMSecsSinceEpoch(
                        static_cast<qint64>(std::llround(restored.takenAt.unixMilliseconds()))));
                if (!marked->ids.empty())
                    text += " " + interruptedRunsText(marked->ids.size());
                auto ids = std::move(restored.interruptedRunIDs);
                ids.insert(ids.end(), marked->ids.begin(), marked->ids.end());
                m_model->noticeInterrupted(text, std::move(ids));
            } else if (marked && !marked->ids.empty()) {
                const QString text = interruptedRunsText(marked->ids.size()); // before the ids move
                m_model->noticeInterrupted(text, std::move(marked->ids));
            }
            if (!m_notifications)
                m_notifications = std::make_shared<platform::DBusNotificationCenter>();
            QPointer<AppBoot> self(this);
            m_notifier = std::make_unique<AgentNotifier>(
                *m_services, *m_notifications,
                AgentNotifier::Hooks{[this] { return m_userIsLooking.load(); },
                                     [self] {
                                         ui::postToMainThread(QPointer<QObject>(self.data()), [self] {
                                             if (self)
                                                 Q_EMIT self->activationRequested();
                                         });
                                     },
                                     [self](const std::string& runID) {
                                         ui::postToMainThread(QPointer<QObject>(self.data()), [self, runID] {
                                             if (!self)
                                                 return;
                                             self->m_model->open({ui::NavigationTarget::Run{runID}});
                                             Q_EMIT self->activationRequested();
                                         });
                                     }});
            m_notifier->start();
            if (m_missingNote)
                m_model->notice(*m_missingNote, ui::BannerKind::warning);
            watchDataFolder();
            m_state = State::ready;
            Q_EMIT stateChanged();
        });
}

void AppBoot::watchDataFolder() {
    services::TARQServices* container = m_services->container();
    DataFolderWatch::Where where = [container]() -> std::optional<persistence::MovedAway> {
        return container ? container->store().movedAway() : std::nullopt;
    };
    m_folderWatch = std::make_unique<DataFolderWatch>(*m_model, std::move(where), dataFolder(), m_usedFolders);
}

} // namespace tarq::app
