#include "platform/CrossProcessSignal.h"

#include "platform/InotifySignal.h"

namespace tarq::platform {

std::shared_ptr<CrossProcessSignal> CrossProcessSignal::inFolder(const std::filesystem::path& folder) {
    return std::make_shared<InotifySignal>(folder);
}

bool isValidSignalName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

} // namespace tarq::platform
