#pragma once

#include "scheduler/ScheduleTypes.h"

#include "workflow/document/WorkflowTrigger.h"

#include "core/Date.h"
#include "core/TimeZone.h"

#include <optional>
#include <vector>

namespace tarq::features::workflow {

// When a document's trigger would fire, computed with the scheduler's own
// cron search and trigger arithmetic, so the preview shows what an accepted
// trigger does. Pure, any thread.
namespace TriggerPreview {
// schedule → cron, once → once (none when `at` is no ISO 8601 date-time),
// interval → interval; the event kinds and manual have none.
std::optional<scheduler::TriggerSpec> spec(const tarq::workflow::WorkflowTrigger& trigger);
// At most `count` firings after `after`, each later than the one before; an
// interval counts from `after`. Empty for a trigger that cannot fire (bad
// cron, unknown zone, past date, interval below a second) or count ≤ 0. A
// schedule without a zone follows `zone`.
std::vector<Date> nextFireDates(const tarq::workflow::WorkflowTrigger& trigger, Date after,
                                int count, const TimeZone& zone);
} // namespace TriggerPreview

} // namespace tarq::features::workflow
