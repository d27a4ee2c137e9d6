#pragma once

#include "core/ToolContracts.h"
#include "core/ToolResult.h"

#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>

namespace tarq::tools {

// One tool call in progress, from the start of ToolExecutor::invoke until its
// result is formed: whether it was cancelled from outside or ran out of time,
// and the stop source whose token the call's waits and its tool observe. At
// most one of the two flags ever becomes true, and it stays so. Any thread.
class Flight {
public:
    explicit Flight(std::string runID) : m_runID(std::move(runID)) {}
    Flight(const Flight&) = delete;
    Flight& operator=(const Flight&) = delete;

    const std::string& runID() const noexcept { return m_runID; }

    // Marks the call cancelled and asks it to stop; does nothing once it was
    // cancelled or timed out.
    void cancel() noexcept;
    // Marks the call timed out unless it was cancelled, and asks it to stop
    // either way.
    void timeOut() noexcept;

    bool isCanceled() const;
    bool hasTimedOut() const;
    // Why a stop that may come would end the call (the emergency stop's
    // words), noted before the stop; the first one noted stays.
    void noteStopReason(const std::string& reason);
    std::optional<std::string> stopReason() const;
    // Fires on cancel() and timeOut().
    std::stop_token stopToken() const noexcept { return m_stop.get_token(); }

private:
    const std::string m_runID;
    std::stop_source m_stop;
    mutable std::mutex m_mutex; // guards the flags
    bool m_canceled = false;
    bool m_timedOut = false;
    std::optional<std::string> m_stopReason;
};

// What a tool gave back: its result or the error it threw.
using ToolAnswer = std::variant<ToolResult, std::exception_ptr>;

// Runs tool.execute on a thread of its own and waits for its answer, at most
// `limitSeconds`; then the flight is timed out (the tool's token fires) and the
// tool gets `graceSeconds` more to answer. A cancelled flight likewise waits
// only the grace from the moment of cancellation. Nothing when no answer came
// in time: the tool is abandoned, keeps what it was given alive, and its late
// answer is dropped. A thread that cannot be started is an internal error
// answer. Never throws.
std::optional<ToolAnswer> executeUnderLimit(std::shared_ptr<const TARQTool> tool, ToolInput input,
                                            ToolExecutionContext context, double limitSeconds,
                                            double graceSeconds, Flight& flight);

} // namespace tarq::tools
