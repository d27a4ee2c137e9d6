#pragma once

#include <string>
#include <vector>

namespace tarq::app {

// The process entry: the headless background agent when the arguments hold
// "--background-agent", else the windowed application. Returns the exit status.
int tarqMain(int argc, char** argv);

// The windowed application: one per data folder (a second start raises the
// first window and returns 0; where it cannot reach that window it says that
// the folder is open in another TARQ window and returns 1, having changed
// nothing). Without a display it says so, and how to run the background
// agent, and returns 1.
int runWindowed(int argc, char** argv);

// Whether this environment can show a window: a display server is named, or
// Qt is told which platform to draw on.
bool hasDisplay();
// What is printed when there is none: the agent's command names `program`
// (platform::startedProgram) quoted for a shell, to be pasted as it stands.
std::string noDisplayMessage(const std::string& program);

} // namespace tarq::app
