#pragma once

// The handle through which a run is stopped, paused, resumed and steered from
// outside: one per run, shared by the run manager, the run itself and its
// wall-clock watchdog. Callable from any thread; nothing throws.
//
// A stop is final: the first reason stays, the attached run is cancelled (one
// attached later is cancelled as soon as it arrives, so a stop is never lost)
// and a paused wait is released. Pausing only sets a flag: the run looks at it
// before each tool call that changes something and waits there.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tarq::agent {

class RunControl {
public:
    enum class StopReason { user, timeout };

    // An instruction for the run's next turn. `id`, when not empty, names it
    // for whoever queued it: the run stores it with the instruction, whose
    // stored text is redacted and may equal another message's.
    struct Instruction {
        std::string text;
        std::string id;
        bool operator==(const Instruction&) const = default;
    };
    // The member of the stored userMessage event's data that holds the id.
    static constexpr std::string_view kInstructionKey = "instruction";

    RunControl() = default;
    RunControl(const RunControl&) = delete;
    RunControl& operator=(const RunControl&) = delete;

    // The run's cancellation source; replaces an earlier one. Cancelled at once
    // when the control is already stopped.
    void attach(std::stop_source run);
    // The user's stop: stop(StopReason::user). `message` says what stopped the
    // run ("Stopped by the emergency stop."), empty when the person did.
    void cancel(std::string message = {});
    // Records the reason (and its message) unless one is set, cancels the
    // attached run, resumes.
    void stop(StopReason reason, std::string message = {});
    void pause();
    // Clears the flag and releases every paused wait.
    void resume();

    bool isPaused() const;
    std::optional<StopReason> stopReason() const;
    // The first stop's message; empty without one.
    std::string stopMessage() const;

    // Returns at once unless paused and not stopped; otherwise waits for the
    // next resume(), cancel() or stop(), or until `stop` fires. It does not
    // look at the flag again after waking: the caller checks stopReason().
    void waitWhilePaused(std::stop_token stop);

    // Queues an instruction for the run's next turn.
    void steer(std::string text, std::string id = {});
    // The queued instructions in order of arrival; the queue is emptied.
    std::vector<Instruction> drainSteering();

private:
    mutable std::mutex m_mutex; // guards the members below
    std::condition_variable_any m_resumed;
    std::optional<std::stop_source> m_run;
    bool m_paused = false;
    std::uint64_t m_resumeCount = 0; // a wait ends when this moves on
    std::vector<Instruction> m_steering;
    std::optional<StopReason> m_stopReason;
    std::string m_stopMessage;
};

} // namespace tarq::agent
