#pragma once

#include <optional>
#include <string>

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

// From now on a stop signal no longer reaches the pipe: it ends the process
// at once, as it does by default, after writing `words` (one line, ending in
// a line feed) to standard error. For an end under way that waits (for
// writes, for the keyring) and must not be waited out by a second request,
// nor wait where no event loop reads the pipe any more. Main thread; a later
// call changes the words.
void endAtOnceOnStopSignal(std::string words);
// Whether endAtOnceOnStopSignal was called.
bool stopSignalsEndAtOnce();
// Ends the process at once as `signal` does by default, after the words
// given to endAtOnceOnStopSignal, or `words` when none were.
[[noreturn]] void endNow(int signal, const std::string& words);

} // namespace tarq::platform
