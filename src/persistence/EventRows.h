#pragma once

#include "persistence/Database.h"

#include "core/RunEvent.h"

#include <span>
#include <string>

namespace tarq::persistence {

// Stores the events (redacted already) as their runs' next, in the given
// order, with `data` their data encoded, and gives each its sequence number.
// A run's consecutive events take one read of its last number and one
// inserting statement, not one statement each: every statement on the store's
// connection holds every writer of the process. Needs an open transaction,
// whose write lock keeps other writers from taking the numbers in between.
void insertEventRows(Database& db, std::span<RunEvent> events,
                     std::span<const std::string> data);

} // namespace tarq::persistence
