#include "agent/RunControl.h"

#include <utility>

namespace tarq::agent {

void RunControl::attach(std::stop_source run) {
    {
        std::lock_guard lock(m_mutex);
        m_run = run;
        if (!m_stopReason)
            return;
    }
    run.request_stop();
}

void RunControl::cancel(std::string message) {
    stop(StopReason::user, std::move(message));
}

void RunControl::stop(StopReason reason, std::string message) {
    std::optional<std::stop_source> run;
    {
        std::lock_guard lock(m_mutex);
        if (!m_stopReason) {
            m_stopReason = reason;
            m_stopMessage = std::move(message);
        }
        run = m_run;
    }
    // Outside the lock: the run's stop callbacks may call back into the control.
    if (run)
        run->request_stop();
    resume();
}

void RunControl::pause() {
    std::lock_guard lock(m_mutex);
    m_paused = true;
}

void RunControl::resume() {
    std::lock_guard lock(m_mutex);
    m_paused = false;
    ++m_resumeCount;
    m_resumed.notify_all();
}

bool RunControl::isPaused() const {
    std::lock_guard lock(m_mutex);
    return m_paused;
}

std::string RunControl::stopMessage() const {
    std::lock_guard lock(m_mutex);
    return m_stopMessage;
}

std::optional<RunControl::StopReason> RunControl::stopReason() const {
    std::lock_guard lock(m_mutex);
    return m_stopReason;
}

void RunControl::waitWhilePaused(std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    if (!m_paused || m_stopReason)
        return;
    const auto ticket = m_resumeCount;
    m_resumed.wait(lock, stop, [&] { return m_resumeCount != ticket; });
}

void RunControl::steer(std::string text, std::string id) {
    std::lock_guard lock(m_mutex);
    m_steering.push_back({std::move(text), std::move(id)});
}

std::vector<RunControl::Instruction> RunControl::drainSteering() {
    std::lock_guard lock(m_mutex);
    return std::exchange(m_steering, {});
}

} // namespace tarq::agent
