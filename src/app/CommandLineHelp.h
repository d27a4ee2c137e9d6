#pragma once

#include <string>
#include <vector>

namespace tarq::app {

// What a start asks for before anything needs a display or a data folder.
enum class InformationRequest { none, help, version };

// "--help" (or "-h") and "--version" anywhere among the arguments, except as
// the value of a "-Key value" launch default; help wins when both are given.
InformationRequest informationRequest(const std::vector<std::string>& arguments);

// The usage: the window and its needs, the background agent, the launch
// defaults and the settings file they are read from, and the order in which
// the data folder is chosen, with the settings file and the data folder that
// `arguments` and this environment give now. The program is named as the
// first argument names it. Reads the settings file; creates nothing.
std::string usageText(const std::vector<std::string>& arguments);

// "TARQ OS Automation " with the version and the build, one line.
std::string versionText();

} // namespace tarq::app
