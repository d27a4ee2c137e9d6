#pragma once

#include "app/ShellServices.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace tarq::app {

using ServicesBooter =
    std::function<std::unique_ptr<ShellServices>(const services::TARQPaths&, const BootOptions&)>;

// The headless background agent: keeps saved automations running on their
// schedules while the window is closed. No window and no display needed; where
// the session's X display answers, the agent serves a clipboard of its own
// there (AgentClipboard) once it serves the folder, else its clipboard tools
// answer unsupported.
namespace BackgroundAgent {
// The switch that keeps the agent working, as Settings › General shows it.
inline constexpr const char* kSettingName =
    "Settings › General › Background agent (“Run scheduled workflows when the window is closed”)";

// Boots the services non-interactively in the data folder the window uses
// (chosenDataFolder of the launch defaults read from `arguments` and the
// settings file), then: when the settings keep the agent off, or another
// agent serves the folder (BackgroundAgentProcess), says so with the folder
// (and that agent's pid) and returns 0; otherwise claims the folder, opens the
// clipboard, marks the runs of ended processes interrupted, starts the
// scheduler as "agent-" + the process id and the notifier, says which folder
// it serves, and serves until SIGTERM, SIGINT or SIGHUP (or, with a
// clipboard, the session manager's end of the session), then returns 0. A
// failed boot prints "TARQ background agent could not start: " and the
// reason on standard error and returns 1. Call from the main thread before
// any other thread starts: it blocks the stop signals for the process.
int run(const std::vector<std::string>& arguments, const ServicesBooter& boot = bootServices);
} // namespace BackgroundAgent

} // namespace tarq::app
