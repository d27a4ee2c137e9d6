#pragma once

#include "scheduler/ScheduleTypes.h"

#include <string>

namespace tarq::features::scheduler {

// What the queue tab says about an item. The engine records its reasons in
// its own terms (policy case names, "firing(s)", UTC instants in ISO form);
// the screen tells them in the cards' words, with local times and plurals. A
// reason of a form not known here is shown as recorded, its first letter
// capitalised. Pure; any thread.
namespace QueueWording {
std::string reason(const ::tarq::scheduler::QueueItem& item);
} // namespace QueueWording

} // namespace tarq::features::scheduler
