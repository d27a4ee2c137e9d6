#pragma once

#include <chrono>
#include <optional>
#include <string>

namespace tarq::platform {

// The signals that ask a process to end (SIGTERM, SIGHUP, SIGINT), turned
// into bytes on a pipe an event loop can watch, so that the end runs on the
// loop's thread rather than in a signal handler. Call once, from the main
// thread, before other threads start; later calls return the same pipe.
// Nothing when the pipe or a handler could not be made: the signals then end
// the process as by default.
//
// Only the first signal reaches the pipe: one end answers it. A second one
// within sameEndWithin() of the first is the same request (a logout sends
// SIGTERM and, at once, SIGHUP) and is let go; a second one later than that,
// when the end has run past its bound, or a third one ends the process at
// once (endNow), whatever else was asked.
std::optional<int> stopSignalPipe();

// How long after the first signal a second one asks for the same end: the
// bound of that end. Main thread.
void sameEndWithin(std::chrono::milliseconds bound);
// The end has run past its bound before that time (it gave up waiting for
// what it keeps): from now on a repeat ends the process at once.
void endRanPastItsBound();

// The next signal written to the pipe (its number), or nothing when none waits.
std::optional<int> readStopSignal(int pipe);

// From now on a first stop signal no longer reaches the pipe: it ends the
// process at once, as it does by default, after writing `words` (one line,
// ending in a line feed) to standard error; so does any signal that ends it
// at once. For an end where no event loop reads the pipe any more, and for
// the words an end under way says when it is cut short. Main thread; a later
// call changes the words.
void endAtOnceOnStopSignal(std::string words);
// Whether endAtOnceOnStopSignal was called.
bool stopSignalsEndAtOnce();
// Ends the process at once as `signal` does by default, after the words
// given to endAtOnceOnStopSignal, or `words` when none were.
[[noreturn]] void endNow(int signal, const std::string& words);

} // namespace tarq::platform
