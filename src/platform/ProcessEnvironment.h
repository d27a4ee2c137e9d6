#pragma once

#include <sys/types.h>

#include <string_view>
#include <vector>

namespace tarq::platform {

// The processes whose environment, as they were started, holds `entry` ("NAME=value")
// exactly, in ascending pid order. Processes whose environment cannot be read
// (another user's, or ended meanwhile) are left out. Callable from any thread;
// nothing here throws.
std::vector<pid_t> processesWithEnvironmentEntry(std::string_view entry);

} // namespace tarq::platform
