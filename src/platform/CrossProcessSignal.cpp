#include "platform/CrossProcessSignal.h"

#include "platform/InotifySignal.h"
#include "platform/RuntimeFolder.h"

namespace tarq::platform {

std::shared_ptr<CrossProcessSignal> CrossProcessSignal::system() {
    static const auto shared = std::make_shared<InotifySignal>(privateRuntimeFolder());
    return shared;
}

bool isValidSignalName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." &&
           name.find_first_of(std::string_view("/\0", 2)) == std::string_view::npos;
}

} // namespace tarq::platform
