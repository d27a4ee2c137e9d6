#pragma once

#include <functional>

namespace tarq::app {

// When the X display goes (a server crash, a dropped forwarded session, a
// logout without a session manager), the toolkit says so and calls exit():
// the static objects are destroyed while the workers still use them. At that
// word the process ends at once instead, as kill -9 would: what was typed is
// kept as it was typed, and the next start marks the runs that were going as
// interrupted. Installed once the application object exists.
void endAtOnceWhenTheDisplayGoes();

// While an end that cannot ask (a signal's) is under way, the display going
// does not cut it short: `finish` runs the rest of that end on the main
// thread without an event loop (no display serves one) and returns the
// status the process then ends with. Main thread; none: at once again.
void finishEndWhenTheDisplayGoes(std::function<int()> finish);

} // namespace tarq::app
