#include "tools/ToolFlight.h"

#include "tools/ThreadCache.h"

#include "core/Cancellation.h"
#include "core/OneShot.h"
#include "core/ToolError.h"

#include <chrono>

namespace tarq::tools {

namespace {

// Tools get full-size stacks; idle threads are kept a while for the next call.
ThreadCache& toolThreads() {
    // Never destroyed: an abandoned tool may still run while the process ends.
    static auto* cache = new ThreadCache(8 * 1024 * 1024, std::chrono::seconds(10));
    return *cache;
}

Deadline deadlineAfter(double seconds) {
    const auto now = Deadline::clock::now();
    constexpr double kFarSeconds = 100.0 * 365 * 24 * 3600; // beyond any limit a manifest allows
    if (!(seconds < kFarSeconds))
        return now + std::chrono::duration_cast<Deadline::duration>(std::chrono::duration<double>(kFarSeconds));
    if (!(seconds > 0))
        return now;
    return now + std::chrono::duration_cast<Deadline::duration>(std::chrono::duration<double>(seconds));
}

} // namespace

void Flight::cancel() noexcept {
    {
        std::lock_guard lock(m_mutex);
        if (m_canceled || m_timedOut)
            return;
        m_canceled = true;
    }
    m_stop.request_stop();
}

void Flight::timeOut() noexcept {
    {
        std::lock_guard lock(m_mutex);
        if (!m_canceled)
            m_timedOut = true;
    }
    m_stop.request_stop();
}

void Flight::noteStopReason(const std::string& reason) {
    std::lock_guard lock(m_mutex);
    if (!m_stopReason)
        m_stopReason = reason;
}

std::optional<std::string> Flight::stopReason() const {
    std::lock_guard lock(m_mutex);
    return m_stopReason;
}

bool Flight::isCanceled() const {
    std::lock_guard lock(m_mutex);
    return m_canceled;
}

bool Flight::hasTimedOut() const {
    std::lock_guard lock(m_mutex);
    return m_timedOut;
}

std::optional<ToolAnswer> executeUnderLimit(std::shared_ptr<const TARQTool> tool, ToolInput input,
                                            ToolExecutionContext context, double limitSeconds,
                                            double graceSeconds, Flight& flight) {
    const auto deadline = deadlineAfter(limitSeconds);
    auto answer = std::make_shared<OneShot<ToolAnswer>>();
    ThreadCache::Body body = [tool = std::move(tool), input = std::move(input),
                              context = std::move(context), answer]() noexcept {
        try {
            answer->fulfil(tool->execute(input, context));
        } catch (...) {
            answer->fulfil(std::current_exception());
        }
    };
    if (!toolThreads().run(body))
        return ToolAnswer(std::make_exception_ptr(
            ToolError::internalError("No thread could be started for the tool")));

    try {
        if (auto early = answer->waitFor(deadline, flight.stopToken()))
            return early;
        flight.timeOut();
    } catch (const CancellationError&) {
        // Cancelled from outside; the grace starts now.
    }
    return answer->waitFor(deadlineAfter(graceSeconds), std::stop_token());
}

} // namespace tarq::tools
