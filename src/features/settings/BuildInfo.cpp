#include "features/settings/BuildInfo.h"

#ifndef TARQ_VERSION
#define TARQ_VERSION ""
#endif
#ifndef TARQ_BUILD_NUMBER
#define TARQ_BUILD_NUMBER ""
#endif

namespace tarq::features::settings::BuildInfo {

std::string version() {
    return TARQ_VERSION;
}

std::string build() {
    return TARQ_BUILD_NUMBER;
}

} // namespace tarq::features::settings::BuildInfo
