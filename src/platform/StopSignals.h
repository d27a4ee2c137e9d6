#pragma once

#include <optional>

namespace tarq::platform {

// The signals that ask a process to end (SIGTERM, SIGHUP, SIGINT), turned
// into bytes on a pipe an event loop can watch, so that the end runs on the
// loop's thread rather than in a signal handler. Call once, from the main
// thread, before other threads start; later calls return the same pipe.
// Nothing when the pipe or a handler could not be made: the signals then end
// the process as by default.
std::optional<int> stopSignalPipe();

// The next signal written to the pipe (its number), or nothing when none waits.
std::optional<int> readStopSignal(int pipe);

} // namespace tarq::platform
