#include "app/BackgroundAgent.h"

#include "app/AgentClipboard.h"
#include "app/AgentNotifier.h"
#include "app/BackgroundAgentProcess.h"
#include "app/LaunchOptions.h"

#include "services/WorkflowScheduling.h"

#include "platform/Notifications.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace tarq::app {

int BackgroundAgent::run(const std::vector<std::string>& arguments, const ServicesBooter& boot) {
    using namespace std::chrono_literals;
    // Blocked before any thread exists, so every thread inherits the mask and
    // the stop signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    const auto launch =
        LaunchOptions::fromCommandLine(arguments, LaunchOptions::defaultSettingsFile());
    const services::TARQPaths paths{chosenDataFolder(launch)};
    const std::string folder = paths.root.string();
    const Logger logger{"agent"};
    // The window makes the default data folder; an agent started by hand
    // before any window has nothing to serve there and would only leave an
    // empty one behind. A folder named to it is made, or its failure told.
    const char* named = std::getenv("TARQ_DATA_DIR");
    const bool isDefault = !launch.string("TARQDataDir") && !(named && *named);
    if (std::error_code missing;
        isDefault && !std::filesystem::exists(paths.root, missing) && !missing) {
        logger.notice("background agent not serving {}: there is no data folder there; ending",
                      folder);
        return 0;
    }
    // Declared before the services, which therefore go first: their
    // clipboard tools reach it through `later` until they go.
    std::unique_ptr<AgentClipboard> clipboard;
    const auto later = std::make_shared<LaterPasteboard>();
    std::unique_ptr<ShellServices> services;
    try {
        services = boot(paths, BootOptions{.interactive = false,
                                           .allowDevelopmentCredentials = false,
                                           .keychainService = kKeyringService,
                                           .pasteboard = later});
    } catch (const std::exception& error) {
        fmt::print(stderr, "TARQ background agent could not start: {}\n", error.what());
        std::fflush(stderr);
        return 1;
    }
    if (!services->settings().backgroundAgentEnabled) {
        logger.notice("background agent not serving {}: {} is off for this data folder; ending",
                      folder, kSettingName);
        return 0;
    }
    // One agent per data folder: a second start (a login while one started by
    // the window still serves) steps aside.
    std::optional<platform::FileLock> serving;
    try {
        serving = BackgroundAgentProcess::claim(paths.root);
    } catch (const std::exception& error) {
        fmt::print(stderr, "TARQ background agent could not start: {}\n", error.what());
        std::fflush(stderr);
        return 1;
    }
    if (!serving) {
        // It writes its pid a moment after it takes the folder.
        const auto holder = BackgroundAgentProcess::servingProcess(paths.root, 2s);
        logger.notice(
            "background agent not serving {}: another background agent{} serves it; ending", folder,
            holder ? fmt::format(", process {},", *holder) : std::string());
        return 0;
    }

    // The clipboard only now that this agent serves: one that steps aside
    // leaves the display alone.
    clipboard = AgentClipboard::open();
    if (clipboard)
        later->attach(clipboard->pasteboard());
    services->recoverInterrupted(services->processStart());
    services->startScheduler(services::WorkflowScheduling::ownerName(true));
    platform::DBusNotificationCenter center;
    AgentNotifier notifier(*services, center);
    notifier.start();
    logger.notice("background agent serving {}, process {}", folder, ::getpid());

    int received = 0;
    if (clipboard)
        received = clipboard->serveUntil(stopSignals);
    else
        sigwait(&stopSignals, &received);
    logger.notice("background agent stopping on {}; {} is no longer served",
                  received ? fmt::format("signal {}", received) : "the session's end", folder);
    return 0;
}

} // namespace tarq::app
