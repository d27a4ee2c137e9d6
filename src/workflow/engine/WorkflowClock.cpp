#include "workflow/engine/WorkflowClock.h"

#include "core/Cancellation.h"
#include "core/Sleep.h"

#include <algorithm>
#include <chrono>

namespace tarq::workflow {

Date SystemWorkflowClock::now()
{
    return Date::now();
}

void SystemWorkflowClock::sleep(double seconds, std::stop_token stop)
{
    if (!(seconds > 0))
        return;
    const auto wait = std::chrono::duration<double>(std::min(seconds, kLongestWaitSeconds));
    if (!sleepFor(std::chrono::ceil<std::chrono::nanoseconds>(wait), stop))
        throw CancellationError();
}

VirtualWorkflowClock::VirtualWorkflowClock(Date start) : m_current(start) {}

Date VirtualWorkflowClock::now()
{
    std::lock_guard lock(m_mutex);
    return m_current;
}

void VirtualWorkflowClock::sleep(double seconds, std::stop_token stop)
{
    throwIfStopped(stop);
    std::lock_guard lock(m_mutex);
    m_recorded.push_back(seconds);
    if (seconds >= 0)
        m_current = m_current.addingSeconds(seconds);
}

void VirtualWorkflowClock::advance(double seconds)
{
    std::lock_guard lock(m_mutex);
    m_current = m_current.addingSeconds(seconds);
}

std::vector<double> VirtualWorkflowClock::sleeps() const
{
    std::lock_guard lock(m_mutex);
    return m_recorded;
}

} // namespace tarq::workflow
