#pragma once

#include <string>

namespace tarq::features::settings::BuildInfo {

// The version and build of this build, from the CMake values TARQ_VERSION
// (the project's version) and TARQ_BUILD_NUMBER.
std::string version();
std::string build();

} // namespace tarq::features::settings::BuildInfo
