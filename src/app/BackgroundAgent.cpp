#include "app/BackgroundAgent.h"

#include "app/AgentClipboard.h"
#include "app/AgentNotifier.h"
#include "app/BackgroundAgentProcess.h"

#include "services/WorkflowScheduling.h"

#include "platform/Notifications.h"

#include "core/Log.h"

#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace tarq::app {

int BackgroundAgent::run(const ServicesBooter& boot) {
    // Blocked before any thread exists, so every thread inherits the mask and
    // the stop signals reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    for (const int signal : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&stopSignals, signal);
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    // Made first: the services' clipboard tools hold its pasteboard, and go
    // before it.
    const auto clipboard = AgentClipboard::open();
    std::unique_ptr<ShellServices> services;
    const services::TARQPaths paths = services::TARQPaths::defaultPaths();
    try {
        services =
            boot(paths, BootOptions{.interactive = false,
                                    .allowDevelopmentCredentials = false,
                                    .keychainService = kKeyringService,
                                    .pasteboard = clipboard ? clipboard->pasteboard() : nullptr});
    } catch (const std::exception& error) {
        fmt::print(stderr, "TARQ background agent could not start: {}\n", error.what());
        std::fflush(stderr);
        return 1;
    }
    if (!services->settings().backgroundAgentEnabled) {
        Logger{"agent"}.notice("background agent switched off in the settings; ending");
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
        Logger{"agent"}.notice("another background agent serves {}; ending", paths.root.string());
        return 0;
    }

    services->recoverInterrupted(services->processStart());
    services->startScheduler(services::WorkflowScheduling::ownerName(true));
    platform::DBusNotificationCenter center;
    AgentNotifier notifier(*services, center);
    notifier.start();
    Logger{"agent"}.notice("background agent serving, process {}", ::getpid());

    int received = 0;
    if (clipboard)
        received = clipboard->serveUntil(stopSignals);
    else
        sigwait(&stopSignals, &received);
    Logger{"agent"}.notice("background agent stopping on {}",
                           received ? fmt::format("signal {}", received) : "the session's end");
    return 0;
}

} // namespace tarq::app
