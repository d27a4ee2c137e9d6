#include "tools/RunState.h"

#include "tools/BackgroundQueue.h"

#include "platform/ProcessEnvironment.h"
#include "platform/ProcessTable.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>

namespace tarq::tools {

namespace {

constexpr std::uint64_t kQuietAfterReap = 300'000'000;
// However much output keeps coming, reading ends this long after the reap: a
// process that left the group and writes forever must not hold the run.
constexpr std::uint64_t kReadingLimitAfterReap = 2'000'000'000;

double sanitisedGrace(double grace) {
    if (std::isnan(grace) || grace < 0)
        return 0;
    return std::min(grace, 1e6);
}

// The stray `pid` with its start time; nullopt when it vanished meanwhile.
std::optional<std::uint64_t> startOf(pid_t pid) {
    auto record = platform::lookUpProcess(pid);
    if (!record || record->pid != pid)
        return std::nullopt;
    return record->startTime;
}

} // namespace

std::uint64_t monotonicNanoseconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ULL +
           static_cast<std::uint64_t>(now.tv_nsec);
}

RunState::RunState(pid_t pid, double grace, std::vector<ino_t> pipes, std::string mark)
    : m_pid(pid), m_grace(sanitisedGrace(grace)), m_pipes(std::move(pipes)), m_mark(std::move(mark)) {}

void RunState::terminate(ProcessOutput::Termination reason) {
    {
        std::lock_guard lock(m_lock);
        if (m_exited) {
            killPipeHoldersLocked();
            return;
        }
        if (m_reason != ProcessOutput::Termination::exited)
            return;
        m_reason = reason;
        m_strays.clear();
        for (pid_t pid : outsidersLocked()) {
            if (auto start = startOf(pid))
                m_strays.push_back({pid, *start});
        }
        ::killpg(m_pid, SIGTERM);
        for (const auto& stray : m_strays)
            ::kill(stray.pid, SIGTERM);
    }
    std::weak_ptr<RunState> weak = weak_from_this();
    BackgroundQueue::shared().after(
        std::chrono::duration_cast<BackgroundQueue::Clock::duration>(
            std::chrono::duration<double>(m_grace)),
        [weak] {
            auto state = weak.lock();
            if (!state)
                return; // the run is over: its strays were killed when the child ended
            std::lock_guard lock(state->m_lock);
            if (!state->m_exited)
                ::killpg(state->m_pid, SIGKILL);
            state->killStraysLocked();
        });
}

void RunState::childEnded(bool outputHeldElsewhere) {
    std::lock_guard lock(m_lock);
    ::killpg(m_pid, SIGKILL);
    m_exited = true;
    if (m_reason != ProcessOutput::Termination::exited)
        killStraysLocked();
    // The child's own children went to another parent when it ended: only the
    // pipes and the mark still lead to those that left the group. Found just
    // now, so their pids cannot have been given to others yet.
    if (outputHeldElsewhere)
        killPipeHoldersLocked();
    for (pid_t pid : markedLocked())
        ::kill(pid, SIGKILL);
}

void RunState::markReaped() {
    std::lock_guard lock(m_lock);
    m_reapTime = monotonicNanoseconds();
}

void RunState::killPipeHolders() {
    std::lock_guard lock(m_lock);
    killPipeHoldersLocked();
}

ProcessOutput::Termination RunState::reason() const {
    std::lock_guard lock(m_lock);
    return m_reason;
}

bool RunState::isStopRequested() const {
    return reason() != ProcessOutput::Termination::exited;
}

bool RunState::shouldStopReading(bool quiet) const {
    std::lock_guard lock(m_lock);
    if (!m_reapTime)
        return false;
    const auto since = monotonicNanoseconds() - *m_reapTime;
    return since > kReadingLimitAfterReap || (quiet && since > kQuietAfterReap);
}

void RunState::killStraysLocked() {
    for (const auto& stray : m_strays) {
        if (startOf(stray.pid) == stray.start)
            ::kill(stray.pid, SIGKILL);
    }
    m_strays.clear();
}

void RunState::killPipeHoldersLocked() {
    for (pid_t holder : pipeHoldersLocked())
        ::kill(holder, SIGKILL);
}

std::vector<pid_t> RunState::outsidersLocked() const {
    auto found = platform::descendantsOf(m_pid);
    const auto add = [&found](pid_t pid) {
        if (std::ranges::find(found, pid) == found.end())
            found.push_back(pid);
    };
    for (pid_t holder : pipeHoldersLocked())
        add(holder);
    for (pid_t marked : markedLocked())
        add(marked);
    return found;
}

std::vector<pid_t> RunState::markedLocked() const {
    if (m_mark.empty())
        return {};
    auto marked = platform::processesWithEnvironmentEntry(m_mark);
    const pid_t self = ::getpid();
    std::erase_if(marked, [&](pid_t pid) { return pid == self || pid == m_pid; });
    return marked;
}

std::vector<pid_t> RunState::pipeHoldersLocked() const {
    if (m_pipes.empty())
        return {};
    const pid_t self = ::getpid();
    std::vector<pid_t> holders;
    for (pid_t pid : platform::processesHoldingPipes(m_pipes)) {
        if (pid == self || pid == m_pid)
            continue;
        // A child of ours other than this run's is another run being started:
        // between its fork and exec it briefly holds every descriptor we hold.
        auto record = platform::lookUpProcess(pid);
        if (!record || record->parent == self)
            continue;
        holders.push_back(pid);
    }
    return holders;
}

} // namespace tarq::tools
