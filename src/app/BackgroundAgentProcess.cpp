#include "app/BackgroundAgentProcess.h"

#include "platform/AutostartEntry.h"
#include "platform/DesktopLauncher.h"
#include "platform/ProcessIdentity.h"
#include "platform/ProcessTable.h"

#include <fmt/format.h>

#include <csignal>
#include <fstream>
#include <thread>

namespace tarq::app::BackgroundAgentProcess {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kPoll = 50ms;

// Waits until `done` holds or `patience` passes; whether it holds.
template <class Done> bool within(std::chrono::milliseconds patience, Done done) {
    const auto deadline = Clock::now() + patience;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(kPoll);
    }
    return true;
}

} // namespace

std::filesystem::path lockFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "background-agent.lock";
}

std::filesystem::path logFile(const std::filesystem::path& dataFolder) {
    return dataFolder / "background-agent.log";
}

std::optional<platform::FileLock> claim(const std::filesystem::path& dataFolder) {
    platform::FileLock lock(lockFile(dataFolder));
    if (!lock.tryLock(platform::FileLock::Mode::exclusive))
        return std::nullopt;
    // The lock covers one byte; the text beside it names the holder.
    if (const auto self = platform::currentProcessIdentity())
        std::ofstream(lockFile(dataFolder), std::ios::trunc)
            << self->pid << ' ' << self->startTime << '\n';
    return lock;
}

std::optional<bool> whetherHeld(platform::FileLock& probe) {
    if (probe.tryLock(platform::FileLock::Mode::shared))
        return false;
    if (probe.error())
        return std::nullopt;
    return true;
}

std::optional<bool> whetherServing(const std::filesystem::path& dataFolder) {
    try {
        std::error_code error;
        if (!std::filesystem::exists(lockFile(dataFolder), error))
            return false;
        platform::FileLock probe(lockFile(dataFolder));
        return whetherHeld(probe);
    } catch (const std::exception&) {
        return false;
    }
}

bool isServing(const std::filesystem::path& dataFolder) {
    return whetherServing(dataFolder).value_or(true);
}

std::optional<pid_t> servingProcess(const std::filesystem::path& dataFolder) {
    if (!isServing(dataFolder))
        return std::nullopt;
    std::ifstream in(lockFile(dataFolder));
    pid_t pid = 0;
    std::uint64_t startTime = 0;
    if (!(in >> pid >> startTime) || pid <= 0)
        return std::nullopt;
    const auto found = platform::lookUpProcess(pid);
    if (!found || found->startTime != startTime || found->isZombie())
        return std::nullopt;
    return pid;
}

std::optional<pid_t> servingProcess(const std::filesystem::path& dataFolder,
                                    std::chrono::milliseconds patience) {
    std::optional<pid_t> agent;
    within(patience,
           [&] { return (agent = servingProcess(dataFolder)) || !isServing(dataFolder); });
    return agent;
}

void start(const std::filesystem::path& program, const std::vector<std::string>& arguments,
           const std::filesystem::path& dataFolder, std::chrono::milliseconds patience) {
    if (isServing(dataFolder))
        return;
    pid_t agent = 0;
    try {
        // What this start says, for the person who looks: not what earlier ones said.
        std::error_code ignored;
        std::filesystem::remove(logFile(dataFolder), ignored);
        // On its command line too, which a settings file's TARQDataDir does not override.
        auto withFolder = arguments;
        withFolder.insert(withFolder.end(), {"-TARQDataDir", dataFolder.string()});
        agent = platform::startDetached(
            program, withFolder, {{"TARQ_DATA_DIR", dataFolder.string()}}, logFile(dataFolder));
    } catch (const platform::LaunchError& error) {
        throw platform::AutostartError(
            fmt::format("The background agent could not be started: {}", error.what()));
    }
    bool ended = false;
    within(patience, [&] {
        ended = platform::processHasEnded(agent);
        return ended || isServing(dataFolder);
    });
    // Ended, but another agent may have taken the folder meanwhile.
    if (ended && !isServing(dataFolder))
        throw platform::AutostartError(fmt::format("The background agent stopped as it started, so "
                                                   "schedules run only while the app is open. "
                                                   "Its reason is in {}.",
                                                   logFile(dataFolder).string()));
}

void stop(const std::filesystem::path& dataFolder, std::chrono::milliseconds patience) {
    const auto stopped = [&] { return !isServing(dataFolder); };
    for (const int signal : {SIGTERM, SIGKILL}) {
        if (stopped())
            return;
        // Written a moment after the lock is taken: wait for the name.
        const auto agent = servingProcess(dataFolder, patience);
        if (agent)
            ::kill(*agent, signal);
        // Gone, not only let go of the folder: it may still be writing as it ends.
        if (within(patience,
                   [&] { return stopped() && (!agent || platform::processHasEnded(*agent)); }))
            return;
    }
    throw platform::AutostartError("The background agent did not stop.");
}

} // namespace tarq::app::BackgroundAgentProcess
