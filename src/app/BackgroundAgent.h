#pragma once

#include "app/ShellServices.h"

#include <functional>
#include <memory>

namespace tarq::app {

using ServicesBooter =
    std::function<std::unique_ptr<ShellServices>(const services::TARQPaths&, const BootOptions&)>;

// The headless background agent: keeps saved automations running on their
// schedules while the window is closed. No window and no display needed; where
// the session's X display answers, the agent serves a clipboard of its own
// there (AgentClipboard), else its clipboard tools answer unsupported.
namespace BackgroundAgent {
// Boots the services non-interactively in the data folder of TARQPaths
// (TARQ_DATA_DIR, never a launch default), then: when the settings keep the
// agent off, or another agent serves the folder (BackgroundAgentProcess),
// returns 0 at once; otherwise claims the folder, marks the runs of ended processes
// interrupted, starts the scheduler as "agent-" + the process id and the
// notifier, and serves until SIGTERM, SIGINT or SIGHUP (or, with a clipboard,
// the session manager's end of the session), then returns 0. A
// failed boot prints "TARQ background agent could not start: " and the
// reason on standard error and returns 1. Call from the main thread before
// any other thread starts: it blocks the stop signals for the process.
int run(const ServicesBooter& boot = bootServices);
} // namespace BackgroundAgent

} // namespace tarq::app
