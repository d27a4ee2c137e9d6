#include "core/RunStatus.h"

#include <cstdint>
#include <initializer_list>
#include <utility>

namespace tarq {

static constexpr std::uint16_t targets(std::initializer_list<RunStatus> statuses) {
    std::uint16_t mask = 0;
    for (const RunStatus status : statuses)
        mask |= static_cast<std::uint16_t>(1u << std::to_underlying(status));
    return mask;
}

// Every status except `queued`; the row's own status is cleared by the rule
// that nothing moves to itself.
static constexpr std::uint16_t kAllButQueued =
    targets({RunStatus::running, RunStatus::paused, RunStatus::recovering,
             RunStatus::waitingApproval, RunStatus::succeeded, RunStatus::partiallySucceeded,
             RunStatus::failed, RunStatus::canceled, RunStatus::timedOut,
             RunStatus::blockedPermission, RunStatus::budgetExceeded, RunStatus::recoveryRequired});

static constexpr std::uint16_t allowedTargets(RunStatus from) {
    switch (from) {
    case RunStatus::queued:
        return targets({RunStatus::running, RunStatus::waitingApproval, RunStatus::failed,
                        RunStatus::canceled});
    case RunStatus::running:
    case RunStatus::recovering:
        return kAllButQueued;
    case RunStatus::paused:
        return targets(
            {RunStatus::running, RunStatus::failed, RunStatus::canceled, RunStatus::timedOut});
    case RunStatus::waitingApproval:
        return targets({RunStatus::running, RunStatus::paused, RunStatus::failed,
                        RunStatus::canceled, RunStatus::timedOut, RunStatus::blockedPermission});
    case RunStatus::succeeded:
    case RunStatus::partiallySucceeded:
    case RunStatus::failed:
    case RunStatus::canceled:
    case RunStatus::timedOut:
    case RunStatus::blockedPermission:
    case RunStatus::budgetExceeded:
        return 0;
    case RunStatus::recoveryRequired:
        return targets({RunStatus::recovering, RunStatus::canceled});
    }
    std::unreachable();
}

bool canTransition(RunStatus from, RunStatus to) noexcept {
    if (from == to)
        return false;
    return (allowedTargets(from) >> std::to_underlying(to)) & 1u;
}

} // namespace tarq
